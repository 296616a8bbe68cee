#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/dir_handle.h"

namespace wexlo {

// What one flush did, for those who measure it.
struct FlushReport {
    size_t files = 0;    // files whose data was flushed on their own
    size_t folders = 0;  // folders flushed on their own
    // Flushes that also empty the disk's write cache (Windows), or of a
    // whole file system (POSIX: for many files, or little else unwritten).
    size_t fullFlushes = 0;
};

// Puts on the disk what was written below each path (a file or a folder):
// the data of every file and the folders themselves, links never followed.
// Other programs' unwritten data stays where it is, so that a running
// download does not make this wait. Where their own flushes would take
// longer than the whole file system's (many files, or little else waiting
// to be written), the file system is flushed once instead. A file's folder
// is flushed with it, for its name; a path that does not exist holds
// nothing to flush. Returns only once everything is on the disk, or the
// first failure.
Status flushWritten(const std::vector<std::string>& paths, FlushReport* report = nullptr);
// The same, and for each held folder what was written below it: walked and
// flushed through the handle, never its path, so that a folder renamed away
// and another put under its name meanwhile is not what is flushed.
Status flushWritten(const std::vector<std::string>& paths,
                    const std::vector<const DirHandle*>& held, FlushReport* report = nullptr);

// Puts the file `name` in the held folder on the disk, and the folder with
// it, for its name: reached through the handle, so that the folder renamed
// away meanwhile is still the one flushed. A missing file holds nothing to
// flush.
Status flushFileAt(const DirHandle& dir, const std::string& name);

// Above this many files the whole file system is flushed instead (POSIX;
// on Windows, where only an administrator may, never).
extern const size_t kOwnFlushFiles;

}  // namespace wexlo
