/*
 * Keeps a file system in memory for tests, as a graph of shared nodes with one root per drive or
 * share. Set-up calls change the graph directly; the Disk calls first go through enter(), which
 * logs them and applies faults and hooks; the calls for programs are checked against a Writer
 * instead. Paths reach a node by lookup(), handles by the table in `handles_`, so a held folder is
 * still found after a rename or a removal. Changes go through attach(), detach() and touch(),
 * which keep parents, stamps and flush marks in step. The state is guarded by one recursive mutex,
 * and the private helpers expect their caller to hold it.
 */
#include "support/memory_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/path.h"

namespace wexlo::support {

namespace {

// Decides by the host's separator, so that one build follows one set of rules: drive roots, folded
// case and verbatim prefixes on Windows, "/" and exact names elsewhere.
bool windowsPaths() {
    return kPathSeparator == '\\';
}

// Names in a folder as the host's file systems tell them apart: on Windows
// regardless of the case of their ASCII letters, as NTFS does for those.
struct NameOrder {
    // Folds by arithmetic, 'Q' to 'q', and leaves other bytes alone, so that the result does not
    // hang on the locale and the bytes of a UTF-8 letter outside ASCII are compared as they are.
    static char folded(char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // As the order of `entries` this also decides which names are the same: on Windows neither of
    // "Readme" and "README" sorts before the other, so a find for one gives the other, while
    // elsewhere they are two entries.
    bool operator()(const std::string& a, const std::string& b) const {
        if (!windowsPaths()) return a < b;
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return folded(x) < folded(y); });
    }
};

}  // namespace

// One file, folder, link or special, owned by the entries that name it and by roots, handles and
// writers. A node taken out of its folder lives on while something holds it, as an unlinked file
// does behind a descriptor. Whether a name still leads to the same thing is told by comparing node
// pointers.
struct MemoryDisk::Node {
    NodeKind kind = NodeKind::File;
    // The file system it is on: the key into `spaces_`, and what moveEntry, openChild and
    // removeTree compare to find a mount point.
    uint64_t device = 0;
    // Kept when the node is renamed or overwritten in place, so that a file replaced by a fresh
    // one shows a different id.
    uint64_t fileId = 0;
    // A file's bytes; a link's target.
    std::string bytes;
    // Spelt as they were last given.
    std::map<std::string, NodePtr, NameOrder> entries;
    // Where it is now: none once removed, and for a root, which has `rootName`.
    Node* parent = nullptr;
    // Its name in `parent`, from which pathOf builds a path; without meaning once there is no
    // parent.
    std::string name;
    // Tells a root from a removed folder, as neither has a parent: the checks that a removed
    // folder takes no new names rest on it.
    std::string rootName;
    int64_t mtimeNs = 0;
    // Moves with each touch(), and also when the node is attached under a name, which leaves
    // mtimeNs as it was.
    int64_t ctimeNs = 0;
    // Its content (a folder's: its names) is on the disk as it is now.
    bool flushed = true;

    // Children can outlive this folder through a handle or a second name, so their raw pointer to
    // it is cleared before it dangles.
    ~Node() {
        // A file with a second name may have its home in another folder; that pointer must stay.
        for (auto& [name, child] : entries) {
            if (child->parent == this) child->parent = nullptr;
        }
    }
};

// What a program may change, handed out by writerFor. It holds the folder itself and not its path,
// so the permission goes along when the folder is renamed, and a new folder put at the old path is
// not covered.
struct MemoryDisk::Writer {
    // None: nothing may change.
    NodePtr allowed;
};

namespace {

using NodePtr = MemoryDisk::NodePtr;
using Lock = std::lock_guard<std::recursive_mutex>;

// Stamps start at 2024-01-01 and move on by a microsecond at every change,
// so that no two versions of a node share one.
constexpr int64_t kEpochNs = 1'704'067'200'000'000'000;
constexpr int64_t kTickNs = 1'000;
// How deep links may lead through one another: forty nested ones resolve, a forty-first fails. A
// link to itself ends here instead of recursing on.
constexpr int kMaxLinks = 40;
// Folders report this one size, however many names they hold.
constexpr uint64_t kFolderSize = 4096;
// Far above any descriptor, so that a handle of the machine's given to this
// disk is found to be no handle of ours.
constexpr intptr_t kFirstHandle = intptr_t(1) << 40;
// 500 GiB and 1 TiB, as the shifts by 30 and 40 count in those units. Used for the first root and
// for a device without an entry in `spaces_`, such as another drive first met in a path.
const DiskSpace kDefaultSpace{uint64_t(500) << 30, uint64_t(1) << 40};

// Where a name falls in a folder's listing, stable from run to run and
// unrelated to how names sort: FNV-1a, then mixed as SplitMix64 does, as
// FNV-1a alone keeps names that differ in their last letter in order.
uint64_t scrambled(std::string_view name) {
    uint64_t hash = 14695981039346656037u;
    for (const char c : name) {
        // Through unsigned char, as a plain char above 0x7F may be negative and would flip the
        // upper bits too, so that the listing order would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211u;
    }
    hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9u;
    hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebu;
    return hash ^ (hash >> 31);
}

// Messages read like "rename /a/b: file exists": operation, path, reason. Code that must tell
// cases apart goes by the kind, which is Other unless given.
Error failure(const std::string& op, const std::string& shown, const char* reason,
              ErrorKind kind = ErrorKind::Other) {
    return makeError(op + " " + shown + ": " + reason, kind);
}

Error notFound(const std::string& op, const std::string& shown) {
    return failure(op, shown, "no such file or directory", ErrorKind::NotFound);
}

Error taken(const std::string& op, const std::string& shown) {
    return failure(op, shown, "file exists", ErrorKind::Exists);
}

// "\\?\C:\x" is "C:\x" to us, as to the system; only Windows writes paths so.
std::string withoutVerbatimPrefix(const std::string& path) {
    if (!windowsPaths()) return path;
    // Tested first, since the shorter prefix matches these paths too: "\\?\UNC\srv\share" loses 8
    // characters and gets "\\" back, which gives "\\srv\share".
    if (path.starts_with(R"(\\?\UNC\)")) return R"(\\)" + path.substr(8);
    if (path.starts_with(R"(\\?\)")) return path.substr(4);
    return path;
}

// The path absolute and clean, split into its root and its elements.
struct Split {
    std::string root;
    std::vector<std::string> elements;
};

// Brings a path to one spelling without looking at links. "/a/b" becomes the root "/" and the
// elements "a" and "b"; a root alone has no elements, which is how callers recognise it.
Split splitPath(const std::string& path) {
    const std::string plain = withoutVerbatimPrefix(path);
    const Result<std::string> absolute = absolutePath(plain);
    const std::string clean = absolute.ok() ? absolute.value : cleanPath(plain);
    // Climbs until dirName no longer changes the path; what is left is the root, whatever form the
    // host gives it.
    std::string root = clean;
    while (dirName(root) != root)
        root = dirName(root);
    Split split{root, {}};
    std::string_view rest = std::string_view(clean).substr(root.size());
    while (!rest.empty()) {
        // With no separator left, find gives npos and min brings it down to the length of the
        // rest, so that the last element is taken whole.
        const size_t end = std::min(rest.find(kPathSeparator), rest.size());
        // An empty element is dropped, as where the root has no trailing separator and the rest
        // begins with one.
        if (end > 0) split.elements.emplace_back(rest.substr(0, end));
        // Steps over the element and its separator; held to the length, because no separator
        // follows the last element and remove_prefix past the end is undefined.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return split;
}

// The form in which locks, holds and triggers keep their paths, as they are compared as strings.
// Links are not resolved, so two ways to one file through a link count as two paths.
std::string normalized(const std::string& path) {
    const Split split = splitPath(path);
    std::string out = split.root;
    for (const std::string& element : split.elements)
        out = joinPath(out, element);
    return out;
}

// A name that is one element: anything else could lead out of the folder.
Status checkName(const char* op, const std::string& shown, const std::string& name) {
    // On Windows both slashes separate elements, so either would make a path of the name; a NUL
    // would end the name early in a real system call.
    const bool bad = name.empty() || name == "." || name == ".." ||
                     name.find_first_of(windowsPaths() ? "\\/" : "/") != std::string::npos ||
                     name.find('\0') != std::string::npos;
    if (bad) return failure(op, shown, "invalid argument");
    return std::nullopt;
}

// Climbs the parent pointers, and the folder counts as beneath itself. The chain of a removed node
// ends at null, so a removed folder and what is under it are no longer beneath the folders they
// came from.
bool isBeneath(const MemoryDisk::Node* node, const MemoryDisk::Node* folder) {
    for (; node != nullptr; node = node->parent) {
        if (node == folder) return true;
    }
    return false;
}

}  // namespace

MemoryDisk::MemoryDisk() {
    // Makes the main root at once, so that its file system has its space entry from the start.
    spaces_[rootFor(root())->device] = kDefaultSpace;
}

MemoryDisk::~MemoryDisk() = default;

std::string MemoryDisk::root() {
    return windowsPaths() ? "C:\\" : "/";
}

std::string MemoryDisk::at(std::string_view relative) {
    return under(root(), relative);
}

std::string MemoryDisk::under(const std::string& dir, std::string_view relative) {
    std::string path(relative);
    // Tests write "a/b" on either host; Windows gets "a\b".
    if (windowsPaths()) std::replace(path.begin(), path.end(), '/', '\\');
    return joinPath(dir, path);
}

// --- Nodes.

NodePtr MemoryDisk::rootFor(const std::string& root) const {
    // A root comes into being when a path first names it, as a file system of its own, so that a
    // second drive needs no set-up. This happens in const lookups too.
    NodePtr& node = roots_[root];
    if (!node) {
        node = std::make_shared<Node>();
        node->kind = NodeKind::Folder;
        node->device = nextDevice_++;
        node->fileId = 2;
        node->rootName = root;
        node->mtimeNs = node->ctimeNs = kEpochNs;
    }
    return node;
}

// The new node is in no folder yet and counts as unflushed. The caller attaches it, normally with
// the device of the folder it goes into.
NodePtr MemoryDisk::newNode(NodeKind kind, uint64_t device) {
    NodePtr node = std::make_shared<Node>();
    node->kind = kind;
    node->device = device;
    node->fileId = nextFileId_++;
    touch(*node);
    return node;
}

// Takes the next tick from one counter for the whole disk, so a later change has a later stamp on
// whatever node: two in a row lie 1,000 ns apart. The real clock plays no part, which keeps the
// stamps the same from run to run.
void MemoryDisk::touch(Node& node) {
    tick_ += kTickNs;
    node.mtimeNs = node.ctimeNs = kEpochNs + tick_;
    node.flushed = false;
}

// Puts the node under the name and displaces what was there without asking: refusing an occupied
// name is up to the caller. The node gets a new ctime for its new place, while the folder, whose
// list of names changed, gets both stamps and becomes unflushed.
void MemoryDisk::attach(const NodePtr& folder, const std::string& name, const NodePtr& node) {
    // Erased first, because emplace leaves an existing entry alone and the old spelling would
    // stay: on Windows, "A" replaced by "a" must be listed as "a".
    if (auto it = folder->entries.find(name); it != folder->entries.end()) {
        it->second->parent = nullptr;
        folder->entries.erase(it);
    }
    folder->entries.emplace(name, node);
    node->parent = folder.get();
    node->name = name;
    tick_ += kTickNs;
    node->ctimeNs = kEpochNs + tick_;
    touch(*folder);
}

// Drops one name; a name that is not there changes nothing, stamps included. The node's null
// parent marks it as removed for whoever still holds it, and a caller that moves a node must keep
// its own NodePtr across this call.
void MemoryDisk::detach(Node& folder, const std::string& name) {
    const auto it = folder.entries.find(name);
    if (it == folder.entries.end()) return;
    it->second->parent = nullptr;
    folder.entries.erase(it);
    touch(folder);
}

FileStamp MemoryDisk::stampOf(const Node& node) const {
    // A link's size is the length of its target, which it keeps in `bytes`.
    const int64_t size = node.kind == NodeKind::Folder    ? int64_t(kFolderSize)
                         : node.kind == NodeKind::Special ? 0
                                                          : int64_t(node.bytes.size());
    return {node.device, node.fileId, size, node.mtimeNs, node.ctimeNs};
}

FileInfo MemoryDisk::infoOf(const Node& node) const {
    const FileStamp stamp = stampOf(node);
    return {node.kind == NodeKind::Folder, node.kind == NodeKind::Link,
            node.kind == NodeKind::Special, stamp.size, stamp.mtimeNs};
}

// Collects names upwards and joins them downwards from the root: c in /a/b gives c, b, a, then
// "/a/b/c". It uses the present places, so it holds after a folder above was renamed; a node cut
// off from its root gives an empty path.
std::string MemoryDisk::pathOf(const Node& node) const {
    std::vector<const std::string*> names;
    const Node* at = &node;
    for (; at->parent != nullptr; at = at->parent)
        names.push_back(&at->name);
    if (at->rootName.empty()) return "";
    std::string path = at->rootName;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path = joinPath(path, **it);
    return path;
}

// --- Paths.

Result<MemoryDisk::Found> MemoryDisk::lookup(const std::string& path, bool follow) const {
    // The result has three forms: a node with its parent and name; a parent and name without a
    // node, when just the last element is missing and could be created there; and a root, with a
    // node but no parent. An element missing earlier is an error.
    if (path.empty()) return notFound("lstat", path);
    Split split = splitPath(path);
    // "x/" names a folder: a link there is followed, anything else is none.
    const char last = path.back();
    // A root ends in a separator too, but has no elements and needs no such check.
    const bool folderOnly =
        !split.elements.empty() && (last == '/' || (windowsPaths() && last == '\\'));
    Result<Found> found =
        lookupFrom(rootFor(split.root), std::move(split.elements), follow || folderOnly, path, 0);
    // A missing "x/" passes, so that a caller can still create it.
    if (folderOnly && found.ok() && found.value.node &&
        found.value.node->kind != NodeKind::Folder) {
        return failure("lstat", path, "not a directory", ErrorKind::NotFound);
    }
    return found;
}

// Walks element by element and hands a link to a new walk from the root of its target, one deeper
// in `depth`. `shown` stays the path first asked for, so that errors name what the caller gave.
// When a followed link comes last, the result is its target's: parent and name say where the
// target lies or would be created.
Result<MemoryDisk::Found> MemoryDisk::lookupFrom(NodePtr start, std::vector<std::string> elements,
                                                 bool follow, const std::string& shown,
                                                 int depth) const {
    Found found{nullptr, "", std::move(start)};
    for (size_t i = 0; i < elements.size(); ++i) {
        const bool last = i + 1 == elements.size();
        NodePtr folder = found.node;
        // Without this, a file's empty `entries` would make the next element look merely missing,
        // and a caller could attach a node to a file.
        if (folder->kind != NodeKind::Folder) {
            return failure("lstat", shown, "not a directory", ErrorKind::NotFound);
        }
        const auto it = folder->entries.find(elements[i]);
        if (it == folder->entries.end()) {
            if (!last) return notFound("lstat", shown);
            return Found{folder, elements[i], nullptr};
        }
        NodePtr child = it->second;
        // A link in the middle is followed whatever `follow` says; only the last element is the
        // caller's choice.
        if (child->kind == NodeKind::Link && (!last || follow)) {
            if (depth >= kMaxLinks) {
                return failure("stat", shown, "too many levels of symbolic links");
            }
            // A relative target counts from the folder that holds the link, at its present path:
            // the link /a/l to "b" leads to /a/b.
            const std::string target = isAbsolutePath(child->bytes)
                                           ? child->bytes
                                           : joinPath(pathOf(*folder), child->bytes);
            Split split = splitPath(target);
            Result<Found> resolved =
                lookupFrom(rootFor(split.root), std::move(split.elements), true, shown, depth + 1);
            if (!resolved.ok()) return resolved;
            if (last) return resolved;
            // A dangling link will do as the last element, but nothing can lie beneath it.
            if (!resolved.value.node) return notFound("lstat", shown);
            child = resolved.value.node;
        }
        // After a link in the middle this holds what the link led to, which is where the next
        // element is looked for.
        found = Found{folder, elements[i], child};
    }
    return found;
}

// Turns a missing last element into NotFound, with `op` in the message; errors from the walk
// itself keep their own words.
Result<NodePtr> MemoryDisk::existing(const std::string& path, bool follow, const char* op) const {
    Result<Found> found = lookup(path, follow);
    if (!found.ok()) return *found.err;
    if (!found.value.node) return notFound(op, path);
    return found.value.node;
}

// For set-up and inspection, with a link at the end not followed. A missing path fails the test
// without ending it, as GoogleTest's ASSERT macros cannot be used in a function that returns a
// value, so callers check the pointer before they use it.
NodePtr MemoryDisk::mustFind(const std::string& path) const {
    const Result<NodePtr> node = existing(path, false, "lstat");
    EXPECT_TRUE(node.ok()) << path << ": " << (node.ok() ? "" : node.err->message);
    return node.value;
}

// The folders on the way made, links on the way followed: where the last
// element goes.
Result<MemoryDisk::Found> MemoryDisk::makeParents(const std::string& path) {
    const Split split = splitPath(path);
    NodePtr folder = rootFor(split.root);
    std::string sofar = split.root;
    for (size_t i = 0; i + 1 < split.elements.size(); ++i) {
        sofar = joinPath(sofar, split.elements[i]);
        Result<Found> next = lookup(sofar, true);
        if (!next.ok()) return next;
        if (!next.value.node) {
            // Made where the lookup says: for a dangling link on the way that is its target's
            // place, on the device of the folder there.
            NodePtr made = newNode(NodeKind::Folder, next.value.parent->device);
            attach(next.value.parent, next.value.name, made);
            next.value.node = made;
        }
        if (next.value.node->kind != NodeKind::Folder) return taken("mkdir", sofar);
        folder = next.value.node;
    }
    // A root has no parent to attach to; callers see it as a node already there.
    if (split.elements.empty()) return Found{nullptr, "", folder};
    // Looked up as it stands: a link under this name is returned as the link, so that set-up calls
    // see the name as occupied.
    const auto it = folder->entries.find(split.elements.back());
    return Found{folder, split.elements.back(), it == folder->entries.end() ? nullptr : it->second};
}

// --- Setting the world up.

namespace {

// A node set up by the test is on the disk already, and so is its name.
void settled(MemoryDisk::Node& node) {
    node.flushed = true;
    if (node.parent) node.parent->flushed = true;
}

}  // namespace

void MemoryDisk::addFolder(const std::string& path) {
    const Lock lock(mutex_);
    Result<Found> at = makeParents(path);
    ASSERT_TRUE(at.ok()) << at.err->message;
    // A folder already there keeps its contents and stamps; a link under that name fails the test,
    // even one that leads to a folder.
    if (at.value.node) {
        ASSERT_EQ(at.value.node->kind, NodeKind::Folder) << path;
        return;
    }
    NodePtr folder = newNode(NodeKind::Folder, at.value.parent->device);
    attach(at.value.parent, at.value.name, folder);
    settled(*folder);
}

// A file already there is overwritten in place and keeps its id, so its other hard links show the
// new bytes; replaceAt puts a new node under the name instead.
void MemoryDisk::addFile(const std::string& path, std::string_view bytes) {
    const Lock lock(mutex_);
    Result<Found> at = makeParents(path);
    ASSERT_TRUE(at.ok()) << at.err->message;
    NodePtr file = at.value.node;
    if (!file) {
        file = newNode(NodeKind::File, at.value.parent->device);
        attach(at.value.parent, at.value.name, file);
    }
    ASSERT_EQ(file->kind, NodeKind::File) << path;
    file->bytes = bytes;
    // Comes before settled(), as touch marks the file unflushed and settled() takes that mark away
    // again.
    touch(*file);
    settled(*file);
}

void MemoryDisk::appendFile(const std::string& path, std::string_view bytes) {
    const Lock lock(mutex_);
    const NodePtr file = mustFind(path);
    ASSERT_TRUE(file && file->kind == NodeKind::File) << path;
    file->bytes += bytes;
    touch(*file);
    settled(*file);
}

void MemoryDisk::addLink(const std::string& path, const std::string& target) {
    const Lock lock(mutex_);
    Result<Found> at = makeParents(path);
    ASSERT_TRUE(at.ok()) << at.err->message;
    ASSERT_FALSE(at.value.node) << path << " is there already";
    NodePtr link = newNode(NodeKind::Link, at.value.parent->device);
    // Kept as given, neither checked nor made absolute: it may dangle, and a relative one is
    // resolved at each lookup.
    link->bytes = target;
    attach(at.value.parent, at.value.name, link);
    settled(*link);
}

void MemoryDisk::addHardLink(const std::string& path, const std::string& existing) {
    const Lock lock(mutex_);
    const NodePtr file = mustFind(existing);
    ASSERT_TRUE(file && file->kind == NodeKind::File) << existing;
    Result<Found> at = makeParents(path);
    ASSERT_TRUE(at.ok()) << at.err->message;
    ASSERT_FALSE(at.value.node) << path << " is there already";
    // The file keeps its place for pathOf; only folders are found by it.
    Node* const home = file->parent;
    const std::string name = file->name;
    // attach overwrites parent and name with the new place, hence the copies taken before it and
    // put back after it.
    attach(at.value.parent, at.value.name, file);
    file->parent = home;
    file->name = name;
    settled(*file);
}

void MemoryDisk::addSpecial(const std::string& path) {
    const Lock lock(mutex_);
    Result<Found> at = makeParents(path);
    ASSERT_TRUE(at.ok()) << at.err->message;
    ASSERT_FALSE(at.value.node) << path << " is there already";
    NodePtr special = newNode(NodeKind::Special, at.value.parent->device);
    attach(at.value.parent, at.value.name, special);
    settled(*special);
}

// Takes away a whole tree on the test's behalf, without a log entry or a fault. Gives false for a
// path that is not there and for a root. Children are detached before their folder, so that a
// handle on a folder inside finds it empty and removed rather than still full.
bool MemoryDisk::remove(const std::string& path) {
    const Lock lock(mutex_);
    const Result<Found> at = lookup(path, false);
    if (!at.ok() || !at.value.node || !at.value.parent) return false;
    // A test takes mount points away too.
    std::vector<std::pair<Node*, std::string>> stack{{at.value.parent.get(), at.value.name}};
    while (!stack.empty()) {
        // Copies, because the push below may move the stack's storage and the pop destroys the
        // element.
        auto [folder, name] = stack.back();
        const NodePtr node = folder->entries.at(name);
        if (node->kind == NodeKind::Folder && !node->entries.empty()) {
            // Goes into the first child and returns to this entry until the folder is empty: for d
            // with x and y, x goes, then y, then d.
            stack.emplace_back(node.get(), node->entries.begin()->first);
            continue;
        }
        stack.pop_back();
        detach(*folder, name);
    }
    return true;
}

void MemoryDisk::rename(const std::string& from, const std::string& to) {
    const Lock lock(mutex_);
    // Both ends are looked up before anything moves, so that a failed check leaves the tree as it
    // was.
    const Result<Found> source = lookup(from, false);
    const Result<Found> target = lookup(to, false);
    ASSERT_TRUE(source.ok() && source.value.node && source.value.parent) << from;
    ASSERT_TRUE(target.ok() && target.value.parent) << to;
    // May replace a file, a link or an empty folder, much as the system's rename does.
    if (const NodePtr& there = target.value.node) {
        ASSERT_TRUE(there->kind != NodeKind::Folder || there->entries.empty()) << to;
    }
    const NodePtr node = source.value.node;
    detach(*source.value.parent, source.value.name);
    attach(target.value.parent, target.value.name, node);
    settled(*node);
    // detach marked the old folder as changed, and settled() covers just the new one.
    source.value.parent->flushed = true;
}

void MemoryDisk::setModificationTime(const std::string& path, int64_t mtimeNs) {
    const Lock lock(mutex_);
    const NodePtr node = mustFind(path);
    ASSERT_TRUE(node) << path;
    // The touch first, then the wanted mtime over it: ctime still shows a change when mtime is set
    // back, as on a real disk.
    touch(*node);
    node->mtimeNs = mtimeNs;
    node->flushed = true;
}

void MemoryDisk::mount(const std::string& path, DiskSpace space) {
    const Lock lock(mutex_);
    Result<Found> at = makeParents(path);
    ASSERT_TRUE(at.ok()) << at.err->message;
    ASSERT_TRUE(!at.value.node ||
                (at.value.node->kind == NodeKind::Folder && at.value.node->entries.empty()))
        << path << " cannot be a mount point";
    // A new top folder takes the place of the empty one, with a device number of its own, which
    // nodes later created beneath it take over. That its device differs from its parent's is what
    // makes it a mount point.
    NodePtr top = newNode(NodeKind::Folder, nextDevice_++);
    attach(at.value.parent, at.value.name, top);
    settled(*top);
    spaces_[top->device] = space;
}

void MemoryDisk::setSpace(const std::string& path, DiskSpace space) {
    const Lock lock(mutex_);
    const Result<NodePtr> node = existing(path, true, "stat");
    ASSERT_TRUE(node.ok()) << path;
    // Kept by device: the whole file system that holds the path gets the new figures, not just
    // this folder.
    spaces_[node.value->device] = space;
}

// Sets what heldForWriting() answers; reads and writes of the path go on as before.
void MemoryDisk::holdForWriting(const std::string& path, bool held) {
    const Lock lock(mutex_);
    if (held) {
        heldForWriting_.insert(normalized(path));
    } else {
        heldForWriting_.erase(normalized(path));
    }
}

// Makes lockForProcess report Busy, as if another process had the lock; no lock file is created
// for it.
void MemoryDisk::lockByOther(const std::string& path, bool locked) {
    const Lock lock(mutex_);
    if (locked) {
        lockedByOther_.insert(normalized(path));
    } else {
        lockedByOther_.erase(normalized(path));
    }
}

// --- What is there.

std::optional<NodeKind> MemoryDisk::kind(const std::string& path) const {
    const Lock lock(mutex_);
    const Result<Found> at = lookup(path, false);
    // A path that cannot be walked, through a file or a loop of links for instance, gives the same
    // answer as one that is not there.
    if (!at.ok() || !at.value.node) return std::nullopt;
    return at.value.node->kind;
}

// The test's own look at a file: it follows links and leaves no trace in the log of calls.
std::string MemoryDisk::read(const std::string& path) const {
    const Lock lock(mutex_);
    const Result<NodePtr> node = existing(path, true, "open");
    EXPECT_TRUE(node.ok() && node.value->kind == NodeKind::File) << "cannot read " << path;
    return node.ok() ? node.value->bytes : "";
}

// Sorted by NodeOrder, unlike the listing that readDirAt gives to the code under test.
std::vector<std::string> MemoryDisk::names(const std::string& path) const {
    const Lock lock(mutex_);
    const Result<NodePtr> node = existing(path, true, "open");
    EXPECT_TRUE(node.ok() && node.value->kind == NodeKind::Folder) << "no folder " << path;
    std::vector<std::string> out;
    if (node.ok()) {
        for (const auto& [name, child] : node.value->entries)
            out.push_back(name);
    }
    return out;
}

namespace {

// Calls visit(path, node) for the node and everything below it, links not
// followed, folders before what they hold.
template <typename NodeT, typename Visit>
void walk(NodeT& node, const std::string& path, const Visit& visit) {
    // The start has the path "", and deeper ones are joined with '/' on either host, so that
    // expected lists need no case for Windows. NodeT lets the same walk serve readers with const
    // nodes and flushWritten, which changes them.
    visit(path, node);
    for (const auto& [name, child] : node.entries)
        walk(*child, path.empty() ? name : path + "/" + name, visit);
}

}  // namespace

// A folder a with a file b in it gives "a/" and "a/b"; the start itself, whose path is empty, is
// left out.
std::vector<std::string> MemoryDisk::tree(const std::string& path) const {
    const Lock lock(mutex_);
    const NodePtr node = mustFind(path);
    std::vector<std::string> out;
    if (!node) return out;
    walk(*node, "", [&](const std::string& below, const Node& n) {
        if (!below.empty()) out.push_back(below + (n.kind == NodeKind::Folder ? "/" : ""));
    });
    std::sort(out.begin(), out.end());
    return out;
}

// Lists what was changed and not flushed since, with "." for the start. A folder appears when its
// names changed, even if the files in it were flushed.
std::vector<std::string> MemoryDisk::unflushed(const std::string& path) const {
    const Lock lock(mutex_);
    const NodePtr node = mustFind(path);
    std::vector<std::string> out;
    if (!node) return out;
    walk(*node, "", [&](const std::string& below, const Node& n) {
        if (!n.flushed) out.push_back(below.empty() ? "." : below);
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<DiskCall> MemoryDisk::calls() const {
    const Lock lock(mutex_);
    // A copy taken under the lock, so the test can go through it while other threads add calls.
    return calls_;
}

std::vector<FlushCall> MemoryDisk::flushes() const {
    const Lock lock(mutex_);
    return flushes_;
}

size_t MemoryDisk::openHandles() const {
    const Lock lock(mutex_);
    return handles_.size();
}

std::vector<std::string> MemoryDisk::refusedWrites() const {
    const Lock lock(mutex_);
    return refusedWrites_;
}

// --- Faults and hooks.

void MemoryDisk::failCall(CallMatch match, ErrorKind kind, std::string message) {
    const Lock lock(mutex_);
    // Brought to the form in which enter() compares, or the strings would not match. Without a
    // path the trigger counts calls of this op on any path.
    if (match.path) match.path = normalized(*match.path);
    // The count starts at 0 here, so nth runs from the moment the trigger is set and not from the
    // start of the log.
    triggers_.push_back({std::move(match), 0, makeError(std::move(message), kind), nullptr});
}

void MemoryDisk::beforeCall(CallMatch match, std::function<void()> action) {
    const Lock lock(mutex_);
    if (match.path) match.path = normalized(*match.path);
    triggers_.push_back({std::move(match), 0, std::nullopt, std::move(action)});
}

// The gate of the Disk calls: logs the call, counts it against the triggers, runs the hooks that
// are due and returns a fault that is due, on which the caller gives up. Hooks run before the
// caller looks anything up, so it sees the world as they leave it. They run under the lock, which
// is recursive so that a hook can call back into this disk.
Status MemoryDisk::enter(const char* op, const std::string& path, const std::string& to) {
    calls_.push_back({op, path, to});
    std::vector<std::function<void()>> actions;
    Status fault;
    const std::string subject = triggers_.empty() ? "" : normalized(path);
    for (Trigger& trigger : triggers_) {
        // Just the first path is compared; the target of a rename is logged but matches no
        // trigger.
        if (trigger.match.op != op || (trigger.match.path && *trigger.match.path != subject))
            continue;
        // A trigger fires for a single call: with nth 3, the counts 1 and 2 pass, 3 fires, and 4
        // onwards pass again.
        if (++trigger.seen != trigger.match.nth) continue;
        if (trigger.action) actions.push_back(trigger.action);
        // When several faults fall due at once the one set first wins, though all their triggers
        // have counted the call.
        if (trigger.fault && !fault) fault = trigger.fault;
    }
    // Run after the loop and from copies, since a hook may set a new trigger, which can move the
    // storage of `triggers_`.
    for (const std::function<void()>& action : actions)
        action();
    return fault;
}

std::string MemoryDisk::below(const DirHandle& dir, const std::string& name) {
    return joinPath(dir.path(), name);
}

// --- Handles.

DirHandle MemoryDisk::handleFor(const NodePtr& node, std::string path) {
    // Numbers are not used again, so that a closed handle is found out by heldNode instead of
    // reaching another folder.
    const intptr_t id = kFirstHandle + nextHandle_++;
    // This share in the node keeps a held folder alive after its removal.
    handles_[id] = node;
    return DirHandle(id, std::move(path), this);
}

void MemoryDisk::closeDir(intptr_t native) {
    const Lock lock(mutex_);
    handles_.erase(native);
}

// Goes from handle to node without a path, so a folder renamed since is still the right one. A
// handle that was closed, or is none of this disk's, gives an error.
Result<NodePtr> MemoryDisk::heldNode(const DirHandle& dir, const char* op) const {
    const auto it = handles_.find(dir.native());
    if (it == handles_.end()) return failure(op, dir.path(), "bad file descriptor");
    return it->second;
}

// --- Disk: by path.

Result<FileStamp> MemoryDisk::stampBy(const char* op, const std::string& path, bool follow) {
    const Lock lock(mutex_);
    if (Status err = enter(op, path)) return *err;
    const Result<NodePtr> node = existing(path, follow, follow ? "stat" : "lstat");
    if (!node.ok()) return *node.err;
    return stampOf(*node.value);
}

// stampBy enters the call, so it is logged and counted once; the second lookup fetches the node's
// kind, which a stamp does not carry.
Result<FileInfo> MemoryDisk::infoBy(const char* op, const std::string& path, bool follow) {
    const Result<FileStamp> stamp = stampBy(op, path, follow);
    if (!stamp.ok()) return *stamp.err;
    const Lock lock(mutex_);
    const Result<NodePtr> node = existing(path, follow, "stat");
    if (!node.ok()) return *node.err;
    return infoOf(*node.value);
}

Result<FileStamp> MemoryDisk::stampPath(const std::string& path) {
    return stampBy("stampPath", path, true);
}

Result<FileStamp> MemoryDisk::lstampPath(const std::string& path) {
    return stampBy("lstampPath", path, false);
}

Result<FileInfo> MemoryDisk::statPath(const std::string& path) {
    return infoBy("statPath", path, true);
}

Result<FileInfo> MemoryDisk::lstatPath(const std::string& path) {
    return infoBy("lstatPath", path, false);
}

bool MemoryDisk::heldForWriting(const std::string& path) {
    const Lock lock(mutex_);
    // There is no way to return an error here, so a fault set for this call reads as "not held".
    if (enter("heldForWriting", path)) return false;
    return heldForWriting_.count(normalized(path)) > 0;
}

Result<std::string> MemoryDisk::readFile(const std::string& path) {
    return readFileHead(path, std::string::npos);
}

Result<std::string> MemoryDisk::readFileHead(const std::string& path, size_t maxBytes) {
    const Lock lock(mutex_);
    // npos, which means no limit, also tells which of the two calls to log.
    if (Status err = enter(maxBytes == std::string::npos ? "readFile" : "readFileHead", path))
        return *err;
    const Result<NodePtr> node = existing(path, true, "open");
    if (!node.ok()) return *node.err;
    if (node.value->kind == NodeKind::Folder) return failure("read", path, "is a directory");
    // A named pipe would wait for a writer.
    if (node.value->kind != NodeKind::File) return failure("open", path, "no such device");
    // substr stops at the end by itself, so a limit beyond the file's size gives the whole file.
    return node.value->bytes.substr(0, maxBytes);
}

Status MemoryDisk::replaceAt(const NodePtr& folder, const std::string& name,
                             const std::string& shown, std::string_view data, bool flushToDisk) {
    const auto it = folder->entries.find(name);
    if (it != folder->entries.end() && it->second->kind == NodeKind::Folder) {
        return failure("rename", shown, "is a directory");
    }
    // Neither parent nor root name: the folder was removed while a handle held it, and a file made
    // in it could be reached by no path.
    if (!folder->parent && folder->rootName.empty()) return notFound("open", shown);
    // A fresh file takes the old one's place, a link's included.
    NodePtr file = newNode(NodeKind::File, folder->device);
    file->bytes = data;
    // Set after newNode, which marks the file unflushed. attach then marks the folder as changed,
    // so even with flushToDisk the folder itself still counts as unflushed.
    file->flushed = flushToDisk;
    attach(folder, name, file);
    return std::nullopt;
}

// A missing file counts as removed, so that a repeated clean-up succeeds. A link goes itself and
// leaves its target alone.
Status MemoryDisk::removeFileIn(const NodePtr& folder, const std::string& name,
                                const std::string& shown) {
    const auto it = folder->entries.find(name);
    if (it == folder->entries.end()) return std::nullopt;
    if (it->second->kind == NodeKind::Folder) return failure("unlink", shown, "is a directory");
    detach(*folder, name);
    return std::nullopt;
}

Status MemoryDisk::makeDirs(const std::string& path) {
    const Lock lock(mutex_);
    if (Status err = enter("makeDirs", path)) return err;
    Result<Found> at = makeParents(path);
    if (!at.ok()) return at.err;
    // makeParents does not follow the last element, so it is looked up once more: a link to a
    // folder is accepted, and for a dangling link the folder is made at its target.
    const Result<Found> last = lookup(path, true);
    if (!last.ok()) return last.err;
    if (!last.value.node) {
        attach(last.value.parent, last.value.name,
               newNode(NodeKind::Folder, last.value.parent->device));
        return std::nullopt;
    }
    if (last.value.node->kind != NodeKind::Folder) return taken("mkdir", path);
    return std::nullopt;
}

// Does the work of the renames through handles. The checks come before the first change, so a
// refused move leaves both folders and their stamps as they were. With `replaceFile`, folders are
// refused as the source but a file in the way is replaced; without it, folders may move but an
// occupied name is refused.
Status MemoryDisk::moveEntry(const NodePtr& fromDir, const std::string& from, const NodePtr& toDir,
                             const std::string& to, const std::string& shown, bool replaceFile) {
    const auto source = fromDir->entries.find(from);
    if (source == fromDir->entries.end()) return notFound("rename", shown);
    const NodePtr node = source->second;
    if (replaceFile && node->kind == NodeKind::Folder) {
        return failure("rename", shown, "is a directory");
    }
    if (toDir->kind != NodeKind::Folder || (!toDir->parent && toDir->rootName.empty())) {
        return notFound("rename", shown);
    }
    if (fromDir->device != toDir->device) {
        return failure("rename", shown, "invalid cross-device link");
    }
    // A folder moved into itself would form a ring cut off from the root: /a cannot become /a/b/c,
    // as climbing from b reaches a.
    if (isBeneath(toDir.get(), node.get())) return failure("rename", shown, "invalid argument");
    if (const auto there = toDir->entries.find(to); there != toDir->entries.end()) {
        // A name renamed onto itself stays as it is; only Linux's rename
        // that never replaces finds the name taken all the same, and so it
        // does a second name of the same file.
        const bool itself = fromDir == toDir && from == to;
        if (itself && windowsPaths()) return std::nullopt;
        if (!replaceFile) return taken("rename", shown);
        // Two names of one file: as POSIX has it, the rename succeeds and both names stay.
        if (there->second == node) return std::nullopt;
        if (there->second->kind == NodeKind::Folder) {
            return failure("rename", shown, "is a directory");
        }
    }
    // `node` holds a share of its own, without which detach could destroy what attach is to place.
    detach(*fromDir, from);
    attach(toDir, to, node);
    return std::nullopt;
}

Result<DiskSpace> MemoryDisk::diskSpace(const std::string& path) {
    const Lock lock(mutex_);
    if (Status err = enter("diskSpace", path)) return *err;
    const Result<NodePtr> node = existing(path, true, "statvfs");
    if (!node.ok()) return *node.err;
    const auto space = spaces_.find(node.value->device);
    return space == spaces_.end() ? kDefaultSpace : space->second;
}

Status MemoryDisk::lockForProcess(const std::string& path) {
    const Lock lock(mutex_);
    if (Status err = enter("lockForProcess", path)) return err;
    const std::string key = normalized(path);
    // Locks go by path and not by node, so a lock file deleted and made again stays locked. A
    // second call for a path this disk has locked is Busy as well.
    if (lockedByOther_.count(key) || lockedByUs_.count(key)) {
        return failure("flock", path, "resource temporarily unavailable", ErrorKind::Busy);
    }
    const Result<Found> at = lookup(path, false);
    if (!at.ok()) return at.err;
    if (!at.value.parent) return failure("open", path, "is a directory");
    if (!at.value.node) {
        // A missing lock file is made, and empty; one already there keeps its bytes and stamps.
        attach(at.value.parent, at.value.name, newNode(NodeKind::File, at.value.parent->device));
    } else if (at.value.node->kind != NodeKind::File) {
        return failure("open", path, "too many levels of symbolic links");
    }
    // Noted last, so that a call that failed above leaves no lock behind.
    lockedByUs_.insert(key);
    return std::nullopt;
}

// --- Disk: through held folders.

Result<DirHandle> MemoryDisk::openDir(const std::string& path) {
    const Lock lock(mutex_);
    if (Status err = enter("openDir", path)) return *err;
    // Links on the way are followed. One at the end gives Exists and not NotFound, so that a
    // caller can tell "something else is there" from "nothing is there"; a trailing separator asks
    // for the folder behind the link.
    const Result<Found> at = lookup(path, false);
    if (!at.ok()) return *at.err;
    if (!at.value.node) return notFound("open", path);
    if (at.value.node->kind == NodeKind::Link) {
        return failure("open", path, "too many levels of symbolic links", ErrorKind::Exists);
    }
    if (at.value.node->kind != NodeKind::Folder) {
        return failure("open", path, "not a directory", ErrorKind::Exists);
    }
    return handleFor(at.value.node, path);
}

// One step down from a held folder. It does not enter the call, as its callers have done so, and
// openDirBelow repeats it within a single logged call. It looks in the held node's own entries, so
// what now lies at the parent's path does not matter, and the child must be a real folder and no
// link.
Result<DirHandle> MemoryDisk::openChild(const DirHandle& parent, const std::string& name,
                                        bool crossMounts, const char* op) {
    const std::string shown = below(parent, name);
    if (Status err = checkName("open", shown, name)) return *err;
    const Result<NodePtr> folder = heldNode(parent, op);
    if (!folder.ok()) return *folder.err;
    const auto it = folder.value->entries.find(name);
    if (it == folder.value->entries.end()) return notFound("open", shown);
    const NodePtr& child = it->second;
    if (child->kind == NodeKind::Link) {
        return failure("open", shown, "too many levels of symbolic links", ErrorKind::Exists);
    }
    if (child->kind != NodeKind::Folder) {
        return failure("open", shown, "not a directory", ErrorKind::Exists);
    }
    // A mount point shows by its device; refusing it keeps a walk through openDirAt on one file
    // system.
    if (!crossMounts && child->device != folder.value->device) {
        return failure("open", shown, "invalid cross-device link", ErrorKind::Exists);
    }
    return handleFor(child, shown);
}

Result<DirHandle> MemoryDisk::openDirAt(const DirHandle& parent, const std::string& name) {
    const Lock lock(mutex_);
    if (Status err = enter("openDirAt", below(parent, name))) return *err;
    return openChild(parent, name, false, "openat");
}

Result<DirHandle> MemoryDisk::openDirAcross(const DirHandle& parent, const std::string& name) {
    const Lock lock(mutex_);
    if (Status err = enter("openDirAcross", below(parent, name))) return *err;
    return openChild(parent, name, true, "openat");
}

Result<DirHandle> MemoryDisk::openDirBelow(const DirHandle& root, const std::string& path) {
    const Lock lock(mutex_);
    if (Status err = enter("openDirBelow", path)) return *err;
    const Result<NodePtr> top = heldNode(root, "open");
    if (!top.ok()) return *top.err;
    const Split from = splitPath(root.path());
    const Split to = splitPath(path);
    // Whole elements are compared as spelt, so "/ab" is not beneath "/a"; a path equal to the
    // root's is. The size check comes first, as std::equal reads as many elements of `to` as
    // `from` has.
    const bool inside = from.root == to.root && from.elements.size() <= to.elements.size() &&
                        std::equal(from.elements.begin(), from.elements.end(), to.elements.begin());
    if (!inside) return makeError(path + ": 不在 " + root.path() + " 之下", ErrorKind::Refused);
    // Begins at the held node with a handle of its own, which leaves the given root open, and
    // opens one element at a time: from "/a" to "/a/b/c" that is b, then c. Links are refused at
    // each step and mount points crossed; the first error ends the loop and is returned.
    Result<DirHandle> at = handleFor(top.value, root.path());
    for (size_t i = from.elements.size(); at.ok() && i < to.elements.size(); ++i)
        at = openChild(at.value, to.elements[i], true, "openat");
    // The steps built their path from the root's spelling; the handle is to show the path that was
    // asked for.
    if (at.ok()) at.value.renamedTo(path);
    return at;
}

Result<DirHandle> MemoryDisk::createDirAt(const DirHandle& parent, const std::string& name) {
    const Lock lock(mutex_);
    const std::string shown = below(parent, name);
    if (Status err = enter("createDirAt", shown)) return *err;
    if (Status err = checkName("mkdir", shown, name)) return *err;
    const Result<NodePtr> folder = heldNode(parent, "mkdirat");
    if (!folder.ok()) return *folder.err;
    // A folder removed while held takes no new names.
    if (!folder.value->parent && folder.value->rootName.empty()) return notFound("mkdir", shown);
    // An entry of whatever kind takes the name, a dangling link included.
    if (folder.value->entries.count(name)) return taken("mkdir", shown);
    NodePtr made = newNode(NodeKind::Folder, folder.value->device);
    attach(folder.value, name, made);
    return handleFor(made, shown);
}

Result<FileStamp> MemoryDisk::stampDir(const DirHandle& dir) {
    const Lock lock(mutex_);
    if (Status err = enter("stampDir", dir.path())) return *err;
    // Asks the node behind the handle, so there is an answer even after the folder was renamed or
    // removed.
    const Result<NodePtr> node = heldNode(dir, "statx");
    if (!node.ok()) return *node.err;
    return stampOf(*node.value);
}

// Enters the call under the name of the public method and finds the entry for it; a link is
// returned as itself.
Result<NodePtr> MemoryDisk::entryAt(const char* op, const DirHandle& dir, const std::string& name) {
    const std::string shown = below(dir, name);
    if (Status err = enter(op, shown)) return *err;
    if (Status err = checkName("lstat", shown, name)) return *err;
    const Result<NodePtr> folder = heldNode(dir, "lstat");
    if (!folder.ok()) return *folder.err;
    const auto it = folder.value->entries.find(name);
    if (it == folder.value->entries.end()) return notFound("lstat", shown);
    return it->second;
}

Result<FileStamp> MemoryDisk::lstampAt(const DirHandle& dir, const std::string& name) {
    const Lock lock(mutex_);
    const Result<NodePtr> node = entryAt("lstampAt", dir, name);
    if (!node.ok()) return *node.err;
    return stampOf(*node.value);
}

Result<FileInfo> MemoryDisk::lstatAt(const DirHandle& dir, const std::string& name) {
    const Lock lock(mutex_);
    const Result<NodePtr> node = entryAt("lstatAt", dir, name);
    if (!node.ok()) return *node.err;
    return infoOf(*node.value);
}

Status MemoryDisk::readDirAt(const DirHandle& dir, std::vector<DirEntry>& entries) {
    const Lock lock(mutex_);
    if (Status err = enter("readDirAt", dir.path())) return err;
    const Result<NodePtr> folder = heldNode(dir, "open");
    if (!folder.ok()) return folder.err;
    // New entries go behind those the caller already has, so only the part from here on is put in
    // order.
    const size_t first = entries.size();
    for (const auto& [name, child] : folder.value->entries)
        entries.push_back({name, child->kind == NodeKind::Folder});
    // A real folder lists its names in an order of its own, neither sorted
    // nor as they were made; so does this one, the same every run, so that
    // code which takes the listing's order for one shows here.
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
              [](const DirEntry& a, const DirEntry& b) {
                  const uint64_t ha = scrambled(a.name);
                  const uint64_t hb = scrambled(b.name);
                  // The name settles equal hashes, so that the order does not depend on how
                  // std::sort treats ties.
                  return ha != hb ? ha < hb : a.name < b.name;
              });
    return std::nullopt;
}

// Logs both paths under the name of the public call. Names are checked before handles, and the
// source before the target, so the first problem in that order is the one reported.
Status MemoryDisk::renameAt(const char* op, const DirHandle& fromDir, const std::string& from,
                            const DirHandle& toDir, const std::string& to, bool replace) {
    const Lock lock(mutex_);
    const std::string shown = below(fromDir, from);
    if (Status err = enter(op, shown, below(toDir, to))) return err;
    if (Status err = checkName("rename", shown, from)) return err;
    if (Status err = checkName("rename", below(toDir, to), to)) return err;
    const Result<NodePtr> source = heldNode(fromDir, "renameat");
    const Result<NodePtr> target = heldNode(toDir, "renameat");
    if (!source.ok()) return source.err;
    if (!target.ok()) return target.err;
    return moveEntry(source.value, from, target.value, to, shown, replace);
}

Status MemoryDisk::renameNoReplaceAt(const DirHandle& fromDir, const std::string& from,
                                     const DirHandle& toDir, const std::string& to) {
    return renameAt("renameNoReplaceAt", fromDir, from, toDir, to, false);
}

Status MemoryDisk::renameReplaceAt(const DirHandle& fromDir, const std::string& from,
                                   const DirHandle& toDir, const std::string& to) {
    return renameAt("renameReplaceAt", fromDir, from, toDir, to, true);
}

// Tells whether the name still leads to the very folder held, by node and not by path: a folder
// deleted and made anew under the same name gives false. So does a fault or a closed handle.
bool MemoryDisk::holdsAt(const DirHandle& parent, const std::string& name, const DirHandle& dir) {
    const Lock lock(mutex_);
    if (enter("holdsAt", below(parent, name))) return false;
    const Result<NodePtr> folder = heldNode(parent, "statx");
    const Result<NodePtr> held = heldNode(dir, "statx");
    if (!folder.ok() || !held.ok()) return false;
    const auto it = folder.value->entries.find(name);
    return it != folder.value->entries.end() && it->second == held.value;
}

Status MemoryDisk::renameHeldDir(DirHandle& dir, const DirHandle& parent, const std::string& name,
                                 const DirHandle& toDir, const std::string& to) {
    const Lock lock(mutex_);
    const std::string shown = below(parent, name);
    if (Status err = enter("renameHeldDir", shown, below(toDir, to))) return err;
    const Result<NodePtr> folder = heldNode(parent, "renameat2");
    const Result<NodePtr> held = heldNode(dir, "renameat2");
    const Result<NodePtr> target = heldNode(toDir, "renameat2");
    if (!folder.ok()) return folder.err;
    if (!held.ok()) return held.err;
    if (!target.ok()) return target.err;
    const auto it = folder.value->entries.find(name);
    // The name may lead to another folder by now, and moving that one would take away something
    // the handle does not stand for.
    if (it == folder.value->entries.end() || it->second != held.value) {
        return makeError(shown + ": 已不是 Wexlo 创建的目录");
    }
    if (Status err = moveEntry(folder.value, name, target.value, to, shown, false)) return err;
    // After the move, so that on failure the handle still shows where the folder is.
    dir.renamedTo(below(toDir, to));
    return std::nullopt;
}

// Removes children before their folder and stops at the first error; what went before it stays
// gone. A missing name counts as done, and a link is removed without following it.
Status MemoryDisk::removeTree(const NodePtr& folder, const std::string& name,
                              const std::string& shown) {
    const auto it = folder->entries.find(name);
    if (it == folder->entries.end()) return std::nullopt;
    const NodePtr node = it->second;
    if (node->kind == NodeKind::Folder) {
        // Never into another file system: its mount point stays.
        if (node->device != folder->device) {
            return failure("rmdir", shown, "invalid cross-device link");
        }
        // Names are copied first, as each removal erases from the map that would be walked.
        std::vector<std::string> children;
        for (const auto& [child, ignored] : node->entries)
            children.push_back(child);
        for (const std::string& child : children) {
            if (Status err = removeTree(node, child, joinPath(shown, child))) return err;
        }
    }
    detach(*folder, name);
    return std::nullopt;
}

Status MemoryDisk::replaceFileAt(const DirHandle& dir, const std::string& name,
                                 std::string_view data, bool flushToDisk) {
    const Lock lock(mutex_);
    const std::string shown = below(dir, name);
    if (Status err = enter("replaceFileAt", shown)) return err;
    if (Status err = checkName("open", shown, name)) return err;
    const Result<NodePtr> folder = heldNode(dir, "openat");
    if (!folder.ok()) return folder.err;
    return replaceAt(folder.value, name, shown, data, flushToDisk);
}

Status MemoryDisk::removeFileAt(const DirHandle& dir, const std::string& name) {
    const Lock lock(mutex_);
    const std::string shown = below(dir, name);
    if (Status err = enter("removeFileAt", shown)) return err;
    if (Status err = checkName("unlink", shown, name)) return err;
    const Result<NodePtr> folder = heldNode(dir, "unlinkat");
    if (!folder.ok()) return folder.err;
    return removeFileIn(folder.value, name, shown);
}

Status MemoryDisk::removeAllAt(const DirHandle& parent, const std::string& name) {
    const Lock lock(mutex_);
    const std::string shown = below(parent, name);
    if (Status err = enter("removeAllAt", shown)) return err;
    if (Status err = checkName("removeall", shown, name)) return err;
    const Result<NodePtr> folder = heldNode(parent, "unlinkat");
    if (!folder.ok()) return folder.err;
    return removeTree(folder.value, name, shown);
}

// Empties the folder behind the handle, wherever it is now, and looks at the name only after that.
// If a child cannot be removed, such as a mount point, the folder keeps its name and whatever is
// left in it.
Status MemoryDisk::removeHeldDir(const DirHandle& parent, const std::string& name, DirHandle dir) {
    const Lock lock(mutex_);
    const std::string shown = below(parent, name);
    if (Status err = enter("removeHeldDir", shown)) return err;
    if (Status err = checkName("rmdir", shown, name)) return err;
    const Result<NodePtr> folder = heldNode(parent, "unlinkat");
    const Result<NodePtr> held = heldNode(dir, "unlinkat");
    if (!folder.ok()) return folder.err;
    if (!held.ok()) return held.err;
    std::vector<std::string> children;
    for (const auto& [child, ignored] : held.value->entries)
        children.push_back(child);
    for (const std::string& child : children) {
        if (Status err = removeTree(held.value, child, joinPath(dir.path(), child))) return err;
    }
    // Only the held folder's own name goes; another folder put there stays.
    const auto it = folder.value->entries.find(name);
    if (it != folder.value->entries.end() && it->second == held.value) detach(*folder.value, name);
    return std::nullopt;
}

Status MemoryDisk::flushFileAt(const DirHandle& dir, const std::string& name) {
    const Lock lock(mutex_);
    const std::string shown = below(dir, name);
    if (Status err = enter("flushFileAt", shown)) return err;
    const Result<NodePtr> folder = heldNode(dir, "openat");
    if (!folder.ok()) return folder.err;
    const auto it = folder.value->entries.find(name);
    // A file gone by now has nothing to flush and is no error.
    if (it == folder.value->entries.end()) return std::nullopt;
    it->second->flushed = true;
    // The folder too, since it keeps the file's name; otherwise unflushed() would go on listing
    // it.
    folder.value->flushed = true;
    return std::nullopt;
}

Status MemoryDisk::flushWritten(const std::vector<std::string>& paths,
                                const std::vector<const DirHandle*>& held, FlushReport* report) {
    const Lock lock(mutex_);
    FlushCall call{paths, {}};
    for (const DirHandle* dir : held)
        call.held.push_back(dir->path());
    // Recorded before enter(), so that a flush made to fail still shows in flushes().
    flushes_.push_back(call);
    if (Status err = enter("flushWritten", paths.empty() ? "" : paths.front())) return err;
    FlushReport done;
    // Links and specials count as files. A folder with two files adds one to folders and two to
    // files, and a node reached from two of the given places counts twice.
    const auto flush = [&](const std::string&, Node& node) {
        node.flushed = true;
        ++(node.kind == NodeKind::Folder ? done.folders : done.files);
    };
    for (const std::string& path : paths) {
        const Result<Found> at = lookup(path, false);
        // Something removed since it was written needs no flush, whereas a handle that cannot be
        // resolved below is an error.
        if (!at.ok() || !at.value.node) continue;
        walk(*at.value.node, "", flush);
        // A file's folder with it, for its name.
        if (at.value.parent) at.value.parent->flushed = true;
    }
    for (const DirHandle* dir : held) {
        const Result<NodePtr> node = heldNode(*dir, "fsync");
        if (!node.ok()) return node.err;
        walk(*node.value, "", flush);
    }
    // Filled in only when everything went through; marks set before an error stay set.
    if (report) *report = done;
    return std::nullopt;
}

// --- For programs.

std::shared_ptr<MemoryDisk::Writer> MemoryDisk::writerFor(const std::string& path,
                                                          const DirHandle* held) {
    const Lock lock(mutex_);
    // A handle gives leave for the folder it holds, a path for the folder it names. With neither,
    // or with a path that is missing, a file or a link, `allowed` stays null and the program can
    // write nowhere.
    auto writer = std::make_shared<Writer>();
    if (held) {
        const Result<NodePtr> node = heldNode(*held, "landlock");
        if (node.ok()) writer->allowed = node.value;
    } else if (!path.empty()) {
        const Result<Found> at = lookup(path, false);
        if (at.ok() && at.value.node && at.value.node->kind == NodeKind::Folder)
            writer->allowed = at.value.node;
    }
    return writer;
}

// Plays a program's own mkdir -p, which is neither logged nor open to faults. Folders already
// there are passed wherever they lie, and leave is needed just for what has to be made: with /out
// allowed and present, /out/a/b makes a and b, while a missing /tmp is refused and noted.
Status MemoryDisk::programMakeDirs(const Writer& writer, const std::string& path) {
    const Lock lock(mutex_);
    const Split split = splitPath(path);
    std::string sofar = split.root;
    for (const std::string& element : split.elements) {
        sofar = joinPath(sofar, element);
        const Result<Found> at = lookup(sofar, true);
        if (!at.ok()) return at.err;
        if (at.value.node) {
            if (at.value.node->kind != NodeKind::Folder) return taken("mkdir", sofar);
            continue;
        }
        // Asked of the parent found after links were followed, so that a link inside the allowed
        // folder does not open a way out of it.
        if (!writer.allowed || !isBeneath(at.value.parent.get(), writer.allowed.get())) {
            refusedWrites_.push_back(sofar);
            return failure("mkdir", sofar, "permission denied");
        }
        attach(at.value.parent, at.value.name, newNode(NodeKind::Folder, at.value.parent->device));
    }
    return std::nullopt;
}

Status MemoryDisk::programWriteFile(const Writer& writer, const std::string& path,
                                    std::string_view bytes, bool replace,
                                    std::optional<uint64_t> maxBytes) {
    const Lock lock(mutex_);
    // A link at the end is followed, so the file is written, or made, at its target.
    const Result<Found> at = lookup(path, true);
    if (!at.ok()) return at.err;
    if (!at.value.parent) return failure("open", path, "is a directory");
    // Comes before the questions about the file, so that an attempt outside is noted even where
    // the file exists already.
    if (!writer.allowed || !isBeneath(at.value.parent.get(), writer.allowed.get())) {
        refusedWrites_.push_back(path);
        return failure("open", path, "permission denied");
    }
    NodePtr file = at.value.node;
    if (file && !replace) return taken("open", path);
    if (file && file->kind != NodeKind::File) return failure("open", path, "is a directory");
    if (!file) {
        file = newNode(NodeKind::File, at.value.parent->device);
        attach(at.value.parent, at.value.name, file);
    }
    const bool tooLarge = maxBytes && bytes.size() > *maxBytes;
    // Acts like a file size limit met half-way: of 10 bytes with a limit of 4, the first 4 are
    // left in the file and the call fails below.
    file->bytes = bytes.substr(0, tooLarge ? *maxBytes : bytes.size());
    touch(*file);
    if (tooLarge) return failure("write", path, "file too large", ErrorKind::TooLarge);
    return std::nullopt;
}

Status MemoryDisk::programMakeLink(const Writer& writer, const std::string& path,
                                   const std::string& target) {
    const Lock lock(mutex_);
    const Result<Found> at = lookup(path, false);
    if (!at.ok()) return at.err;
    if (!at.value.parent) return taken("symlink", path);
    if (!writer.allowed || !isBeneath(at.value.parent.get(), writer.allowed.get())) {
        refusedWrites_.push_back(path);
        return failure("symlink", path, "permission denied");
    }
    if (at.value.node) return taken("symlink", path);
    NodePtr link = newNode(NodeKind::Link, at.value.parent->device);
    // The target is not checked, so a link may lead out of the allowed folder; a later write
    // through it is judged by where it leads.
    link->bytes = target;
    attach(at.value.parent, at.value.name, link);
    return std::nullopt;
}

}  // namespace wexlo::support
