#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/dir_handle.h"
#include "platform/errno_posix.h"
#include "platform/fd_posix.h"
#include "platform/flush.h"
#include "platform/path.h"

namespace wexlo {

void DirHandle::close() {
    if (native_ != kClosed && owner_) owner_->closeDir(native_);
    if (native_ != kClosed && !owner_) ::close(static_cast<int>(native_));
    native_ = kClosed;
}

namespace {

int fdOf(const DirHandle& dir) {
    return static_cast<int>(dir.native());
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name that is one element: anything else could lead out of the folder.
Status checkName(const char* op, const DirHandle& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return errnoError(op, joinPath(dir.path(), name), EINVAL);
    }
    return std::nullopt;
}

// What a folder that is not one to enter gives: a taken name.
Error refusedDir(const std::string& shown, int code) {
    Error err = errnoError("open", shown, code);
    if (code == ELOOP || code == ENOTDIR || code == EXDEV) err.kind = ErrorKind::Exists;
    return err;
}

// A kernel without openat2 (before 5.6), or one that refuses it to us.
bool openat2Missing(int code) {
    return code == ENOSYS || code == EPERM || code == E2BIG;
}

}  // namespace

int openSubdirFd(int parentFd, const char* name) {
    static bool haveOpenat2 = true;
    if (haveOpenat2) {
        struct open_how how {};
        how.flags = kDirFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, parentFd, name, &how, sizeof how);
        if (fd >= 0 || !openat2Missing(errno)) return static_cast<int>(fd);
        haveOpenat2 = false;
    }
    // One element, not followed; the device is compared by hand.
    const int fd = ::openat(parentFd, name, kDirFlags);
    if (fd < 0) return fd;
    struct stat parent;
    struct stat child;
    if (::fstat(parentFd, &parent) != 0 || ::fstat(fd, &child) != 0 ||
        parent.st_dev != child.st_dev) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

Result<DirHandle> openDir(const std::string& path) {
    if (Status err = checkPathText("open", path)) return *err;
    const int fd = ::open(path.c_str(), kDirFlags);
    if (fd < 0) return refusedDir(path, errno);
    return DirHandle(fd, path);
}

Result<DirHandle> openDirAt(const DirHandle& parent, const std::string& name) {
    if (Status err = checkName("open", parent, name)) return *err;
    const std::string shown = joinPath(parent.path(), name);
    const int fd = openSubdirFd(fdOf(parent), name.c_str());
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) return errnoError("open", shown, code);
        return refusedDir(shown, code);
    }
    return DirHandle(fd, shown);
}

Result<DirHandle> openDirAcross(const DirHandle& parent, const std::string& name) {
    if (Status err = checkName("open", parent, name)) return *err;
    const std::string shown = joinPath(parent.path(), name);
    if (shown.size() >= PATH_MAX) return errnoError("open", shown, ENAMETOOLONG);
    // One element with O_NOFOLLOW: nothing on the way could be a link.
    const int fd = ::openat(fdOf(parent), name.c_str(), kDirFlags);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) return errnoError("open", shown, code);
        return refusedDir(shown, code);
    }
    return DirHandle(fd, shown);
}

Result<DirHandle> duplicateDir(const DirHandle& dir) {
    const int fd = ::fcntl(fdOf(dir), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errnoError("dup", dir.path());
    return DirHandle(fd, dir.path());
}

Result<DirHandle> createDirAt(const DirHandle& parent, const std::string& name) {
    if (Status err = checkName("mkdir", parent, name)) return *err;
    const std::string shown = joinPath(parent.path(), name);
    if (::mkdirat(fdOf(parent), name.c_str(), 0755) != 0) return errnoError("mkdir", shown);
    return openDirAt(parent, name);
}

namespace {

Result<struct stat> statAt(int fd, const char* name, const std::string& shown) {
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoError("lstat", shown);
    return st;
}

}  // namespace

Result<FileStamp> stampDir(const DirHandle& dir) {
    return statxStamp(fdOf(dir), "", AT_EMPTY_PATH, dir.path());
}

Result<FileStamp> lstampAt(const DirHandle& dir, const std::string& name) {
    if (Status err = checkName("stat", dir, name)) return *err;
    return statxStamp(fdOf(dir), name.c_str(), AT_SYMLINK_NOFOLLOW, joinPath(dir.path(), name));
}

Result<FileInfo> lstatAt(const DirHandle& dir, const std::string& name) {
    if (Status err = checkName("lstat", dir, name)) return *err;
    const Result<struct stat> st = statAt(fdOf(dir), name.c_str(), joinPath(dir.path(), name));
    if (!st.ok()) return *st.err;
    return fileInfoOf(st.value);
}

Status readDirAt(const DirHandle& dir, std::vector<DirEntry>& entries) {
    // A descriptor of its own, read from the start: the held one's offset
    // stays where it is.
    const Fd fresh(::openat(fdOf(dir), ".", kDirFlags));
    if (fresh.fd < 0) return errnoError("open", dir.path());
    return readDirFd(fresh.fd, dir.path(), entries);
}

Status renameNoReplaceAt(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                         const std::string& to) {
    if (Status err = checkName("rename", fromDir, from)) return err;
    if (Status err = checkName("rename", toDir, to)) return err;
    const std::string shown = joinPath(fromDir.path(), from);
    if (::renameat2(fdOf(fromDir), from.c_str(), fdOf(toDir), to.c_str(), RENAME_NOREPLACE) == 0) {
        return std::nullopt;
    }
    if (errno != EINVAL) return errnoError("rename", shown);
    // A file system without the flag: a plain rename would replace an empty
    // folder under the new name, so look first.
    struct stat st;
    if (::fstatat(fdOf(toDir), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return errnoError("rename", shown, EEXIST);
    }
    if (::renameat(fdOf(fromDir), from.c_str(), fdOf(toDir), to.c_str()) != 0) {
        return errnoError("rename", shown);
    }
    return std::nullopt;
}

Status renameReplaceAt(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                       const std::string& to) {
    if (Status err = checkName("rename", fromDir, from)) return err;
    if (Status err = checkName("rename", toDir, to)) return err;
    const std::string shown = joinPath(fromDir.path(), from);
    struct stat st;
    if (::fstatat(fdOf(fromDir), from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errnoError("rename", shown);
    }
    // A file onto a folder fails in rename(2) itself; a folder onto an empty
    // one would not.
    if (S_ISDIR(st.st_mode)) return errnoError("rename", shown, EISDIR);
    if (::renameat(fdOf(fromDir), from.c_str(), fdOf(toDir), to.c_str()) != 0) {
        return errnoError("rename", shown);
    }
    return std::nullopt;
}

Status renameHeldDir(DirHandle& dir, const DirHandle& parent, const std::string& name,
                     const DirHandle& toDir, const std::string& to) {
    // A folder can be renamed only by its name here: the name must still be
    // the held one's.
    if (!holdsAt(parent, name, dir)) {
        return makeError(joinPath(parent.path(), name) + ": 已不是 Wexlo 创建的目录");
    }
    if (Status err = renameNoReplaceAt(parent, name, toDir, to)) return err;
    dir.renamedTo(joinPath(toDir.path(), to));
    return std::nullopt;
}

Status replaceFileAt(const DirHandle& dir, const std::string& name, std::string_view data,
                     bool flushToDisk) {
    if (Status err = checkName("open", dir, name)) return err;
    // A new name each time: a link or file planted under a known temporary
    // name must never be written through or taken over.
    const std::string temp = name + "." + uniqueHex8() + ".tmp";
    const std::string shown = joinPath(dir.path(), temp);
    if (Status err = writeNewFileAt(fdOf(dir), temp, data, shown)) return err;
    // A flush that fails leaves the data to the system's own write-back, as
    // without one; the new content is still the one to keep.
    if (flushToDisk) flushFileAt(dir, temp);
    Status err = supersedeAt(fdOf(dir), temp, name, shown);
    if (err) ::unlinkat(fdOf(dir), temp.c_str(), 0);
    return err;
}

Status removeFileAt(const DirHandle& dir, const std::string& name) {
    if (Status err = checkName("unlink", dir, name)) return err;
    if (::unlinkat(fdOf(dir), name.c_str(), 0) != 0 && errno != ENOENT)
        return errnoError("unlink", joinPath(dir.path(), name));
    return std::nullopt;
}

Status removeAllAt(const DirHandle& parent, const std::string& name) {
    if (Status err = checkName("removeall", parent, name)) return err;
    const std::string shown = joinPath(parent.path(), name);
    struct stat st;
    if (::fstat(fdOf(parent), &st) != 0) return errnoError("stat", parent.path());
    return removeTreeAt(fdOf(parent), name.c_str(), shown, st.st_dev);
}

Status removeHeldDir(const DirHandle& parent, const std::string& name, DirHandle dir) {
    if (Status err = checkName("rmdir", parent, name)) return err;
    std::vector<DirEntry> entries;
    if (Status err = readDirAt(dir, entries)) return err;
    struct stat st;
    if (::fstat(fdOf(dir), &st) != 0) return errnoError("stat", dir.path());
    for (const DirEntry& entry : entries) {
        const std::string shown = joinPath(dir.path(), entry.name);
        if (Status err = removeTreeAt(fdOf(dir), entry.name.c_str(), shown, st.st_dev)) return err;
    }
    // Only the held folder's own name goes; another folder put there stays.
    struct stat there;
    if (::fstatat(fdOf(parent), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::nullopt : Status(errnoError("lstat", dir.path()));
    }
    if (there.st_dev != st.st_dev || there.st_ino != st.st_ino) return std::nullopt;
    if (::unlinkat(fdOf(parent), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return errnoError("rmdir", dir.path());
    }
    return std::nullopt;
}

}  // namespace wexlo
