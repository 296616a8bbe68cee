#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/dir_handle.h"
#include "platform/flush.h"
#include "platform/fs.h"

namespace wexlo {

// The file system as the pass and the one way in see it, handed to them as
// ninja hands its builder a disk: the machine's (realDisk) in the program, one
// in memory in the tests of the procedure. Each call means what the function
// of the same name in fs.h, dir_handle.h or flush.h means; handles a Disk
// opened are only ever given back to it.
class Disk {
  public:
    virtual ~Disk() = default;

    // By path.
    virtual Result<FileStamp> stampPath(const std::string& path) = 0;
    virtual Result<FileStamp> lstampPath(const std::string& path) = 0;
    virtual Result<FileInfo> statPath(const std::string& path) = 0;
    virtual Result<FileInfo> lstatPath(const std::string& path) = 0;
    virtual bool heldForWriting(const std::string& path) = 0;
    virtual Result<std::string> readFile(const std::string& path) = 0;
    virtual Result<std::string> readFileHead(const std::string& path, size_t maxBytes) = 0;
    virtual Status makeDirs(const std::string& path) = 0;
    virtual Result<DiskSpace> diskSpace(const std::string& path) = 0;
    virtual Status lockForProcess(const std::string& path) = 0;

    // Through held folders.
    virtual Result<DirHandle> openDir(const std::string& path) = 0;
    virtual Result<DirHandle> openDirAt(const DirHandle& parent, const std::string& name) = 0;
    virtual Result<DirHandle> openDirAcross(const DirHandle& parent, const std::string& name) = 0;
    virtual Result<DirHandle> openDirBelow(const DirHandle& root, const std::string& path) = 0;
    virtual Result<DirHandle> createDirAt(const DirHandle& parent, const std::string& name) = 0;
    virtual Result<FileStamp> stampDir(const DirHandle& dir) = 0;
    virtual Result<FileStamp> lstampAt(const DirHandle& dir, const std::string& name) = 0;
    virtual Result<FileInfo> lstatAt(const DirHandle& dir, const std::string& name) = 0;
    virtual Status readDirAt(const DirHandle& dir, std::vector<DirEntry>& entries) = 0;
    virtual Status renameNoReplaceAt(const DirHandle& fromDir, const std::string& from,
                                     const DirHandle& toDir, const std::string& to) = 0;
    virtual Status renameReplaceAt(const DirHandle& fromDir, const std::string& from,
                                   const DirHandle& toDir, const std::string& to) = 0;
    virtual bool holdsAt(const DirHandle& parent, const std::string& name,
                         const DirHandle& dir) = 0;
    virtual Status renameHeldDir(DirHandle& dir, const DirHandle& parent, const std::string& name,
                                 const DirHandle& toDir, const std::string& to) = 0;
    virtual Status replaceFileAt(const DirHandle& dir, const std::string& name,
                                 std::string_view data, bool flushToDisk) = 0;
    virtual Status removeFileAt(const DirHandle& dir, const std::string& name) = 0;
    virtual Status removeAllAt(const DirHandle& parent, const std::string& name) = 0;
    virtual Status removeHeldDir(const DirHandle& parent, const std::string& name,
                                 DirHandle dir) = 0;

    // What was written below the paths and the held folders, on the disk.
    virtual Status flushFileAt(const DirHandle& dir, const std::string& name) = 0;
    virtual Status flushWritten(const std::vector<std::string>& paths,
                                const std::vector<const DirHandle*>& held, FlushReport* report) = 0;
};

// The machine's file system: the platform's own functions.
Disk& realDisk();

// The entries of the held folder in byte-wise order of their names: a file
// system lists them in an order of its own, which must decide neither what
// is done first nor what the log names.
Status readDirSortedAt(Disk& disk, const DirHandle& dir, std::vector<DirEntry>& entries);

}  // namespace wexlo
