#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace wexlo {

struct FileInfo {
    bool isDir = false;
    bool isLink = false;     // symbolic link or directory junction (only without following)
    bool isSpecial = false;  // a pipe, socket or device: nothing to read as an archive
    int64_t size = 0;
    int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
};

// One version of one file: which file it is (device and file number) and its
// size, modification and change times. Equal stamps mean the same file,
// unchanged; rewriting, replacing or touching it gives another stamp.
struct FileStamp {
    uint64_t device = 0;  // device number; on Windows the volume serial number
    uint64_t fileId = 0;  // inode number; on Windows the file index
    int64_t size = 0;
    int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
    int64_t ctimeNs = 0;  // change time of the data or the metadata, likewise

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a path, following links.
Result<FileStamp> stampPath(const std::string& path);
// The stamp of the path itself; a link's own, never what it points to.
Result<FileStamp> lstampPath(const std::string& path);

// Status of a path, following links. A missing path gives ErrorKind::NotFound.
Result<FileInfo> statPath(const std::string& path);
// Status of the path itself; a link is reported as a link, never followed.
Result<FileInfo> lstatPath(const std::string& path);

// True when another program holds the file open for writing (or for itself
// alone), so that a reader sharing it for reading only, as 7-Zip does,
// cannot open it: a download client's file, paused or still being written.
// Only Windows keeps files that way; never elsewhere.
bool heldForWriting(const std::string& path);

Result<std::string> readFile(const std::string& path);
// The first maxBytes bytes of the file, or all of it when it is shorter.
Result<std::string> readFileHead(const std::string& path, size_t maxBytes);
// Hands the file's bytes (at most maxBytes of them) to `sink` piece by piece,
// so that a large file is never held in memory whole. A bounded read never
// waits for a writer.
Status readFileChunks(const std::string& path, const std::function<void(std::string_view)>& sink,
                      size_t maxBytes = std::string::npos);
// Creates or truncates the file, permission bits 0644. `flushToDisk` returns
// only once the content is on the disk.
Status writeFile(const std::string& path, std::string_view data, bool flushToDisk = false);
// Writes `data` to a file that must not exist yet, created without following
// a link left under that name. Something already under the name is a failure
// (ErrorKind::Exists). Nothing is flushed.
Status writeNewFile(const std::string& path, std::string_view data);
// Replaces the file with `data` so that a crash of the process leaves either
// the old or the new content, never a part: the data goes to a fresh file
// beside it under a new name each time (path + "." + 8 hex digits + ".tmp"),
// then takes the file's place (supersedeFile). A link under `path` is
// replaced, never written through. Without flushToDisk nothing is flushed:
// after a power loss the file may hold the old content, the new one or none.
// With it, the new content is on the disk before it takes the file's place,
// so the file holds the old content or the new one.
Status replaceFile(const std::string& path, std::string_view data, bool flushToDisk = false);
// Eight hexadecimal digits that differ from call to call, for new names.
std::string uniqueHex8();
// Removes the file; a missing file is no failure. The removal is not flushed.
Status removeFile(const std::string& path);
// Removes the file and makes the removal itself durable. A missing file is no
// failure.
Status removeFileDurably(const std::string& path);
// Writes to the disk everything written so far to the file system that holds
// the path, as a power loss would otherwise lose what only the cache holds.
// On Windows, where only an administrator may flush a whole volume, every
// file below the path (links not followed) is flushed instead, one by one.
Status flushFileSystem(const std::string& path);
// Flushes what flushFileSystem flushes for each path, where a flush covers
// a whole file system (POSIX) once per file system. A path that cannot be
// flushed keeps none of the others from it; the first failure is returned.
Status flushFileSystems(const std::vector<std::string>& paths);
// Creates the directory and its missing parents, permission bits 0755. An
// existing directory is no failure.
Status makeDirs(const std::string& path);
// Creates one new directory, permission bits 0755; anything already under
// that name is a failure (ErrorKind::Exists), so the folder is the caller's
// alone.
Status createNewDir(const std::string& path);
// Renames a file over another file, replacing it; never replaces a folder.
// The rename is not flushed. On Windows a rename refused while a scanner
// briefly holds the file is tried again for a few seconds; a file another
// program keeps open is ErrorKind::Busy, with a message that names it.
Status renameReplace(const std::string& from, const std::string& to);

// While one lives on a thread, the waits of that thread's renames on a file
// another program holds take no more than `total` in all, instead of a few
// seconds each: an extraction that meets a hundred files in use fails in
// seconds, not minutes. Renames on POSIX never wait.
class RenameWaitBudget {
  public:
    explicit RenameWaitBudget(std::chrono::milliseconds total);
    ~RenameWaitBudget();
    RenameWaitBudget(const RenameWaitBudget&) = delete;
    RenameWaitBudget& operator=(const RenameWaitBudget&) = delete;

  private:
    std::optional<std::chrono::milliseconds> outer_;
};

// For the platform's renames: whether the thread's budget, if any, still
// holds `pause`, which it then gives.
bool takeRenameWait(std::chrono::milliseconds pause);
// The same for a file whose content may be lost to a power cut. On Linux the
// two are exchanged and the old one unlinked: a rename that replaces a file
// makes ext4 start writing the new one out, which costs more than the rest
// of the replacement.
Status supersedeFile(const std::string& from, const std::string& to);
// Takes an exclusive lock on the file (created if missing, never through a
// link) and holds it until the process ends. ErrorKind::Busy when another
// process holds it already. Where the file is missing and cannot be made (a
// read-only folder), the lock is taken on its folder instead; something under
// the name that cannot be opened is a failure.
Status lockForProcess(const std::string& path);
// Renames a file or folder to a name nothing has yet. Something under the new name
// is a failure (ErrorKind::Exists), never replaced. The rename is not
// flushed to the disk. On Windows a rename refused while a scanner briefly
// holds a new file is tried again for a few seconds.
Status renameNoReplace(const std::string& from, const std::string& to);
// Removes the path and everything below it; links are removed, never
// followed, and a file system mounted below it is never entered (its mount
// point stays, and the removal fails).
Status removeAll(const std::string& path);

// The space of the file system that holds a path, in bytes.
struct DiskSpace {
    // What this process may still write there: blocks kept for the
    // administrator, and on Windows the user's quota, left out.
    uint64_t availableBytes = 0;
    // The file system's whole size; 0 where it tells none (ramfs, some
    // network and FUSE file systems), and then availableBytes means nothing.
    uint64_t totalBytes = 0;
};

// The space of the file system that holds the path, which must exist (on
// Windows: a folder).
Result<DiskSpace> diskSpace(const std::string& path);

// Whether files here carry a mark of where they came from beside their data
// (Windows' Zone.Identifier stream, the "Mark of the Web"), which the
// system's protections read and a rename keeps.
bool filesCarryOriginMark();

struct DirEntry {
    std::string name;
    bool isDir = false;  // a real directory: links and junctions are not
};

// The entries of one directory, in the order the system gives them. Types come
// from the listing itself; only when it cannot tell is the entry queried.
Status readDir(const std::string& path, std::vector<DirEntry>& entries);

}  // namespace wexlo
