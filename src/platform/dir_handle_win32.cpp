#include <windows.h>
#include <winternl.h>

#include <chrono>
#include <cstddef>
#include <iterator>
#include <vector>

#include "platform/dir_handle.h"
#include "platform/fs_win32.h"
#include "platform/path.h"
#include "platform/util_win32.h"

// ntdll's, declared here as the SDK's headers leave it out.
extern "C" NTSTATUS NTAPI NtQueryAttributesFile(POBJECT_ATTRIBUTES attributes,
                                                PFILE_BASIC_INFORMATION information);

namespace wexlo {

// The records' file is named by its folder's path: every path Wexlo hands
// the system here is made absolute first (widePath), so that is how it was
// always reached.
Status replaceFileAt(const DirHandle& dir, const std::string& name, std::string_view data,
                     bool flushToDisk) {
    return replaceFile(joinPath(dir.path(), name), data, flushToDisk);
}

Status removeFileAt(const DirHandle& dir, const std::string& name) {
    return removeFile(joinPath(dir.path(), name));
}

void DirHandle::close() {
    if (native_ != kClosed && owner_) owner_->closeDir(native_);
    if (native_ != kClosed && !owner_) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = kClosed;
}

namespace {

using win32::Handle;
using win32::winError;

HANDLE handleOf(const DirHandle& dir) {
    return reinterpret_cast<HANDLE>(dir.native());
}

// A held folder may be listed, and renamed or removed by nobody meanwhile:
// no delete sharing. Nor does the handle itself ask for delete access:
// 7-Zip opens the folder it extracts into without delete sharing, and would
// fail on it. Wexlo takes that access only for its own rename or removal
// (withDelete).
constexpr ACCESS_MASK kHeldAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Never through a junction or a link: a reparse point is opened as itself.
constexpr ULONG kOpenOptions =
    FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;

// A name that is one element: anything else could lead out of the folder.
Status checkName(const char* op, const DirHandle& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\:") != std::string::npos || name.find('\0') != std::string::npos) {
        return winError(op, joinPath(dir.path(), name), ERROR_INVALID_NAME);
    }
    return std::nullopt;
}

// `name` in the folder `root` as the names themselves are: the attributes
// of the entry, never of what it points at.
OBJECT_ATTRIBUTES relativeName(HANDLE root, const std::wstring& name, UNICODE_STRING& text) {
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    return attributes;
}

// True when `name` in `dir` is a reparse point that an open followed all
// the same: Wine shows a Unix symbolic link so, and opens what it points at
// even when asked for the link itself. Wine also finds no name relative to
// a folder in this call: then the path is asked.
bool followedDespiteAsking(const DirHandle& dir, const std::string& name, DWORD openedAttributes) {
    if (openedAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    const std::wstring relative = win32::widen(name);
    UNICODE_STRING text;
    OBJECT_ATTRIBUTES attributes = relativeName(handleOf(dir), relative, text);
    FILE_BASIC_INFORMATION info{};
    if (NtQueryAttributesFile(&attributes, &info) < 0) {
        // The "\\?\" prefix in the system's own form, "\??\".
        std::wstring path = win32::widePath(joinPath(dir.path(), name));
        if (path.starts_with(L"\\\\?\\")) path[1] = L'?';
        attributes = relativeName(nullptr, path, text);
        if (NtQueryAttributesFile(&attributes, &info) < 0) return false;
    }
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens `name` relative to the folder `root`, as NtCreateFile does: the
// system resolves the one name inside that folder, whatever became of the
// path it was opened by. The error code is a Win32 one.
Handle openRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, DWORD& code) {
    UNICODE_STRING text;
    OBJECT_ATTRIBUTES attributes = relativeName(root, name, text);
    IO_STATUS_BLOCK io{};
    HANDLE opened = INVALID_HANDLE_VALUE;
    const NTSTATUS status =
        NtCreateFile(&opened, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                     disposition, options | kOpenOptions, nullptr, 0);
    code = status < 0 ? RtlNtStatusToDosError(status) : ERROR_SUCCESS;
    return Handle(status < 0 ? INVALID_HANDLE_VALUE : opened);
}

// The attributes and reparse tag of an open file.
Result<FILE_ATTRIBUTE_TAG_INFO> tagOf(HANDLE file, const std::string& shown) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
        return winError("GetFileInformationByHandleEx", shown);
    }
    return tag;
}

bool isLink(const FILE_ATTRIBUTE_TAG_INFO& tag) {
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::isLinkTag(tag.ReparseTag);
}

// The open handle as a held folder: a junction, a link or a file under the
// name is a taken name, never entered.
Result<DirHandle> asFolder(HANDLE opened, const std::string& shown) {
    Handle file(opened);
    const Result<FILE_ATTRIBUTE_TAG_INFO> tag = tagOf(file.get(), shown);
    if (!tag.ok()) return *tag.err;
    if (!(tag.value.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || isLink(tag.value)) {
        return winError("open", shown, ERROR_ALREADY_EXISTS);
    }
    return DirHandle(reinterpret_cast<intptr_t>(file.release()), shown);
}

Result<DirHandle> openFolderAt(const DirHandle& parent, const std::string& name, ULONG disposition,
                               ULONG share = kHeldShare) {
    const std::string shown = joinPath(parent.path(), name);
    DWORD code = ERROR_SUCCESS;
    Handle file = openRelative(handleOf(parent), win32::widen(name), kHeldAccess, share,
                               disposition, FILE_DIRECTORY_FILE, code);
    if (!file.valid()) {
        // A file under the name: taken, as a link is.
        if (code == ERROR_DIRECTORY) code = ERROR_ALREADY_EXISTS;
        return winError(disposition == FILE_CREATE ? "mkdir" : "open", shown, code);
    }
    const Result<FILE_ATTRIBUTE_TAG_INFO> tag = tagOf(file.get(), shown);
    if (tag.ok() && followedDespiteAsking(parent, name, tag.value.FileAttributes)) {
        return winError("open", shown, ERROR_ALREADY_EXISTS);
    }
    return asFolder(file.release(), shown);
}

// The held folder `dir`, known in `parent` as `name`, held again with delete
// access: the first handle closed, the name opened anew and found to be the
// same folder, so that a folder put under the name in between is never
// taken for it.
Status withDelete(DirHandle& dir, const DirHandle& parent, const std::string& name) {
    const Result<FileStamp> held = stampDir(dir);
    if (!held.ok()) return held.err;
    const std::string shown = joinPath(parent.path(), name);
    dir = DirHandle();
    DWORD code = ERROR_SUCCESS;
    Handle file = openRelative(handleOf(parent), win32::widen(name), kHeldAccess | DELETE,
                               kHeldShare, FILE_OPEN, FILE_DIRECTORY_FILE, code);
    if (!file.valid()) return winError("open", shown, code);
    Result<DirHandle> again = asFolder(file.release(), shown);
    if (!again.ok()) return again.err;
    const Result<FileStamp> now = stampDir(again.value);
    if (!now.ok()) return now.err;
    if (now.value.device != held.value.device || now.value.fileId != held.value.fileId) {
        return makeError(shown + ": 已不是 Wexlo 创建的目录");
    }
    dir = std::move(again.value);
    return std::nullopt;
}

// The entry itself, never what a link of it points at, for its attributes.
Handle openEntry(const DirHandle& dir, const std::string& name, ACCESS_MASK access, DWORD& code) {
    return openRelative(handleOf(dir), win32::widen(name), access | SYNCHRONIZE, kShareAll,
                        FILE_OPEN, 0, code);
}

// Renames the open file or folder to `to` in `toDir`.
Status renameOpen(HANDLE file, const DirHandle& toDir, const std::string& to, bool replace,
                  const std::string& shown) {
    const std::wstring name = win32::widen(to);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) +
                                  (name.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = handleOf(toDir);
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    // A scanner holding a new file inside a folder refuses its rename for a
    // moment. The call under SetFileInformationByHandle's FileRenameInfo,
    // which Wine's kernel32 does not pass on.
    static constexpr DWORD kPausesMs[] = {10, 50, 100, 250, 500, 1000, 1000, 2000};
    for (size_t tries = 0;; ++tries) {
        IO_STATUS_BLOCK io{};
        const NTSTATUS status = NtSetInformationFile(
            file, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
        if (status >= 0) return std::nullopt;
        const DWORD code = RtlNtStatusToDosError(status);
        if (tries == std::size(kPausesMs) || code == ERROR_ALREADY_EXISTS ||
            code == ERROR_FILE_EXISTS || !win32::isPassingLock(code) ||
            !takeRenameWait(std::chrono::milliseconds(kPausesMs[tries]))) {
            return winError("rename", shown, code);
        }
        Sleep(kPausesMs[tries]);
    }
}

Status renameAt(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                const std::string& to, bool replace) {
    if (Status err = checkName("rename", fromDir, from)) return err;
    if (Status err = checkName("rename", toDir, to)) return err;
    const std::string shown = joinPath(fromDir.path(), from);
    DWORD code = ERROR_SUCCESS;
    const Handle file = openEntry(fromDir, from, DELETE | FILE_READ_ATTRIBUTES, code);
    if (!file.valid()) return winError("rename", shown, code);
    return renameOpen(file.get(), toDir, to, replace, shown);
}

// Marks the open file or folder for removal; it goes when the last handle
// closes. A read-only one loses the attribute first, as DeleteFile refuses it.
Status removeOpen(HANDLE file, const std::string& shown) {
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    static constexpr DWORD kPausesMs[] = {10, 50, 100, 250, 500, 1000};
    for (size_t tries = 0;; ++tries) {
        if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                       sizeof disposition)) {
            return std::nullopt;
        }
        const DWORD code = GetLastError();
        if (tries == std::size(kPausesMs) || !win32::isPassingLock(code)) {
            return winError("unlink", shown, code);
        }
        Sleep(kPausesMs[tries]);
    }
}

// Removes every entry of the held folder, depth first.
Status removeEntries(const DirHandle& dir) {
    std::vector<DirEntry> entries;
    if (Status err = readDirAt(dir, entries)) return err;
    for (const DirEntry& entry : entries) {
        if (Status err = removeAllAt(dir, entry.name)) return err;
    }
    return std::nullopt;
}

// True when another program keeps the file open without letting it be
// removed or renamed over, as a player or an editor does.
bool heldOpenAt(const DirHandle& dir, const std::string& name) {
    DWORD code = ERROR_SUCCESS;
    const Handle file = openEntry(dir, name, DELETE, code);
    return !file.valid() && code == ERROR_SHARING_VIOLATION;
}

// The basic information of `name` in `dir` (its attributes, among them),
// when it can be read; with `set`, written first.
bool basicInfoAt(const DirHandle& dir, const std::string& name, FILE_BASIC_INFO& basic,
                 bool set = false) {
    DWORD code = ERROR_SUCCESS;
    const Handle file = openEntry(dir, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, code);
    if (!file.valid()) return false;
    if (set) return SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    return GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

Result<DirHandle> openDir(const std::string& path) {
    if (Status err = checkPathText("open", path)) return *err;
    if (path.empty()) return winError("open", path, ERROR_PATH_NOT_FOUND);
    // Others may still rename it: its folders held below keep it in place.
    Handle file(CreateFileW(win32::widePath(path).c_str(),
                            FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll,
                            nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        return winError("open", path, code == ERROR_DIRECTORY ? ERROR_ALREADY_EXISTS : code);
    }
    return asFolder(file.release(), path);
}

Result<DirHandle> openDirAt(const DirHandle& parent, const std::string& name) {
    if (Status err = checkName("open", parent, name)) return *err;
    return openFolderAt(parent, name, FILE_OPEN);
}

Result<DirHandle> openDirAcross(const DirHandle& parent, const std::string& name) {
    if (Status err = checkName("open", parent, name)) return *err;
    const std::string shown = joinPath(parent.path(), name);
    // The longest path the system takes, its "\\?\" prefix included.
    if (win32::widePath(shown).size() > 32767) {
        return winError("open", shown, ERROR_FILENAME_EXCED_RANGE);
    }
    // Others may still rename it, as a folder opened by its path: the walk
    // must not keep users from their folders, and every step goes through
    // the handle all the same. A mount point is a junction here, never
    // entered.
    return openFolderAt(parent, name, FILE_OPEN, kShareAll);
}

Result<DirHandle> duplicateDir(const DirHandle& dir) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handleOf(dir), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return winError("DuplicateHandle", dir.path());
    }
    return DirHandle(reinterpret_cast<intptr_t>(copy), dir.path());
}

Result<DirHandle> createDirAt(const DirHandle& parent, const std::string& name) {
    if (Status err = checkName("mkdir", parent, name)) return *err;
    return openFolderAt(parent, name, FILE_CREATE);
}

Result<FileStamp> stampDir(const DirHandle& dir) {
    return win32::stampOf(handleOf(dir), dir.path());
}

Result<FileStamp> lstampAt(const DirHandle& dir, const std::string& name) {
    if (Status err = checkName("stat", dir, name)) return *err;
    const std::string shown = joinPath(dir.path(), name);
    DWORD code = ERROR_SUCCESS;
    const Handle file = openEntry(dir, name, FILE_READ_ATTRIBUTES, code);
    if (!file.valid()) return winError("stat", shown, code);
    return win32::stampOf(file.get(), shown);
}

Result<FileInfo> lstatAt(const DirHandle& dir, const std::string& name) {
    if (Status err = checkName("lstat", dir, name)) return *err;
    const std::string shown = joinPath(dir.path(), name);
    DWORD code = ERROR_SUCCESS;
    const Handle file = openEntry(dir, name, FILE_READ_ATTRIBUTES, code);
    if (!file.valid()) return winError("lstat", shown, code);
    const Result<FILE_ATTRIBUTE_TAG_INFO> tag = tagOf(file.get(), shown);
    const Result<FileStamp> stamp = win32::stampOf(file.get(), shown);
    if (!tag.ok()) return *tag.err;
    if (!stamp.ok()) return *stamp.err;
    FileInfo info;
    info.isLink = isLink(tag.value) || followedDespiteAsking(dir, name, tag.value.FileAttributes);
    // A junction carries the directory attribute, but it is a link, not a folder.
    info.isDir = (tag.value.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !info.isLink;
    info.size = info.isDir || info.isLink ? 0 : stamp.value.size;
    info.mtimeNs = stamp.value.mtimeNs;
    return info;
}

Status readDirAt(const DirHandle& dir, std::vector<DirEntry>& entries) {
    return win32::listDir(handleOf(dir), dir.path(), entries);
}

Status renameNoReplaceAt(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                         const std::string& to) {
    return renameAt(fromDir, from, toDir, to, false);
}

Status renameReplaceAt(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                       const std::string& to) {
    if (Status err = checkName("rename", toDir, to)) return err;
    const std::string shown = joinPath(fromDir.path(), from);
    FILE_BASIC_INFO basic{};
    const bool known = basicInfoAt(toDir, to, basic);
    // The system never replaces a folder either, but refuses with the code
    // of a passing lock, which would be waited out for seconds first.
    if (known && (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return winError("rename", shown, ERROR_ACCESS_DENIED);
    }
    // A read-only file is refused as well, where rename(2) replaces it: its
    // attribute goes first, and comes back when it is not replaced. No
    // handle of it stays open: an open file cannot be replaced.
    const bool readOnly = known && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
    FILE_BASIC_INFO writable = basic;
    writable.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (readOnly) basicInfoAt(toDir, to, writable, true);
    Status err = renameAt(fromDir, from, toDir, to, true);
    if (err && readOnly) basicInfoAt(toDir, to, basic, true);
    if (err && heldOpenAt(toDir, to)) {
        return makeError("无法替换 " + joinPath(toDir.path(), to) + "：文件正被另一个程序使用",
                         ErrorKind::Busy);
    }
    return err;
}

Status renameHeldDir(DirHandle& dir, const DirHandle& parent, const std::string& name,
                     const DirHandle& toDir, const std::string& to) {
    if (Status err = checkName("rename", parent, name)) return err;
    if (Status err = checkName("rename", toDir, to)) return err;
    // Held without delete sharing, the folder is still under its name.
    if (Status err = withDelete(dir, parent, name)) return err;
    if (Status err = renameOpen(handleOf(dir), toDir, to, false, dir.path())) return err;
    dir.renamedTo(joinPath(toDir.path(), to));
    return std::nullopt;
}

Status removeAllAt(const DirHandle& parent, const std::string& name) {
    if (Status err = checkName("removeall", parent, name)) return err;
    const std::string shown = joinPath(parent.path(), name);
    DWORD code = ERROR_SUCCESS;
    Handle file = openEntry(
        parent, name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        code);
    if (!file.valid()) {
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return winError("removeall", shown, code);
    }
    const Result<FILE_ATTRIBUTE_TAG_INFO> tag = tagOf(file.get(), shown);
    if (!tag.ok()) return *tag.err;
    // What an open followed is never entered nor removed: the handle is of
    // what the link points at.
    if (followedDespiteAsking(parent, name, tag.value.FileAttributes)) {
        return winError("removeall", shown, ERROR_CANT_ACCESS_FILE);
    }
    // A link or junction goes itself; only a real folder is entered.
    if (!(tag.value.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || isLink(tag.value)) {
        return removeOpen(file.get(), shown);
    }
    const DirHandle dir(reinterpret_cast<intptr_t>(file.release()), shown);
    if (Status err = removeEntries(dir)) return err;
    return removeOpen(handleOf(dir), shown);
}

Status removeHeldDir(const DirHandle& parent, const std::string& name, DirHandle dir) {
    if (Status err = checkName("rmdir", parent, name)) return err;
    if (Status err = removeEntries(dir)) return err;
    // Only the held folder's own name goes; another folder put there stays.
    if (Status err = withDelete(dir, parent, name)) return err;
    return removeOpen(handleOf(dir), dir.path());
}

}  // namespace wexlo
