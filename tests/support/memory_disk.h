#pragma once

// A file system in memory for the tests of the procedure, as ninja tests its
// builder on a VirtualFileSystem: every call of the pass and the one way in
// (platform/disk.h), with the meaning the platform's functions of the same
// name have, on nodes that keep their identity through renames; plus what a
// test needs to set the world up, change it while the code runs and see what
// the code did.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/dir_handle.h"
#include "platform/disk.h"

namespace wexlo::support {

// What a name holds.
enum class NodeKind { Folder, File, Link, Special };

// One call of the Disk interface as the disk saw it: the operation's name
// (the method's) and its subject, a path or a held folder's path joined with
// the name, and a second one for a rename.
struct DiskCall {
    std::string op;
    std::string path;
    std::string to;

    bool operator==(const DiskCall&) const = default;
};

// One flushWritten call: the paths given and the held folders' paths.
struct FlushCall {
    std::vector<std::string> paths;
    std::vector<std::string> held;
};

// Which calls a fault or a hook applies to: the n-th call (from 1, counted
// from when it was set) of the operation, among those whose subject is
// `path` when that is given.
struct CallMatch {
    std::string op;
    std::optional<std::string> path = std::nullopt;
    int nth = 1;
};

class MemoryDisk final : public Disk, public DirOwner {
  public:
    // An empty disk: the root folder of the host's syntax (root()) on a file
    // system of its own.
    MemoryDisk();
    ~MemoryDisk() override;
    MemoryDisk(const MemoryDisk&) = delete;
    MemoryDisk& operator=(const MemoryDisk&) = delete;

    // An absolute path on both platforms: "/" on POSIX, "C:\" on Windows.
    static std::string root();
    // root() joined with a relative path written with "/", in the host's syntax.
    static std::string at(std::string_view relative);
    // The same below another folder.
    static std::string under(const std::string& dir, std::string_view relative);

    // --- Setting the world up, and changing it as another program would.
    // None of these is recorded, faulted or hooked. Missing folders on the
    // way are made; a failure fails the current test.
    void addFolder(const std::string& path);
    // Writes the file in place: the same file, its stamp changed.
    void addFile(const std::string& path, std::string_view bytes);
    void appendFile(const std::string& path, std::string_view bytes);
    void addLink(const std::string& path, const std::string& target);
    // A second name for the file `existing`: the same file.
    void addHardLink(const std::string& path, const std::string& existing);
    // A named pipe or a device.
    void addSpecial(const std::string& path);
    // Removes the name and what is below it; false when nothing was there.
    bool remove(const std::string& path);
    // Renames as rename(2) does, replacing a file or an empty folder.
    void rename(const std::string& from, const std::string& to);
    // As utimensat: the modification time set, the change time moved on.
    void setModificationTime(const std::string& path, int64_t mtimeNs);
    // A new, empty file system mounted at the path (made if missing), with
    // that space; diskSpace of a path on it gives `space`.
    void mount(const std::string& path, DiskSpace space);
    // The space of the file system that holds the path.
    void setSpace(const std::string& path, DiskSpace space);
    // Whether another program holds the file open for writing (heldForWriting).
    void holdForWriting(const std::string& path, bool held);
    // Whether another process holds the lock on the path (lockForProcess).
    void lockByOther(const std::string& path, bool locked);

    // --- What is there; links are never followed.
    std::optional<NodeKind> kind(const std::string& path) const;
    bool exists(const std::string& path) const { return kind(path).has_value(); }
    // A file's bytes; a failure of the current test for anything else.
    std::string read(const std::string& path) const;
    // The names in the folder, sorted.
    std::vector<std::string> names(const std::string& path) const;
    // Every path below the folder, the folder's own excluded, sorted, with
    // "/" after a folder's.
    std::vector<std::string> tree(const std::string& path) const;
    // The paths below the path (itself included) whose content or entries
    // changed since they were last flushed, sorted.
    std::vector<std::string> unflushed(const std::string& path) const;

    // --- What the code did.
    // Every call of the Disk interface so far, in order.
    std::vector<DiskCall> calls() const;
    std::vector<FlushCall> flushes() const;
    // Handles made by this disk and not closed yet.
    size_t openHandles() const;

    // --- Faults and the world acting meanwhile.
    // The matching call fails with `kind` and does nothing.
    void failCall(CallMatch match, ErrorKind kind = ErrorKind::Other,
                  std::string message = "injected fault");
    // Runs `action` right before the matching call does anything (it may
    // change this disk through the functions above).
    void beforeCall(CallMatch match, std::function<void()> action);

    // --- For a program run on this disk (scripted_7z.h): creating, writing
    // and making folders as a process would, following links on the way,
    // held to the subtree of `writable` (none: nothing at all may change).
    struct Writer;
    // The folder a program may write beneath: the held one itself when
    // given, else what `path` names now, not followed; none when neither.
    std::shared_ptr<Writer> writerFor(const std::string& path, const DirHandle* held);
    // Creates the folders on the way, as "mkdir -p".
    Status programMakeDirs(const Writer& writer, const std::string& path);
    // Creates the file, or with `replace` truncates it, and writes at most
    // `maxBytes` of `bytes` (ErrorKind::TooLarge beyond); without `replace`
    // an existing name is left as it is and gives ErrorKind::Exists.
    Status programWriteFile(const Writer& writer, const std::string& path, std::string_view bytes,
                            bool replace, std::optional<uint64_t> maxBytes);
    // Creates a link to `target`, as a program extracting one does.
    Status programMakeLink(const Writer& writer, const std::string& path,
                           const std::string& target);
    // What programs were refused, in order.
    std::vector<std::string> refusedWrites() const;

    // --- Disk.
    Result<FileStamp> stampPath(const std::string& path) override;
    Result<FileStamp> lstampPath(const std::string& path) override;
    Result<FileInfo> statPath(const std::string& path) override;
    Result<FileInfo> lstatPath(const std::string& path) override;
    bool heldForWriting(const std::string& path) override;
    Result<std::string> readFile(const std::string& path) override;
    Result<std::string> readFileHead(const std::string& path, size_t maxBytes) override;
    Status makeDirs(const std::string& path) override;
    Result<DiskSpace> diskSpace(const std::string& path) override;
    Status lockForProcess(const std::string& path) override;
    Result<DirHandle> openDir(const std::string& path) override;
    Result<DirHandle> openDirAt(const DirHandle& parent, const std::string& name) override;
    Result<DirHandle> openDirAcross(const DirHandle& parent, const std::string& name) override;
    Result<DirHandle> openDirBelow(const DirHandle& root, const std::string& path) override;
    Result<DirHandle> createDirAt(const DirHandle& parent, const std::string& name) override;
    Result<FileStamp> stampDir(const DirHandle& dir) override;
    Result<FileStamp> lstampAt(const DirHandle& dir, const std::string& name) override;
    Result<FileInfo> lstatAt(const DirHandle& dir, const std::string& name) override;
    Status readDirAt(const DirHandle& dir, std::vector<DirEntry>& entries) override;
    Status renameNoReplaceAt(const DirHandle& fromDir, const std::string& from,
                             const DirHandle& toDir, const std::string& to) override;
    Status renameReplaceAt(const DirHandle& fromDir, const std::string& from,
                           const DirHandle& toDir, const std::string& to) override;
    bool holdsAt(const DirHandle& parent, const std::string& name, const DirHandle& dir) override;
    Status renameHeldDir(DirHandle& dir, const DirHandle& parent, const std::string& name,
                         const DirHandle& toDir, const std::string& to) override;
    Status replaceFileAt(const DirHandle& dir, const std::string& name, std::string_view data,
                         bool flushToDisk) override;
    Status removeFileAt(const DirHandle& dir, const std::string& name) override;
    Status removeAllAt(const DirHandle& parent, const std::string& name) override;
    Status removeHeldDir(const DirHandle& parent, const std::string& name, DirHandle dir) override;
    Status flushFileAt(const DirHandle& dir, const std::string& name) override;
    Status flushWritten(const std::vector<std::string>& paths,
                        const std::vector<const DirHandle*>& held, FlushReport* report) override;

    struct Node;
    using NodePtr = std::shared_ptr<Node>;

  private:
    void closeDir(intptr_t native) override;

    // Path resolution. `follow`: the last element's link followed too.
    struct Found {
        NodePtr parent;    // the folder that holds the last element
        std::string name;  // the last element; empty for a root
        NodePtr node;      // what the name holds; none when missing
    };
    Result<Found> lookup(const std::string& path, bool follow) const;
    Result<Found> lookupFrom(NodePtr start, std::vector<std::string> elements, bool follow,
                             const std::string& shown, int depth) const;
    Result<NodePtr> existing(const std::string& path, bool follow, const char* op) const;
    NodePtr rootFor(const std::string& root) const;
    NodePtr mustFind(const std::string& path) const;
    Result<Found> makeParents(const std::string& path);

    // Nodes.
    NodePtr newNode(NodeKind kind, uint64_t device);
    void touch(Node& node);
    void attach(const NodePtr& folder, const std::string& name, const NodePtr& node);
    void detach(Node& folder, const std::string& name);
    Status replaceAt(const NodePtr& folder, const std::string& name, const std::string& shown,
                     std::string_view data, bool flushToDisk);
    Status removeFileIn(const NodePtr& folder, const std::string& name, const std::string& shown);
    Status removeTree(const NodePtr& folder, const std::string& name, const std::string& shown);
    Result<FileStamp> stampBy(const char* op, const std::string& path, bool follow);
    Result<FileInfo> infoBy(const char* op, const std::string& path, bool follow);
    Status renameAt(const char* op, const DirHandle& fromDir, const std::string& from,
                    const DirHandle& toDir, const std::string& to, bool replace);
    Status moveEntry(const NodePtr& fromDir, const std::string& from, const NodePtr& toDir,
                     const std::string& to, const std::string& shown, bool replaceFile);
    FileStamp stampOf(const Node& node) const;
    FileInfo infoOf(const Node& node) const;
    std::string pathOf(const Node& node) const;

    // Handles.
    DirHandle handleFor(const NodePtr& node, std::string path);
    Result<NodePtr> heldNode(const DirHandle& dir, const char* op) const;
    // `name` in the held folder.
    Result<NodePtr> entryAt(const char* op, const DirHandle& dir, const std::string& name);
    Result<DirHandle> openChild(const DirHandle& parent, const std::string& name, bool crossMounts,
                                const char* op);

    // Each Disk call starts here: recorded, then hooked and faulted.
    Status enter(const char* op, const std::string& path, const std::string& to = {});
    static std::string below(const DirHandle& dir, const std::string& name);

    struct Trigger {
        CallMatch match;
        int seen = 0;
        std::optional<Error> fault;
        std::function<void()> action;
    };

    mutable std::recursive_mutex mutex_;
    mutable std::map<std::string, NodePtr> roots_;
    std::map<uint64_t, DiskSpace> spaces_;
    std::map<intptr_t, NodePtr> handles_;
    intptr_t nextHandle_ = 100;
    uint64_t nextFileId_ = 1000;
    mutable uint64_t nextDevice_ = 1;
    int64_t tick_ = 0;
    std::set<std::string> heldForWriting_;
    std::set<std::string> lockedByOther_;
    std::set<std::string> lockedByUs_;
    std::vector<DiskCall> calls_;
    std::vector<FlushCall> flushes_;
    std::vector<Trigger> triggers_;
    std::vector<std::string> refusedWrites_;
};

}  // namespace wexlo::support
