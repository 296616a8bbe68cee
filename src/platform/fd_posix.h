#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fs.h"

namespace wexlo {

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes `data` to the file `name` in `dirFd` (AT_FDCWD: a path), which must
// not exist yet, created without following a link left under that name.
// `shown` names it in errors. Nothing is flushed.
Status writeNewFileAt(int dirFd, const std::string& name, std::string_view data,
                      const std::string& shown);

// `from` takes the place of the file `to`, both in `dirFd` (AT_FDCWD:
// paths), as supersedeFile says; `shown` names `from` in errors.
Status supersedeAt(int dirFd, const std::string& from, const std::string& to,
                   const std::string& shown);

// The status of a file as stat gives it.
FileInfo fileInfoOf(const struct stat& st);

// The stamp statx gives of `name` in `dirFd` (with `flags`, as statx takes
// them); `shown` names it in errors.
Result<FileStamp> statxStamp(int dirFd, const char* name, int flags, const std::string& shown);

// Removes `name` in the directory `parentFd` and everything below it,
// relative to open directories and never through a link; a directory on
// another device than `device` is never entered. `shown` names it in errors.
Status removeTreeAt(int parentFd, const char* name, const std::string& shown, dev_t device);

// Opens the directory `name` (one element) in `parentFd`: never through a
// link, never into another file system (openat2 where the kernel has it,
// otherwise O_NOFOLLOW and a look at the device). -1 and errno on failure,
// ELOOP or ENOTDIR for a link, EXDEV for a mount point.
int openSubdirFd(int parentFd, const char* name);

// The entries of the directory open as `fd`, read from its current offset
// (a fresh descriptor reads them all), as readDir gives them.
Status readDirFd(int fd, const std::string& path, std::vector<DirEntry>& entries);

}  // namespace wexlo
