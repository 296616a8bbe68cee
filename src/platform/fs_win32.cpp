#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/flush.h"
#include "platform/fs.h"
#include "platform/fs_win32.h"
#include "platform/path.h"
#include "platform/util_win32.h"

namespace wexlo {

namespace win32 {
DirectoryInfoCall directoryInfoCall = GetFileInformationByHandleEx;
}  // namespace win32

namespace {

using win32::Handle;
using win32::isLinkTag;
using win32::isPassingLock;
using win32::widePath;
using win32::winError;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t toInt64(DWORD high, DWORD low) {
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// File times count 100 ns steps since 1601-01-01.
int64_t toUnixNs(int64_t ticks) {
    constexpr int64_t kEpochDelta = 116444736000000000;  // 1601 to 1970 in 100 ns
    return (ticks - kEpochDelta) * 100;
}

int64_t toUnixNs(const FILETIME& time) {
    return toUnixNs(toInt64(time.dwHighDateTime, time.dwLowDateTime));
}

FileInfo toInfo(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
    FileInfo info;
    info.isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.isDir ? 0 : toInt64(sizeHigh, sizeLow);
    info.mtimeNs = toUnixNs(written);
    return info;
}

// The reparse tag of a path that carries FILE_ATTRIBUTE_REPARSE_POINT; 0 when
// it cannot be read.
DWORD reparseTag(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find =
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

// The attributes of the path itself, and whether it is a link.
struct LinkStatus {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    bool isLink = false;
};

Result<LinkStatus> linkStatus(const std::string& path) {
    // The system would read "" as the current directory.
    if (path.empty()) return winError("GetFileAttributesEx", path, ERROR_PATH_NOT_FOUND);
    if (Status err = checkPathText("GetFileAttributesEx", path)) return *err;
    const std::wstring wide = widePath(path);
    LinkStatus status;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &status.data)) {
        return winError("GetFileAttributesEx", path);
    }
    if (status.data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        status.isLink = isLinkTag(reparseTag(wide));
    }
    return status;
}

// The file or folder behind the path, links followed, opened for its
// attributes only: that never conflicts with a writer's sharing mode.
Handle openAttributes(const std::string& path) {
    return Handle(CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The reply of a server that does not know a listing class.
bool isRefusedClass(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_LEVEL ||
           code == ERROR_NOT_SUPPORTED;
}

// Appends the whole listing of the open directory, read in one listing class
// whose records are Info (both classes used here share the fields read).
// Returns ERROR_SUCCESS or the code of the call that failed.
template <typename Info>
DWORD listEntries(HANDLE dir, FILE_INFO_BY_HANDLE_CLASS restart, FILE_INFO_BY_HANDLE_CLASS next,
                  std::vector<DirEntry>& entries) {
    // 64 KiB of entries per call, aligned for the records' 64-bit fields.
    std::vector<LONGLONG> buffer(8192);
    const DWORD bufferBytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS request = restart;
    for (;;) {
        if (!win32::directoryInfoCall(dir, request, buffer.data(), bufferBytes)) {
            const DWORD code = GetLastError();
            return code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
        }
        request = next;
        const auto* bytes = reinterpret_cast<const char*>(buffer.data());
        for (size_t offset = 0;;) {
            const auto* info = reinterpret_cast<const Info*>(bytes + offset);
            const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                // For a reparse point the listing puts its tag where the EA size would be.
                const bool link = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                                  isLinkTag(info->EaSize);
                const bool isDir = (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link;
                entries.push_back({win32::narrow(name), isDir});
            }
            if (info->NextEntryOffset == 0) break;
            offset += info->NextEntryOffset;
        }
    }
}

// A directory link goes with RemoveDirectory, which removes the link only.
// On failure the last error is that of the last try.
bool removeEntry(const std::wstring& wide, bool isDir) {
    static constexpr DWORD kPausesMs[] = {10, 50, 100, 250, 500, 1000};
    for (size_t tries = 0;; ++tries) {
        if (isDir ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())) return true;
        if (tries == std::size(kPausesMs) || !isPassingLock(GetLastError())) return false;
        Sleep(kPausesMs[tries]);
    }
}

// True when another program keeps the file open without letting it be
// removed or renamed over, as a player or an editor does.
bool heldOpen(const std::wstring& wide) {
    const HANDLE file = CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// A scanner holding a new file inside a folder refuses its rename for a
// moment, like a removal.
Status moveWithRetries(const std::string& from, const std::string& to, DWORD flags) {
    const std::wstring wideFrom = widePath(from);
    const std::wstring wideTo = widePath(to);
    static constexpr DWORD kPausesMs[] = {10, 50, 100, 250, 500, 1000, 1000, 2000};
    for (size_t tries = 0;; ++tries) {
        if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags)) return std::nullopt;
        const DWORD code = GetLastError();
        if (tries == std::size(kPausesMs) || code == ERROR_ALREADY_EXISTS ||
            code == ERROR_FILE_EXISTS || !isPassingLock(code) ||
            !takeRenameWait(std::chrono::milliseconds(kPausesMs[tries]))) {
            return winError("rename", from, code);
        }
        Sleep(kPausesMs[tries]);
    }
}

}  // namespace

Result<FileStamp> win32::stampOf(HANDLE file, const std::string& path) {
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return winError("CreateFile", path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        return winError("GetFileInformationByHandle", path);
    }
    // The change time is only in the basic information.
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        return winError("GetFileInformationByHandleEx", path);
    }
    const FileInfo status =
        toInfo(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.fileId = static_cast<uint64_t>(toInt64(info.nFileIndexHigh, info.nFileIndexLow));
    stamp.size = status.size;
    stamp.mtimeNs = status.mtimeNs;
    stamp.ctimeNs = toUnixNs(basic.ChangeTime.QuadPart);
    return stamp;
}

Result<FileStamp> stampPath(const std::string& path) {
    if (Status err = checkPathText("stat", path)) return *err;
    // The system would read "" as the current directory.
    if (path.empty()) return winError("CreateFile", path, ERROR_PATH_NOT_FOUND);
    const Handle file = openAttributes(path);
    return win32::stampOf(file.get(), path);
}

Result<FileStamp> lstampPath(const std::string& path) {
    if (Status err = checkPathText("stat", path)) return *err;
    if (path.empty()) return winError("CreateFile", path, ERROR_PATH_NOT_FOUND);
    const Handle file(
        CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return win32::stampOf(file.get(), path);
}

Result<FileInfo> statPath(const std::string& path) {
    Result<LinkStatus> status = linkStatus(path);
    if (!status.ok()) return *status.err;
    const WIN32_FILE_ATTRIBUTE_DATA& d = status.value.data;
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return toInfo(d.dwFileAttributes, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime);
    }
    // Opening the path follows the link to whatever it points at.
    Handle file = openAttributes(path);
    if (!file.valid()) return winError("CreateFile", path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) {
        return winError("GetFileInformationByHandle", path);
    }
    return toInfo(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                  info.ftLastWriteTime);
}

Result<FileInfo> lstatPath(const std::string& path) {
    Result<LinkStatus> status = linkStatus(path);
    if (!status.ok()) return *status.err;
    const WIN32_FILE_ATTRIBUTE_DATA& d = status.value.data;
    FileInfo info = toInfo(d.dwFileAttributes, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime);
    if (status.value.isLink) {
        // A junction carries the directory attribute, but it is a link, not a folder.
        info.isLink = true;
        info.isDir = false;
        info.size = 0;
    }
    return info;
}

bool heldForWriting(const std::string& path) {
    if (checkPathText("open", path) || path.empty()) return false;
    const HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

Status readFileChunks(const std::string& path, const std::function<void(std::string_view)>& sink,
                      size_t maxBytes) {
    if (Status err = checkPathText("open", path)) return err;
    Handle file(CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return winError("open", path);
    char buffer[65536];
    for (size_t left = maxBytes; left > 0;) {
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, left));
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, want, &n, nullptr)) return winError("read", path);
        if (n == 0) break;
        sink(std::string_view(buffer, n));
        left -= n;
    }
    return std::nullopt;
}

Status writeFile(const std::string& path, std::string_view data, bool flushToDisk) {
    if (Status err = checkPathText("open", path)) return err;
    Handle file(CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return winError("open", path);
    while (!data.empty()) {
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD n = 0;
        if (!WriteFile(file.get(), data.data(), chunk, &n, nullptr)) return winError("write", path);
        data.remove_prefix(n);
    }
    if (flushToDisk && !FlushFileBuffers(file.get())) return winError("flush", path);
    if (!CloseHandle(file.get())) {
        const DWORD code = GetLastError();
        file.release();
        return winError("close", path, code);
    }
    file.release();
    return std::nullopt;
}

Status writeNewFile(const std::string& path, std::string_view data) {
    if (Status err = checkPathText("open", path)) return err;
    // CREATE_NEW never opens what is there, and a reparse point left under
    // the name is opened as itself, so nothing is written through a link.
    Handle file(CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
    if (!file.valid()) return winError("open", path);
    while (!data.empty()) {
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD n = 0;
        if (!WriteFile(file.get(), data.data(), chunk, &n, nullptr)) return winError("write", path);
        data.remove_prefix(n);
    }
    if (!CloseHandle(file.get())) {
        const DWORD code = GetLastError();
        file.release();
        return winError("close", path, code);
    }
    file.release();
    return std::nullopt;
}

Status renameReplace(const std::string& from, const std::string& to) {
    if (Status err = checkPathText("rename", from)) return err;
    if (Status err = checkPathText("rename", to)) return err;
    // The system never replaces a folder either, but refuses with the code of
    // a passing lock, which would be waited out for seconds first.
    const std::wstring wideTo = widePath(to);
    const DWORD there = GetFileAttributesW(wideTo.c_str());
    if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY)) {
        return winError("rename", from, ERROR_ACCESS_DENIED);
    }
    // A read-only file is refused as well, where rename(2) replaces it: its
    // attribute goes first.
    const bool readOnly = there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesW(wideTo.c_str(), there & ~FILE_ATTRIBUTE_READONLY);
    Status err = moveWithRetries(from, to, MOVEFILE_REPLACE_EXISTING);
    // Not replaced: the file is as it was.
    if (err && readOnly) SetFileAttributesW(wideTo.c_str(), there);
    if (err && heldOpen(wideTo)) {
        return makeError("无法替换 " + to + "：文件正被另一个程序使用", ErrorKind::Busy);
    }
    return err;
}

Status supersedeFile(const std::string& from, const std::string& to) {
    return renameReplace(from, to);
}

// A folder cannot be locked as a file can: the lock on it is a mutex named
// after its identity, the volume and the file index, which every Wexlo
// that takes it computes alike. Deliberately never closed.
Status lockFolder(const std::string& dir) {
    const Handle folder = openAttributes(dir);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info))
        return winError("open", dir);
    wchar_t name[64];
    swprintf(name, 64, L"Global\\wexlo-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
             info.nFileIndexHigh, info.nFileIndexLow);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) return winError("lock", dir);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return makeError("lock " + dir + ": 已被另一个进程锁定", ErrorKind::Busy);
    }
    return std::nullopt;
}

Status lockForProcess(const std::string& path) {
    if (Status err = checkPathText("open", path)) return err;
    // Deliberately never closed: the lock lasts as long as the process.
    const HANDLE file =
        CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Something under the name that we cannot open is no lock of ours;
        // where no file can be made at all, the folder is locked instead.
        if (GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES ||
            code != ERROR_ACCESS_DENIED)
            return winError("open", path, code);
        return lockFolder(dirName(path));
    }
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        Error err = winError("lock", path, code);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) err.kind = ErrorKind::Busy;
        return err;
    }
    return std::nullopt;
}

Status removeFile(const std::string& path) {
    return removeFileDurably(path);
}

Status removeFileDurably(const std::string& path) {
    if (Status err = checkPathText("unlink", path)) return err;
    // The file system journals the removal itself; there is no directory to flush.
    if (!DeleteFileW(widePath(path).c_str())) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return winError("unlink", path, code);
    }
    return std::nullopt;
}

Status flushFileSystem(const std::string& path) {
    // Only an administrator may flush a whole volume: the files below the
    // path are flushed instead.
    const Result<LinkStatus> status = linkStatus(path);
    if (!status.ok()) return status.err;
    return flushWritten({path});
}

Status flushFileSystems(const std::vector<std::string>& paths) {
    // Each path's files on their own: there is no whole volume to flush once.
    Status first;
    for (const std::string& path : paths) {
        const Status err = flushFileSystem(path);
        if (err && !first) first = err;
    }
    return first;
}

Result<DiskSpace> diskSpace(const std::string& path) {
    if (path.empty()) return winError("GetDiskFreeSpaceEx", path, ERROR_PATH_NOT_FOUND);
    if (Status err = checkPathText("GetDiskFreeSpaceEx", path)) return *err;
    // The call takes a folder, and a share's root only with its trailing
    // backslash.
    std::wstring wide = widePath(path);
    if (wide.back() != L'\\') wide += L'\\';
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) {
        return winError("GetDiskFreeSpaceEx", path);
    }
    return DiskSpace{available.QuadPart, total.QuadPart};
}

Status makeDirs(const std::string& path) {
    if (Status err = checkPathText("mkdir", path)) return err;
    Result<FileInfo> existing = statPath(path);
    if (existing.ok()) {
        if (existing.value.isDir) return std::nullopt;
        return winError("mkdir", path, ERROR_ALREADY_EXISTS);
    }
    const std::string parent = dirName(path);
    if (parent != path) {
        if (Status err = makeDirs(parent)) return err;
    }
    if (!CreateDirectoryW(widePath(path).c_str(), nullptr)) {
        const DWORD code = GetLastError();
        // Someone else may have created it in the meantime.
        Result<FileInfo> now = statPath(path);
        if (now.ok() && now.value.isDir) return std::nullopt;
        return winError("mkdir", path, code);
    }
    return std::nullopt;
}

Status createNewDir(const std::string& path) {
    if (Status err = checkPathText("mkdir", path)) return err;
    if (!CreateDirectoryW(widePath(path).c_str(), nullptr)) return winError("mkdir", path);
    return std::nullopt;
}

Status renameNoReplace(const std::string& from, const std::string& to) {
    if (Status err = checkPathText("rename", from)) return err;
    if (Status err = checkPathText("rename", to)) return err;
    // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced.
    return moveWithRetries(from, to, 0);
}

Status removeAll(const std::string& path) {
    Result<LinkStatus> status = linkStatus(path);
    if (!status.ok()) return status.err->kind == ErrorKind::NotFound ? std::nullopt : status.err;
    const std::wstring wide = widePath(path);
    const DWORD attributes = status.value.data.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const bool isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir && !status.value.isLink) {
        std::vector<DirEntry> entries;
        if (Status err = readDir(path, entries)) return err;
        for (const DirEntry& entry : entries) {
            if (Status err = removeAll(joinPath(path, entry.name))) return err;
        }
    }
    if (!removeEntry(wide, isDir)) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            return winError(isDir ? "rmdir" : "unlink", path, code);
        }
    }
    return std::nullopt;
}

Status readDir(const std::string& path, std::vector<DirEntry>& entries) {
    if (Status err = checkPathText("open", path)) return err;
    // Opened without following a link, then listed through the same handle:
    // a folder swapped for a link is never followed.
    Handle dir(CreateFileW(widePath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir.valid()) return winError("open", path);
    FILE_ATTRIBUTE_TAG_INFO tagInfo{};
    if (!GetFileInformationByHandleEx(dir.get(), FileAttributeTagInfo, &tagInfo, sizeof tagInfo)) {
        return winError("open", path);
    }
    if (!(tagInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return winError("open", path, ERROR_DIRECTORY);
    }
    if ((tagInfo.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(tagInfo.ReparseTag)) {
        return winError("open", path, ERROR_CANT_RESOLVE_FILENAME);
    }
    return win32::listDir(dir.get(), path, entries);
}

bool win32::isLinkTag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Virus scanners and the search indexer open new files for a moment, and
// while they hold one, removing it or its folder fails. Such a failure is
// tried again for about two seconds before it counts.
bool win32::isPassingLock(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_DIR_NOT_EMPTY;
}

Status win32::listDir(HANDLE dir, const std::string& path, std::vector<DirEntry>& entries) {
    const size_t before = entries.size();
    DWORD code = listEntries<FILE_ID_BOTH_DIR_INFO>(dir, FileIdBothDirectoryRestartInfo,
                                                    FileIdBothDirectoryInfo, entries);
    if (isRefusedClass(code) && entries.size() == before) {
        // Some network servers refuse the ID listing; every server has this one.
        code = listEntries<FILE_FULL_DIR_INFO>(dir, FileFullDirectoryRestartInfo,
                                               FileFullDirectoryInfo, entries);
    }
    if (code != ERROR_SUCCESS) return winError("readdirent", path, code);
    return std::nullopt;
}

bool filesCarryOriginMark() {
    return true;
}

}  // namespace wexlo
