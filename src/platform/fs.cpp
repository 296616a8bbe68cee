#include "platform/fs.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>

#include "platform/dir_handle.h"
#include "platform/flush.h"

namespace wexlo {

namespace {

Result<std::string> readUpTo(const std::string& path, size_t maxBytes) {
    std::string data;
    const auto append = [&](std::string_view chunk) { data += chunk; };
    if (Status err = readFileChunks(path, append, maxBytes)) return *err;
    return data;
}

// What the thread's renames may still wait; none without a budget.
thread_local std::optional<std::chrono::milliseconds> renameWaitLeft;

}  // namespace

RenameWaitBudget::RenameWaitBudget(std::chrono::milliseconds total) : outer_(renameWaitLeft) {
    renameWaitLeft = total;
}

RenameWaitBudget::~RenameWaitBudget() {
    renameWaitLeft = outer_;
}

bool takeRenameWait(std::chrono::milliseconds pause) {
    if (!renameWaitLeft) return true;
    if (*renameWaitLeft < pause) return false;
    *renameWaitLeft -= pause;
    return true;
}

Result<std::string> readFile(const std::string& path) {
    return readUpTo(path, std::string::npos);
}

Result<std::string> readFileHead(const std::string& path, size_t maxBytes) {
    return readUpTo(path, maxBytes);
}

Status replaceFile(const std::string& path, std::string_view data, bool flushToDisk) {
    // A new name each time: a link or file planted under a known temporary
    // name must never be written through or taken over.
    const std::string temp = path + "." + uniqueHex8() + ".tmp";
    Status err = writeNewFile(temp, data);
    if (err) return err;
    // A flush that fails leaves the data to the system's own write-back, as
    // without one; the new content is still the one to keep.
    if (flushToDisk) flushWritten({temp});
    if ((err = supersedeFile(temp, path))) removeFile(temp);
    return err;
}

DirHandle::DirHandle(DirHandle&& other) noexcept
    : native_(other.native_), path_(std::move(other.path_)), owner_(other.owner_) {
    other.native_ = kClosed;
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.native_;
        path_ = std::move(other.path_);
        owner_ = other.owner_;
        other.native_ = kClosed;
    }
    return *this;
}

DirHandle::~DirHandle() {
    close();
}

bool holdsAt(const DirHandle& parent, const std::string& name, const DirHandle& dir) {
    const Result<FileInfo> info = lstatAt(parent, name);
    const Result<FileStamp> there = lstampAt(parent, name);
    const Result<FileStamp> held = stampDir(dir);
    return info.ok() && there.ok() && held.ok() && info.value.isDir && !info.value.isLink &&
           there.value.device == held.value.device && there.value.fileId == held.value.fileId;
}

std::string uniqueHex8() {
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    uint64_t bits = static_cast<uint64_t>(now) ^ (++counter * 0x9E3779B97F4A7C15ULL);
    bits ^= bits >> 31;
    bits *= 0xBF58476D1CE4E5B9ULL;
    bits ^= bits >> 29;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    return std::string(hex, 8);
}

}  // namespace wexlo
