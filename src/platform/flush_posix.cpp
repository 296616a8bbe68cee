#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dir_handle.h"
#include "platform/errno_posix.h"
#include "platform/fd_posix.h"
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

// A folder to flush, held open, or a file in one of them by its name.
struct Item {
    size_t folder = 0;  // the index of the folder in Found::folders
    std::string name;   // empty for the folder itself
    std::string shown;
};

// What the walk found: the folders, held, and the items to flush on their
// own; when `whole` is set, their file systems are flushed whole instead.
struct Found {
    std::vector<std::unique_ptr<Fd>> folders;
    std::vector<Item> items;
    size_t files = 0;
    bool whole = false;
};

int openFlags(bool folder) {
    // O_NONBLOCK: a pipe put under a file's name never blocks the open.
    return O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
}

int folderFd(const Found& found, size_t folder) {
    return found.folders[folder]->fd;
}

// Starts the write-back of `name` in the folder, so that the waits below
// overlap the writes. A file that cannot be opened for reading (7-Zip
// restores a mode without read permission) is covered by the whole file
// system's flush.
void startFile(size_t folder, const std::string& name, const std::string& shown, Found& found) {
    const int fd = ::openat(folderFd(found, folder), name.c_str(), openFlags(false));
    if (fd < 0) {
        // A link: its text is the file system's metadata, nothing to flush.
        if (errno != ELOOP) found.whole = true;
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        found.items.push_back({folder, name, shown});
        ++found.files;
    }
    ::close(fd);
}

// Takes the open folder into the walk and flushes it with its files.
size_t addFolder(int fd, const std::string& shown, Found& found) {
    found.folders.push_back(std::make_unique<Fd>(fd));
    found.items.push_back({found.folders.size() - 1, "", shown});
    return found.folders.size() - 1;
}

// Walks the folder through its descriptor, each folder below opened in the
// one above it: whatever is renamed meanwhile, what is flushed is what was
// written there.
Status walk(size_t folder, const std::string& shown, Found& found) {
    std::vector<DirEntry> entries;
    {
        const Fd fresh(::openat(folderFd(found, folder), ".", openFlags(true)));
        if (fresh.fd < 0) return errnoError("open", shown);
        if (Status err = readDirFd(fresh.fd, shown, entries)) return err;
    }
    for (const DirEntry& entry : entries) {
        if (found.whole || found.files > kOwnFlushFiles) return std::nullopt;
        const std::string path = joinPath(shown, entry.name);
        if (!entry.isDir) {
            startFile(folder, entry.name, path, found);
            continue;
        }
        const int fd = ::openat(folderFd(found, folder), entry.name.c_str(), openFlags(true));
        if (fd < 0) {
            // Out of descriptors: the whole file system covers the rest.
            if (errno == EMFILE || errno == ENFILE) {
                found.whole = true;
                return std::nullopt;
            }
            return errnoError("open", path);
        }
        if (Status err = walk(addFolder(fd, path, found), path, found)) return err;
    }
    return std::nullopt;
}

Status flushItem(const Item& item, const Found& found) {
    const bool folder = item.name.empty();
    const int fd =
        folder ? ::dup(folderFd(found, item.folder))
               : ::openat(folderFd(found, item.folder), item.name.c_str(), openFlags(false));
    if (fd < 0) return errnoError("open", item.shown);
    // A folder's entries are its metadata; a file's size is kept by fdatasync too.
    const int synced = folder ? ::fsync(fd) : ::fdatasync(fd);
    const int code = errno;
    ::close(fd);
    if (synced != 0) return errnoError(folder ? "fsync" : "fdatasync", item.shown, code);
    return std::nullopt;
}

// Every item's flush, several at once; the first failure.
Status flushItems(const Found& found) {
    const std::vector<Item>& items = found.items;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    Status first;
    const auto work = [&] {
        for (size_t i; (i = next++) < items.size();) {
            Status err = flushItem(items[i], found);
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

// The file system of each top folder, flushed whole, once each.
Status flushWhole(const Found& found, const std::vector<std::string>& tops, FlushReport* report) {
    std::vector<dev_t> flushed;
    for (size_t i = 0; i < tops.size(); ++i) {
        struct stat st;
        const int fd = folderFd(found, i);
        if (::fstat(fd, &st) != 0) return errnoError("stat", tops[i]);
        if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
        flushed.push_back(st.st_dev);
        if (::syncfs(fd) != 0) return errnoError("syncfs", tops[i]);
    }
    if (report) *report = FlushReport{0, 0, 1};
    return std::nullopt;
}

// What the walk starts from: the top folders, open, in Found::folders from
// index 0 on, and the files given, by their folder and name.
struct Tops {
    std::vector<std::string> shown;
    std::vector<bool> walked;
    std::vector<std::pair<size_t, std::string>> files;
};

// The top folders flushed: their file systems whole where that costs less,
// otherwise each item on its own.
Status flushFound(Found& found, const Tops& tops, FlushReport* report) {
    if (littleWaiting()) return flushWhole(found, tops.shown, report);
    for (const auto& [folder, name] : tops.files)
        startFile(folder, name, joinPath(tops.shown[folder], name), found);
    for (size_t i = 0; i < tops.shown.size(); ++i) {
        if (!tops.walked[i]) continue;
        if (Status err = walk(i, tops.shown[i], found)) return err;
    }
    if (found.whole || found.files > kOwnFlushFiles) return flushWhole(found, tops.shown, report);
    if (Status err = flushItems(found)) return err;
    if (report) *report = FlushReport{found.files, found.items.size() - found.files, 0};
    return std::nullopt;
}

// Opens each path's folder (a file's own folder) as a top.
Status openTops(const std::vector<std::string>& paths, Found& found, Tops& tops) {
    for (const std::string& path : paths) {
        if (Status err = checkPathText("open", path)) return err;
        const Result<FileInfo> info = lstatPath(path);
        // Nothing there, nothing written there to flush.
        if (!info.ok() && info.err->kind == ErrorKind::NotFound) continue;
        if (!info.ok()) return info.err;
        const bool folder = info.value.isDir && !info.value.isLink;
        const std::string opened = folder ? path : dirName(path);
        const int fd = ::open(opened.c_str(), openFlags(true));
        if (fd < 0) return errnoError("open", opened);
        addFolder(fd, opened, found);
        tops.shown.push_back(opened);
        tops.walked.push_back(folder);
        if (!folder) tops.files.emplace_back(tops.shown.size() - 1, baseName(path));
    }
    return std::nullopt;
}

}  // namespace

Status flushFileAt(const DirHandle& dir, const std::string& name) {
    const int dirFd = static_cast<int>(dir.native());
    const std::string shown = joinPath(dir.path(), name);
    const Fd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) return errno == ENOENT ? std::nullopt : Status(errnoError("open", shown));
    if (::fdatasync(file.fd) != 0) return errnoError("fdatasync", shown);
    if (::fsync(dirFd) != 0) return errnoError("fsync", dir.path());
    return std::nullopt;
}

Status flushWritten(const std::vector<std::string>& paths, FlushReport* report) {
    return flushWritten(paths, {}, report);
}

Status flushWritten(const std::vector<std::string>& paths,
                    const std::vector<const DirHandle*>& held, FlushReport* report) {
    Found found;
    Tops tops;
    for (const DirHandle* dir : held) {
        const int fd = ::openat(static_cast<int>(dir->native()), ".", openFlags(true));
        if (fd < 0) return errnoError("open", dir->path());
        addFolder(fd, dir->path(), found);
        tops.shown.push_back(dir->path());
        tops.walked.push_back(true);
    }
    if (Status err = openTops(paths, found, tops)) return err;
    return flushFound(found, tops, report);
}

}  // namespace wexlo
