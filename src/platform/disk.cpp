/*
 * Puts the machine's file system behind the Disk interface and adds one listing helper that works
 * on any Disk. A call made through the object realDisk returns goes straight to the free function
 * of the same name in wexlo, and its result or error comes back unchanged. The object keeps no
 * state of its own, so whatever must last between calls lives in the DirHandles the caller holds.
 * readDirSortedAt reads through the Disk it is given, so its order is the same whichever
 * implementation stands behind it.
 */
#include "platform/disk.h"

#include <algorithm>
#include <utility>

namespace wexlo {

namespace {

class RealDisk final : public Disk {
  public:
    // The wexlo:: is needed here and in the methods below: inside the class the bare name finds
    // the member first, and the call would recurse without end.
    Result<FileStamp> stampPath(const std::string& path) override { return wexlo::stampPath(path); }
    Result<FileStamp> lstampPath(const std::string& path) override {
        return wexlo::lstampPath(path);
    }
    Result<FileInfo> statPath(const std::string& path) override { return wexlo::statPath(path); }
    Result<FileInfo> lstatPath(const std::string& path) override { return wexlo::lstatPath(path); }
    bool heldForWriting(const std::string& path) override { return wexlo::heldForWriting(path); }
    Result<std::string> readFile(const std::string& path) override { return wexlo::readFile(path); }
    Result<std::string> readFileHead(const std::string& path, size_t maxBytes) override {
        return wexlo::readFileHead(path, maxBytes);
    }
    Status makeDirs(const std::string& path) override { return wexlo::makeDirs(path); }
    Result<DiskSpace> diskSpace(const std::string& path) override { return wexlo::diskSpace(path); }
    Status lockForProcess(const std::string& path) override { return wexlo::lockForProcess(path); }
    Result<DirHandle> openDir(const std::string& path) override { return wexlo::openDir(path); }
    Result<DirHandle> openDirAt(const DirHandle& parent, const std::string& name) override {
        return wexlo::openDirAt(parent, name);
    }
    Result<DirHandle> openDirAcross(const DirHandle& parent, const std::string& name) override {
        return wexlo::openDirAcross(parent, name);
    }
    Result<DirHandle> openDirBelow(const DirHandle& root, const std::string& path) override {
        return wexlo::openDirBelow(root, path);
    }
    Result<DirHandle> createDirAt(const DirHandle& parent, const std::string& name) override {
        return wexlo::createDirAt(parent, name);
    }
    Result<FileStamp> stampDir(const DirHandle& dir) override { return wexlo::stampDir(dir); }
    Result<FileStamp> lstampAt(const DirHandle& dir, const std::string& name) override {
        return wexlo::lstampAt(dir, name);
    }
    Result<FileInfo> lstatAt(const DirHandle& dir, const std::string& name) override {
        return wexlo::lstatAt(dir, name);
    }
    Status readDirAt(const DirHandle& dir, std::vector<DirEntry>& entries) override {
        return wexlo::readDirAt(dir, entries);
    }
    Status renameNoReplaceAt(const DirHandle& fromDir, const std::string& from,
                             const DirHandle& toDir, const std::string& to) override {
        return wexlo::renameNoReplaceAt(fromDir, from, toDir, to);
    }
    Status renameReplaceAt(const DirHandle& fromDir, const std::string& from,
                           const DirHandle& toDir, const std::string& to) override {
        return wexlo::renameReplaceAt(fromDir, from, toDir, to);
    }
    bool holdsAt(const DirHandle& parent, const std::string& name, const DirHandle& dir) override {
        return wexlo::holdsAt(parent, name, dir);
    }
    Status renameHeldDir(DirHandle& dir, const DirHandle& parent, const std::string& name,
                         const DirHandle& toDir, const std::string& to) override {
        return wexlo::renameHeldDir(dir, parent, name, toDir, to);
    }
    Status replaceFileAt(const DirHandle& dir, const std::string& name, std::string_view data,
                         bool flushToDisk) override {
        return wexlo::replaceFileAt(dir, name, data, flushToDisk);
    }
    Status removeFileAt(const DirHandle& dir, const std::string& name) override {
        return wexlo::removeFileAt(dir, name);
    }
    Status removeAllAt(const DirHandle& parent, const std::string& name) override {
        return wexlo::removeAllAt(parent, name);
    }
    // The handle comes by value and is moved on, so it belongs to the removal; renameHeldDir
    // instead takes a reference, and its caller keeps the handle.
    Status removeHeldDir(const DirHandle& parent, const std::string& name, DirHandle dir) override {
        return wexlo::removeHeldDir(parent, name, std::move(dir));
    }
    Status flushFileAt(const DirHandle& dir, const std::string& name) override {
        return wexlo::flushFileAt(dir, name);
    }
    Status flushWritten(const std::vector<std::string>& paths,
                        const std::vector<const DirHandle*>& held, FlushReport* report) override {
        return wexlo::flushWritten(paths, held, report);
    }
};

}  // namespace

Disk& realDisk() {
    // Built on the first call, which the language makes safe between threads; every caller shares
    // this one object and must not delete it.
    static RealDisk disk;
    return disk;
}

Status readDirSortedAt(Disk& disk, const DirHandle& dir, std::vector<DirEntry>& entries) {
    // An index, not an iterator, since growing the vector may invalidate iterators. Entries
    // already there keep their place: with 3 in the vector and 2 read, only indexes 3 and 4 are
    // sorted. This relies on readDirAt appending and never shortening the vector.
    const size_t first = entries.size();
    // On failure the vector stays as readDirAt left it, unsorted, so a caller must not use the new
    // entries.
    if (Status err = disk.readDirAt(dir, entries)) return err;
    // Bytes compare as unsigned values, without locale or number sense: "Z" comes before "a", and
    // "a10" before "a9".
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return std::nullopt;
}

}  // namespace wexlo
