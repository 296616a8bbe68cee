#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/errno_posix.h"
#include "platform/fd_posix.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace wexlo {

namespace {

int64_t toNs(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileInfo fileInfoOf(const struct stat& st) {
    FileInfo info;
    info.isDir = S_ISDIR(st.st_mode);
    info.isLink = S_ISLNK(st.st_mode);
    info.isSpecial =
        S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    info.size = st.st_size;
    info.mtimeNs = toNs(st.st_mtim);
    return info;
}

namespace {

int64_t toNs(const struct statx_timestamp& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The stamp by path; `flags` as for statx (AT_SYMLINK_NOFOLLOW for the link itself).
Result<FileStamp> stampAt(const std::string& path, int flags) {
    if (Status err = checkPathText("stat", path)) return *err;
    return statxStamp(AT_FDCWD, path.c_str(), flags, path);
}

}  // namespace

Result<FileStamp> statxStamp(int dirFd, const char* name, int flags, const std::string& shown) {
    struct statx st;
    const unsigned mask = STATX_BASIC_STATS;
    if (::statx(dirFd, name, flags, mask, &st) != 0) return errnoError("stat", shown);
    FileStamp stamp;
    stamp.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    stamp.fileId = st.stx_ino;
    stamp.size = static_cast<int64_t>(st.stx_size);
    stamp.mtimeNs = toNs(st.stx_mtime);
    stamp.ctimeNs = toNs(st.stx_ctime);
    return stamp;
}

Result<FileStamp> stampPath(const std::string& path) {
    return stampAt(path, 0);
}

Result<FileStamp> lstampPath(const std::string& path) {
    return stampAt(path, AT_SYMLINK_NOFOLLOW);
}

Result<FileInfo> statPath(const std::string& path) {
    if (Status err = checkPathText("stat", path)) return *err;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path);
    return fileInfoOf(st);
}

Result<FileInfo> lstatPath(const std::string& path) {
    if (Status err = checkPathText("lstat", path)) return *err;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errnoError("lstat", path);
    return fileInfoOf(st);
}

Status readFileChunks(const std::string& path, const std::function<void(std::string_view)>& sink,
                      size_t maxBytes) {
    if (Status err = checkPathText("open", path)) return err;
    // A bounded read never waits for a writer, not even on a pipe put in the
    // file's place.
    const int flags = maxBytes == std::string::npos ? 0 : O_NONBLOCK;
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (file.fd < 0) return errnoError("open", path);
    char buffer[65536];
    for (size_t left = maxBytes; left > 0;) {
        const ssize_t n = ::read(file.fd, buffer, std::min(sizeof buffer, left));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError("read", path);
        }
        sink(std::string_view(buffer, static_cast<size_t>(n)));
        left -= static_cast<size_t>(n);
    }
    return std::nullopt;
}

Status writeFile(const std::string& path, std::string_view data, bool flushToDisk) {
    if (Status err = checkPathText("open", path)) return err;
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.fd < 0) return errnoError("open", path);
    while (!data.empty()) {
        const ssize_t n = ::write(file.fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError("write", path);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    if (flushToDisk && ::fsync(file.fd) != 0) return errnoError("fsync", path);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return errnoError("close", path);
    return std::nullopt;
}

namespace {

// A rename or removal is on the disk only once its directory is flushed.
Status syncDir(const std::string& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) return errnoError("open", dir);
    if (::fsync(fd.fd) != 0) return errnoError("fsync", dir);
    return std::nullopt;
}

}  // namespace

Status writeNewFileAt(int dirFd, const std::string& name, std::string_view data,
                      const std::string& shown) {
    Fd file(
        ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0) return errnoError("open", shown);
    while (!data.empty()) {
        const ssize_t n = ::write(file.fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError("write", shown);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return errnoError("close", shown);
    return std::nullopt;
}

Status writeNewFile(const std::string& path, std::string_view data) {
    if (Status err = checkPathText("open", path)) return err;
    return writeNewFileAt(AT_FDCWD, path, data, path);
}

namespace {

// Why `from` may not take the place of `to`: a path the system cannot take,
// or a folder there, which rename(2) would replace when empty.
Status refusedReplacement(const std::string& from, const std::string& to) {
    if (Status err = checkPathText("rename", from)) return err;
    if (Status err = checkPathText("rename", to)) return err;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return errnoError("rename", from, EISDIR);
    }
    return std::nullopt;
}

}  // namespace

Status renameReplace(const std::string& from, const std::string& to) {
    if (Status err = refusedReplacement(from, to)) return err;
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename", from);
    return std::nullopt;
}

// `from` takes the place of the file `to`, both in `dirFd`, as supersedeFile
// has it: exchanged and the old one unlinked, so that ext4 does not start
// writing the new one out; never over a folder.
Status supersedeAt(int dirFd, const std::string& from, const std::string& to,
                   const std::string& shown) {
    struct stat st;
    if (::fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return errnoError("rename", shown, EISDIR);
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_EXCHANGE) != 0) {
        // Nothing there to exchange with, or a file system that cannot.
        if (errno != ENOENT && errno != EINVAL) return errnoError("rename", shown);
        if (::renameat(dirFd, from.c_str(), dirFd, to.c_str()) != 0)
            return errnoError("rename", shown);
        return std::nullopt;
    }
    if (::unlinkat(dirFd, from.c_str(), 0) != 0 && errno != ENOENT) {
        // A folder put there since the look: it goes back where it was.
        const int code = errno;
        ::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_EXCHANGE);
        return errnoError("rename", shown, code);
    }
    return std::nullopt;
}

Status supersedeFile(const std::string& from, const std::string& to) {
    if (Status err = checkPathText("rename", from)) return err;
    if (Status err = checkPathText("rename", to)) return err;
    return supersedeAt(AT_FDCWD, from, to, from);
}

Status lockForProcess(const std::string& path) {
    if (Status err = checkPathText("open", path)) return err;
    // Deliberately never closed: the lock lasts as long as the process.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        // Something under the name that we cannot open (a link, another
        // user's file) is no lock of ours; where no file can be made at all,
        // every Wexlo locks the folder instead.
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
            return errnoError("open", path, code);
        const std::string dir = dirName(path);
        fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errnoError("open", dir);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        Error err = errnoError("flock", path, code);
        if (code == EWOULDBLOCK) err.kind = ErrorKind::Busy;
        return err;
    }
    return std::nullopt;
}

Status removeFile(const std::string& path) {
    if (Status err = checkPathText("unlink", path)) return err;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoError("unlink", path);
    return std::nullopt;
}

Status removeFileDurably(const std::string& path) {
    if (Status err = checkPathText("unlink", path)) return err;
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return errnoError("unlink", path);
    }
    return syncDir(dirName(path));
}

Status flushFileSystem(const std::string& path) {
    if (Status err = checkPathText("open", path)) return err;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoError("open", path);
    const int synced = ::syncfs(fd);
    const int code = errno;
    ::close(fd);
    if (synced != 0) return errnoError("syncfs", path, code);
    return std::nullopt;
}

Status flushFileSystems(const std::vector<std::string>& paths) {
    std::vector<dev_t> flushed;
    Status first;
    for (const std::string& path : paths) {
        struct stat st;
        if (Status err = checkPathText("stat", path)) {
            if (!first) first = err;
            continue;
        }
        if (::stat(path.c_str(), &st) != 0) {
            if (!first) first = errnoError("stat", path);
            continue;
        }
        if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
        flushed.push_back(st.st_dev);
        const Status err = flushFileSystem(path);
        if (err && !first) first = err;
    }
    return first;
}

namespace {

// Blocks times block size; a count too large for 64 bits is the largest there is.
uint64_t blockBytes(uint64_t blocks, uint64_t blockSize) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(blocks, blockSize, &bytes)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return bytes;
}

}  // namespace

Result<DiskSpace> diskSpace(const std::string& path) {
    if (Status err = checkPathText("statvfs", path)) return *err;
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return errnoError("statvfs", path);
    // Block counts are in f_frsize units; old systems leave it 0.
    const uint64_t blockSize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    return DiskSpace{blockBytes(st.f_bavail, blockSize), blockBytes(st.f_blocks, blockSize)};
}

Status makeDirs(const std::string& path) {
    if (Status err = checkPathText("mkdir", path)) return err;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return errnoError("mkdir", path, ENOTDIR);
    }
    const std::string parent = dirName(path);
    if (parent != path) {
        if (Status err = makeDirs(parent)) return err;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        const int code = errno;
        // Someone else may have created it in the meantime.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
        return errnoError("mkdir", path, code);
    }
    return std::nullopt;
}

// Removes name inside the directory parentFd and everything below it. Every
// step is relative to an open directory and never follows a link, so nothing
// outside the tree can be reached, not even if a folder is swapped for a link
// while we work. A directory on another device than `device` is a file
// system mounted there: it is never entered.
Status removeTreeAt(int parentFd, const char* name, const std::string& shown, dev_t device) {
    if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return std::nullopt;
    const int unlinkCode = errno;
    const int fd = openSubdirFd(parentFd, name);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == EXDEV) return errnoError("rmdir", shown, EXDEV);
        // Not a directory after all: the unlink failure is the one that counts.
        return errnoError("unlink", shown, errno == ENOTDIR || errno == ELOOP ? unlinkCode : errno);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != device) {
        ::close(fd);
        return errnoError("rmdir", shown, EXDEV);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int code = errno;
        ::close(fd);
        return errnoError("fdopendir", shown, code);
    }
    // Names first, removal after: a directory changed while it is read may
    // skip entries.
    std::vector<std::string> names;
    Status result;
    for (;;) {
        errno = 0;
        const struct dirent* d = ::readdir(dir);
        if (d == nullptr) {
            if (errno != 0) result = errnoError("readdirent", shown);
            break;
        }
        const char* entry = d->d_name;
        if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0')))
            continue;
        names.emplace_back(entry);
    }
    for (size_t i = 0; i < names.size() && !result; ++i) {
        result = removeTreeAt(::dirfd(dir), names[i].c_str(), shown + "/" + names[i], device);
    }
    ::closedir(dir);
    if (result) return result;
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return errnoError("rmdir", shown);
    }
    return std::nullopt;
}

Status createNewDir(const std::string& path) {
    if (Status err = checkPathText("mkdir", path)) return err;
    if (::mkdir(path.c_str(), 0755) != 0) return errnoError("mkdir", path);
    return std::nullopt;
}

Status renameNoReplace(const std::string& from, const std::string& to) {
    if (Status err = checkPathText("rename", from)) return err;
    if (Status err = checkPathText("rename", to)) return err;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL) return errnoError("rename", from);
        // A file system without the flag: a plain rename would replace an
        // empty folder under the new name, so look first.
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0) return errnoError("rename", from, EEXIST);
        if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("rename", from);
    }
    return std::nullopt;
}

Status removeAll(const std::string& path) {
    if (Status err = checkPathText("removeall", path)) return err;
    // The last element is the thing to remove, so "link/" removes the link,
    // not what it points to.
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    if (trimmed.empty()) return std::nullopt;
    const std::string name = baseName(trimmed);
    if (name == "." || name == ".." || name == "/") return errnoError("removeall", path, EINVAL);
    const std::string parent = dirName(trimmed);
    Fd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.fd < 0) {
        return errno == ENOENT ? std::nullopt : Status(errnoError("open", parent));
    }
    struct stat st;
    if (::fstatat(parentFd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::nullopt : Status(errnoError("lstat", path));
    }
    return removeTreeAt(parentFd.fd, name.c_str(), path, st.st_dev);
}

bool heldForWriting(const std::string&) {
    // A POSIX open shares everything: a writer never keeps 7-Zip out.
    return false;
}

Status readDir(const std::string& path, std::vector<DirEntry>& entries) {
    if (Status err = checkPathText("open", path)) return err;
    // O_NOFOLLOW: a directory swapped for a link after it was listed is never followed.
    const Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (dir.fd < 0) return errnoError("open", path);
    return readDirFd(dir.fd, path, entries);
}

Status readDirFd(int fd, const std::string& path, std::vector<DirEntry>& entries) {
    // Read straight from the kernel: a DIR stream would add a status query and
    // two flag calls for every directory of a walk.
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n == 0) return std::nullopt;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError("readdirent", path);
        }
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            bool isDir = d->d_type == DT_DIR;
            if (d->d_type == DT_UNKNOWN) {
                // Some file systems cannot tell the type in the listing.
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    return errnoError("lstat", path + "/" + name);
                }
                isDir = S_ISDIR(st.st_mode);
            }
            entries.push_back({name, isDir});
        }
    }
}

bool filesCarryOriginMark() {
    return false;
}

}  // namespace wexlo
