#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/fs.h"

namespace wexlo {

class DirOwner;

// A folder Wexlo opened itself and holds open. Everything done below it goes
// through the handle and one name at a time, never through a path someone
// could re-point between a check and a use: a folder renamed, or swapped for
// a link, after it was opened is not followed. On Windows the folder is held
// without delete sharing, so that nobody can rename or replace it while it
// is held.
class DirHandle {
  public:
    DirHandle() = default;
    DirHandle(intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}
    // A handle of a file system other than the machine's (a test's, in
    // memory), which closes it.
    DirHandle(intptr_t native, std::string path, DirOwner* owner)
        : native_(native), path_(std::move(path)), owner_(owner) {}
    DirHandle(DirHandle&& other) noexcept;
    DirHandle& operator=(DirHandle&& other) noexcept;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle();

    bool isOpen() const { return native_ != kClosed; }
    // The path it was opened by, for messages and for 7-Zip's command line.
    const std::string& path() const { return path_; }
    // The descriptor (POSIX) or HANDLE (Windows), for the platform layer.
    intptr_t native() const { return native_; }
    // After the held folder was renamed: the path it has now.
    void renamedTo(std::string path) { path_ = std::move(path); }

  private:
    static constexpr intptr_t kClosed = -1;
    void close();

    intptr_t native_ = kClosed;
    std::string path_;
    DirOwner* owner_ = nullptr;
};

// What closes the handles of a file system that is not the machine's.
class DirOwner {
  public:
    virtual void closeDir(intptr_t native) = 0;

  protected:
    ~DirOwner() = default;
};

// Opens the folder at the path. Its last element is never followed: a link
// or a junction there, or anything but a folder, is ErrorKind::Exists.
Result<DirHandle> openDir(const std::string& path);
// Opens the folder `name` (one element) in `parent`. A link, a junction, a
// file, or a file system mounted there is a taken name, ErrorKind::Exists,
// never entered; a missing one is ErrorKind::NotFound.
Result<DirHandle> openDirAt(const DirHandle& parent, const std::string& name);
// Opens the folder `name` in `parent` as openDirAt does, but enters a file
// system mounted there: the walk and the way down to an archive go wherever
// the scan folder's own tree goes, through no link. A folder whose path is
// longer than the system takes is not entered: no path could name what lies
// in it.
Result<DirHandle> openDirAcross(const DirHandle& parent, const std::string& name);
// The held folder once more, as a handle of its own.
Result<DirHandle> duplicateDir(const DirHandle& dir);
// Opens the folder at `path`, which lies in the held folder `root` or is
// that folder itself, one element at a time from `root` down through
// openDirAcross: a folder on the way swapped for a link is a taken name,
// ErrorKind::Exists, never followed. The handle is known by `path`. A path
// outside `root` is ErrorKind::Refused.
Result<DirHandle> openDirBelow(const DirHandle& root, const std::string& path);
// Creates the new folder `name` in `parent` (permission bits 0755) and opens
// it; anything already under the name is ErrorKind::Exists.
Result<DirHandle> createDirAt(const DirHandle& parent, const std::string& name);

// The stamp of the held folder itself.
Result<FileStamp> stampDir(const DirHandle& dir);
// The stamp and the status of `name` in `dir`, a link's own.
Result<FileStamp> lstampAt(const DirHandle& dir, const std::string& name);
Result<FileInfo> lstatAt(const DirHandle& dir, const std::string& name);
// The entries of the held folder, as readDir gives them.
Status readDirAt(const DirHandle& dir, std::vector<DirEntry>& entries);

// Renames `from` in `fromDir` to `to` in `toDir`, never replacing anything:
// a taken name is ErrorKind::Exists. Not flushed.
Status renameNoReplaceAt(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                         const std::string& to);
// Renames the file `from` over the file `to`, replacing it; never replaces a
// folder. Not flushed.
Status renameReplaceAt(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                       const std::string& to);
// True when `name` in `parent` is the held folder `dir` itself, not a link.
bool holdsAt(const DirHandle& parent, const std::string& name, const DirHandle& dir);
// Renames the held folder `dir`, known in `parent` as `name`, to `to` in
// `toDir`, never replacing anything (ErrorKind::Exists). A name that holds
// another folder by now is a failure and stays as it is. On Windows the
// rename goes through the held handle itself, which nobody else may rename.
Status renameHeldDir(DirHandle& dir, const DirHandle& parent, const std::string& name,
                     const DirHandle& toDir, const std::string& to);
// Replaces the file `name` in the held folder with `data` as replaceFile
// does: the fresh file is made beside it and takes its place, each step
// relative to the folder, so that a folder above it renamed or swapped for
// a link meanwhile changes nothing. With flushToDisk the new content is on
// the disk before it takes the file's place.
Status replaceFileAt(const DirHandle& dir, const std::string& name, std::string_view data,
                     bool flushToDisk);
// Removes the file `name` in the held folder; a missing file is no failure.
// The removal is not flushed.
Status removeFileAt(const DirHandle& dir, const std::string& name);
// Removes `name` in `parent` and everything below it, as removeAll does.
Status removeAllAt(const DirHandle& parent, const std::string& name);
// Removes the held folder `dir`, known in `parent` as `name`: its entries
// through the handle, then the name, which by then can only be an empty
// folder. Whatever someone moved under the name meanwhile keeps its content.
Status removeHeldDir(const DirHandle& parent, const std::string& name, DirHandle dir);

}  // namespace wexlo
