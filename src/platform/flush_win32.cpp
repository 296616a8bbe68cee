#include "platform/flush.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/util_win32.h"

namespace wexlo {

namespace win32 {
FlushBuffersCall flushBuffersCall = reinterpret_cast<FlushBuffersCall>(reinterpret_cast<void*>(
    GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtFlushBuffersFileEx")));
}  // namespace win32

const size_t kOwnFlushFiles = SIZE_MAX;

namespace {

using win32::Handle;
using win32::widePath;
using win32::winError;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The files below the path, links and junctions never followed: what a
// link points at is not below the path.
Status collectFiles(const std::string& path, std::vector<std::string>& files) {
    const Result<FileInfo> info = lstatPath(path);
    // Nothing there, nothing written there to flush.
    if (!info.ok() && info.err->kind == ErrorKind::NotFound) return std::nullopt;
    if (!info.ok()) return info.err;
    if (info.value.isLink) return std::nullopt;
    if (!info.value.isDir) {
        files.push_back(path);
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    if (Status err = readDir(path, entries)) return err;
    for (const DirEntry& entry : entries) {
        if (Status err = collectFiles(joinPath(path, entry.name), files)) return err;
    }
    return std::nullopt;
}

// One file's data and metadata to the disk; with `full`, the disk's cache
// is emptied too, which also takes out what the flushes before it left
// there. The flush takes a handle open for writing, which a read-only file
// refuses: its attribute is off meanwhile.
Status flushFile(const std::string& path, bool full) {
    const std::wstring wide = widePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    Status err;
    {
        Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        win32::IoStatus io{};
        if (!file.valid()) {
            err = winError("open", path);
        } else if (win32::flushBuffersCall) {
            const LONG status = win32::flushBuffersCall(file.get(), full ? 0 : win32::kFlushNoSync,
                                                        nullptr, 0, &io);
            if (status < 0) err = winError("flush", path, ERROR_WRITE_FAULT);
        } else if (!FlushFileBuffers(file.get())) {
            err = winError("flush", path);
        }
    }
    if (readOnly) SetFileAttributesW(wide.c_str(), attributes);
    return err;
}

}  // namespace

Status flushWritten(const std::vector<std::string>& paths, FlushReport* report) {
    // Only an administrator may flush a whole volume, so each file is
    // flushed; the journal keeps the folders' entries in order with the
    // renames that follow.
    std::vector<std::string> files;
    FlushReport done;
    for (const std::string& path : paths) {
        if (Status err = collectFiles(path, files)) return err;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        // Each file without the disk's cache, the last one with it: the cache
        // is emptied once, not once per file.
        const bool full = !win32::flushBuffersCall || i + 1 == files.size();
        if (Status err = flushFile(files[i], full)) return err;
        if (full) ++done.fullFlushes;
    }
    done.files = files.size();
    if (report) *report = done;
    return std::nullopt;
}

Status flushFileAt(const DirHandle& dir, const std::string& name) {
    // Its folder is held shared with no one for deletion: its path leads to it.
    return flushWritten({joinPath(dir.path(), name)});
}

Status flushWritten(const std::vector<std::string>& paths,
                    const std::vector<const DirHandle*>& held, FlushReport* report) {
    // A held folder is shared with no one for deletion: nobody can rename
    // it away meanwhile, so its path still leads to it.
    std::vector<std::string> all = paths;
    for (const DirHandle* dir : held)
        all.push_back(dir->path());
    return flushWritten(all, report);
}

}  // namespace wexlo
