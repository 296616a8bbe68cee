#include "pass/walk.h"

#include <algorithm>

#include "core/text.h"
#include "intake/work_folders.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

namespace {

bool hasArchiveType(std::string_view path, const std::vector<std::string>& types) {
    const std::string ext = toLower(extension(path));
    return std::find(types.begin(), types.end(), ext) != types.end();
}

// One directory on the way down: its sorted entries, the next one to visit,
// the length of its own path, and the folder itself, held (none for the
// scan folder, which the caller holds).
struct Level {
    std::vector<DirEntry> entries;
    size_t next = 0;
    size_t length = 0;
    DirHandle dir;
};

// Visits the entries of the held scan folder `root`, whose clean path is
// `path`, walking into subdirectories as they come; every entry's path is
// built in `path`. Each folder is opened in the one above it, never by its
// path: a folder swapped for a link after its parent was listed is not
// walked through. The levels are kept on the heap: on Windows a path reaches
// 32,767 characters, and a tree that deep must not overflow the thread's
// stack.
void visitEntries(Disk& disk, std::string path, const DirHandle& root,
                  std::vector<DirEntry> entries, const std::vector<std::string>& types,
                  std::vector<std::string>& found, std::vector<std::string>* workFolders) {
    // Joined with "." a name stays as it is.
    if (path == ".") path.clear();
    std::vector<Level> levels;
    levels.push_back({std::move(entries), 0, path.size(), {}});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        path.resize(level.length);
        if (level.length > 0 && path.back() != kPathSeparator) path += kPathSeparator;
        const DirEntry& entry = level.entries[level.next++];
        path += entry.name;
        if (entry.isDir) {
            // A folder being filled by an extraction, or kept after a crash.
            if (isWorkFolderName(entry.name)) {
                if (workFolders) workFolders->push_back(path);
                continue;
            }
            // One folder that cannot be read (another user's, or removed
            // meanwhile) must not keep every archive beside it waiting.
            Result<DirHandle> child =
                disk.openDirAcross(level.dir.isOpen() ? level.dir : root, entry.name);
            std::vector<DirEntry> children;
            const Status unreadable =
                child.ok() ? readDirSortedAt(disk, child.value, children) : child.err;
            if (unreadable) {
                logf("警告: 无法读取目录 %s: %v", {path, *unreadable});
                continue;
            }
            const size_t length = path.size();
            levels.push_back({std::move(children), 0, length, std::move(child.value)});
        } else if (hasArchiveType(path, types)) {
            found.push_back(path);
        }
    }
}

}  // namespace

Result<std::vector<std::string>> scanArchives(Disk& disk, const std::string& dir,
                                              const std::vector<std::string>& types,
                                              std::vector<std::string>* workFolders,
                                              DirHandle* held) {
    const Result<FileInfo> target = disk.statPath(dir);
    if (!target.ok()) {
        if (target.err->kind != ErrorKind::NotFound) return *target.err;
        logf("扫描目录不存在: %s", {dir});
        return {};
    }
    // The scan directory itself is looked at without following links: a link
    // is tested like a file and never walked.
    const Result<FileInfo> self = disk.lstatPath(dir);
    if (!self.ok()) return *self.err;
    if (!self.value.isDir) {
        if (hasArchiveType(dir, types)) return std::vector<std::string>{dir};
        return {};
    }
    // Opened as written, listed through the handle; the paths below it are
    // joined to its clean form.
    Result<DirHandle> root = disk.openDir(dir);
    if (!root.ok()) return *root.err;
    std::vector<DirEntry> entries;
    if (Status err = readDirSortedAt(disk, root.value, entries)) return *err;
    std::vector<std::string> found;
    visitEntries(disk, cleanPath(dir), root.value, std::move(entries), types, found, workFolders);
    if (held) *held = std::move(root.value);
    return found;
}

}  // namespace wexlo
