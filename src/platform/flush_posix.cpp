#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/errno_posix.h"
#include "platform/flush.h"
#include "platform/flush_posix.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace wexlo {

// Measured on ext4: 2,000 files of a few KB take about 55 ms on their own
// (16 at a time) against 18 ms for the whole file system when nothing else
// is waiting, and 32 small extractions 6 ms against 1.8 ms; beside a running
// download the whole file system takes as long as that download's unwritten
// data. So the whole file system is flushed only where little else waits to
// be written, or for archives of many files.
const size_t kOwnFlushFiles = 2000;

namespace posix {

namespace {

// A "Name:   123 kB" line of /proc/meminfo, in bytes.
std::optional<uint64_t> meminfoBytes(const std::string& text, std::string_view name) {
    const size_t at = text.find(std::string("\n") + std::string(name) + ":");
    if (at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const unsigned long long kb = std::strtoull(text.c_str() + at + name.size() + 2, &end, 10);
    if (end == text.c_str() + at + name.size() + 2) return std::nullopt;
    return static_cast<uint64_t>(kb) << 10;
}

std::optional<uint64_t> systemUnwrittenBytes() {
    const Result<std::string> text = readFileHead("/proc/meminfo", 16384);
    if (!text.ok()) return std::nullopt;
    const std::optional<uint64_t> dirty = meminfoBytes(text.value, "Dirty");
    const std::optional<uint64_t> writeback = meminfoBytes(text.value, "Writeback");
    if (!dirty || !writeback) return std::nullopt;
    return *dirty + *writeback;
}

}  // namespace

UnwrittenBytesCall unwrittenBytes = systemUnwrittenBytes;

}  // namespace posix

namespace {

// Waits for this many flushes at once at most: the journal commits
// together what arrives together.
constexpr size_t kFlushThreads = 16;

struct Item {
    std::string path;
    bool folder = false;
};

// What the walk found: the items to flush on their own, and the paths whose
// file system is flushed whole instead.
struct Found {
    std::vector<Item> items;
    size_t files = 0;
    bool whole = false;
};

int openFlags(bool folder) {
    // O_NONBLOCK: a pipe put under a file's name never blocks the open.
    return O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
}

// Starts the file's write-back, so that the waits below overlap the writes.
// A file that cannot be opened for reading (7-Zip restores a mode without
// read permission) is covered by the whole file system's flush.
void startFile(const std::string& path, Found& found) {
    const int fd = ::open(path.c_str(), openFlags(false));
    if (fd < 0) {
        // A link: its text is the file system's metadata, nothing to flush.
        if (errno != ELOOP) found.whole = true;
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        found.items.push_back({path, false});
        ++found.files;
    }
    ::close(fd);
}

Status walk(const std::string& folder, Found& found) {
    found.items.push_back({folder, true});
    std::vector<DirEntry> entries;
    if (Status err = readDir(folder, entries)) return err;
    for (const DirEntry& entry : entries) {
        if (found.whole || found.files > kOwnFlushFiles) return std::nullopt;
        const std::string path = joinPath(folder, entry.name);
        if (entry.isDir) {
            if (Status err = walk(path, found)) return err;
        } else {
            startFile(path, found);
        }
    }
    return std::nullopt;
}

Status flushItem(const Item& item) {
    const int fd = ::open(item.path.c_str(), openFlags(item.folder));
    if (fd < 0) return errnoError("open", item.path);
    // A folder's entries are its metadata; a file's size is kept by fdatasync too.
    const int synced = item.folder ? ::fsync(fd) : ::fdatasync(fd);
    const int code = errno;
    ::close(fd);
    if (synced != 0) return errnoError(item.folder ? "fsync" : "fdatasync", item.path, code);
    return std::nullopt;
}

// Every item's flush, several at once; the first failure.
Status flushItems(const std::vector<Item>& items) {
    std::atomic<size_t> next{0};
    std::mutex mutex;
    Status first;
    const auto work = [&] {
        for (size_t i; (i = next++) < items.size();) {
            Status err = flushItem(items[i]);
            const std::lock_guard<std::mutex> lock(mutex);
            if (err && !first) first = std::move(err);
        }
    };
    const size_t threads = std::min(kFlushThreads, (items.size() + 1) / 2);
    std::vector<std::thread> pool;
    for (size_t i = 1; i < threads; ++i)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    return first;
}

// True when the whole file system costs no more than each file's own flush:
// the system holds little unwritten, this extraction's data included.
bool littleWaiting() {
    const std::optional<uint64_t> unwritten = posix::unwrittenBytes();
    return unwritten && *unwritten <= posix::kWholeFlushBytes;
}

Status flushWhole(const std::vector<std::string>& paths, FlushReport* report) {
    if (Status err = flushFileSystems(paths)) return err;
    if (report) *report = FlushReport{0, 0, 1};
    return std::nullopt;
}

}  // namespace

Status flushWritten(const std::vector<std::string>& paths, FlushReport* report) {
    std::vector<std::string> present;
    std::vector<bool> folders;
    for (const std::string& path : paths) {
        if (Status err = checkPathText("open", path)) return err;
        const Result<FileInfo> info = lstatPath(path);
        // Nothing there, nothing written there to flush.
        if (!info.ok() && info.err->kind == ErrorKind::NotFound) continue;
        if (!info.ok()) return info.err;
        present.push_back(path);
        folders.push_back(info.value.isDir && !info.value.isLink);
    }
    if (littleWaiting()) return flushWhole(present, report);
    Found found;
    for (size_t i = 0; i < present.size(); ++i) {
        if (folders[i]) {
            if (Status err = walk(present[i], found)) return err;
        } else {
            startFile(present[i], found);
            found.items.push_back({dirName(present[i]), true});
        }
    }
    if (found.whole || found.files > kOwnFlushFiles) return flushWhole(present, report);
    if (Status err = flushItems(found.items)) return err;
    if (report) *report = FlushReport{found.files, found.items.size() - found.files, 0};
    return std::nullopt;
}

}  // namespace wexlo
