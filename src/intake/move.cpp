/*
 * Puts a finished extraction in place with renames, merging folders where a name is already taken.
 * Each entry point builds one Mover, asks whether the destination is the own folder, runs the move
 * and turns what was gathered into a MoveOutcome. Control recurses: a rename that finds its name
 * taken leads to a look at what is there, then perhaps to a merge, which moves the entries below
 * in the same way. The first error and the blocked folders are shared by the whole recursion, so
 * one bad entry does not stop its siblings.
 */
#include "intake/move.h"

#include <algorithm>
#include <vector>

#include "config/config.h"
#include "intake/pending.h"
#include "platform/path.h"

namespace wexlo {

namespace {

bool isRealDir(const FileInfo& info) {
    return info.isDir && !info.isLink;
}

bool isPlainFile(const FileInfo& info) {
    return !info.isDir && !info.isLink && !info.isSpecial;
}

// Size and time are left out, so a file written to since it was stamped still matches.
bool sameFile(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.fileId == b.fileId;
}

// Folds ASCII letters alone; the bytes of a multibyte UTF-8 character pass through unchanged.
std::string folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// State of one top-level move. The rules are held by reference and must outlive it; err_ and
// blocked_ gather results from every depth.
class Mover {
  public:
    Mover(Disk& disk, const MoveRules& rules) : disk_(disk), rules_(rules) {}

    // True when `to` in `toDir` holds the entry afterwards. `held`, when
    // given, is the entry itself, held open: renamed through its handle and
    // merged from it.
    bool move(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
              const std::string& to, bool intoOwnFolder, DirHandle* held = nullptr) {
        // Refused without an error: the entry stays in its source folder and its siblings go on.
        if (intoOwnFolder && isOwnFileName(to)) return false;
        // A name freed between the failed rename and the look is tried again.
        for (int tries = 0; tries < 3; ++tries) {
            // The rename comes before any look at the destination: a look first would leave a gap
            // in which another process could take the name.
            Status err = held ? disk_.renameHeldDir(*held, fromDir, from, toDir, to)
                              : disk_.renameNoReplaceAt(fromDir, from, toDir, to);
            if (!err) return true;
            if (err->kind != ErrorKind::Exists) return failed(err);
            const Result<FileInfo> there = disk_.lstatAt(toDir, to);
            if (there.ok()) return moveOnto(fromDir, from, toDir, to, there.value, held);
            if (there.err->kind != ErrorKind::NotFound) return failed(there.err);
        }
        return false;
    }

    // The results of the single moves are dropped here because err_ and blocked_ already hold what
    // matters. A folder that cannot be listed counts as a failure too.
    void moveEntries(const DirHandle& from, const DirHandle& to) {
        std::vector<DirEntry> entries;
        if (Status err = readDirSortedAt(disk_, from, entries)) {
            failed(err);
            return;
        }
        // Asked again for each folder merged into, since a merge that starts higher up can reach
        // the own folder on its way down.
        const bool intoOwnFolder = isOwnFolder(to);
        for (const DirEntry& entry : entries)
            move(from, entry.name, to, entry.name, intoOwnFolder);
    }

    bool isOwnFolder(const DirHandle& dir) const {
        if (!rules_.ownFolder) return false;
        const Result<FileStamp> stamp = disk_.stampDir(dir);
        return stamp.ok() && sameFile(stamp.value, *rules_.ownFolder);
    }

    MoveOutcome outcome(bool placed) const { return {placed, err_, blocked_}; }

  private:
    // Keeps the first error and drops later ones; returning false lets a caller record and give up
    // in one statement.
    bool failed(const Status& err) {
        if (!err_) err_ = err;
        return false;
    }

    // `to` is taken by `there`.
    bool moveOnto(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                  const std::string& to, const FileInfo& there, const DirHandle* held) {
        if (held) return isRealDir(there) && merge(*held, toDir, to);
        const Result<FileInfo> here = disk_.lstatAt(fromDir, from);
        if (!here.ok()) return failed(here.err);
        if (isRealDir(here.value)) {
            // Opened before the destination is judged, because blocked() needs the handle to count
            // what stays behind.
            Result<DirHandle> source = disk_.openDirAt(fromDir, from);
            if (!source.ok()) return failed(source.err);
            if (!isRealDir(there)) return blocked(source.value, toDir, to);
            return merge(source.value, toDir, to);
        }
        // Both sides must be plain files, so a link or special file is neither replaced nor used
        // as a replacement. The archive test comes last as it costs another disk call.
        if (!rules_.overwrite || !isPlainFile(here.value) || !isPlainFile(there) ||
            isArchive(toDir, to)) {
            return false;
        }
        if (Status err = disk_.renameReplaceAt(fromDir, from, toDir, to)) return failed(err);
        return true;
    }

    // Both are folders: the destination is opened as it is now, never
    // through a link or into a file system mounted there, and stays the one
    // merged into whatever is renamed meanwhile.
    bool merge(const DirHandle& source, const DirHandle& toDir, const std::string& to) {
        Result<DirHandle> dest = disk_.openDirAt(toDir, to);
        if (!dest.ok()) {
            // Exists here means that something other than a folder that may be entered holds the
            // name, which is a blocked folder and not an error.
            return dest.err->kind == ErrorKind::Exists ? blocked(source, toDir, to)
                                                       : failed(dest.err);
        }
        moveEntries(source, dest.value);
        // True even if entries below failed or stayed out: the folder itself is merged. Callers
        // that need full success must check err as well, as settleRecord does.
        return true;
    }

    // The folder `source` stays out of `to` in `toDir`, which holds
    // something else: a link, a file, or a file system mounted there.
    bool blocked(const DirHandle& source, const DirHandle& toDir, const std::string& to) {
        const Result<FileInfo> there = disk_.lstatAt(toDir, to);
        const bool link = there.ok() && there.value.isLink;
        // A real folder that could not be entered is reported as a mount point; whatever is
        // neither that nor a link is called a file.
        const bool mount = there.ok() && isRealDir(there.value);
        const char* what = link ? "链接" : mount ? "另一个文件系统的挂载点" : "文件";
        const Result<FileStamp> stamp = disk_.lstampAt(toDir, to);
        blocked_.push_back({joinPath(toDir.path(), to), what,
                            stamp.ok() ? stamp.value : FileStamp{}, entriesIn(source)});
        return false;
    }

    // The held folder and everything below it, links not followed.
    size_t entriesIn(const DirHandle& folder) const {
        // Starts at one for the folder itself. With two files and a subfolder holding one file,
        // the result is 1 + 2 + (1 + 1) = 5. A subfolder that cannot be opened adds one.
        size_t count = 1;
        std::vector<DirEntry> entries;
        if (disk_.readDirAt(folder, entries)) return count;
        for (const DirEntry& entry : entries) {
            if (!entry.isDir) {
                ++count;
                continue;
            }
            Result<DirHandle> sub = disk_.openDirAt(folder, entry.name);
            count += sub.ok() ? entriesIn(sub.value) : 1;
        }
        return count;
    }

    // Compares identity and not the name, so the archive is recognised under another hard link as
    // well.
    bool isArchive(const DirHandle& dir, const std::string& name) const {
        if (!rules_.archive) return false;
        const Result<FileStamp> stamp = disk_.lstampAt(dir, name);
        return stamp.ok() && sameFile(stamp.value, *rules_.archive);
    }

    Disk& disk_;
    const MoveRules& rules_;
    Status err_;
    std::vector<BlockedFolder> blocked_;
};

}  // namespace

MoveRules moveRules(const Host& host, bool overwrite, const std::optional<FileStamp>& archive) {
    MoveRules rules{overwrite, archive, std::nullopt};
    if (const Result<FileStamp> own = host.disk.stampDir(host.ownFolder); own.ok())
        rules.ownFolder = own.value;
    return rules;
}

bool isOwnFileName(const std::string& name) {
    // Letters folded, as Windows file systems ignore case; the fresh files
    // that take their places carry these names with a suffix.
    const std::string n = folded(name);
    const std::string config = kConfigFileName;
    const std::string pending = folded(kPendingRecordName);
    const std::string lock = folded(kPendingLockName);
    // The dot is required: "Wexlo-Pending.JSON.x" matches after folding, "wexlo-pending.jsonx"
    // does not. The prefix also covers the ".bad" names that settlePendingExtraction gives
    // unreadable records.
    return n == config || n.starts_with(config + ".") || n == pending ||
           n.starts_with(pending + ".") || n == lock;
}

MoveOutcome moveInto(Disk& disk, const DirHandle& fromDir, const std::string& from,
                     const DirHandle& toDir, const std::string& to, const MoveRules& rules) {
    Mover mover(disk, rules);
    const bool placed = mover.move(fromDir, from, toDir, to, mover.isOwnFolder(toDir));
    return mover.outcome(placed);
}

MoveOutcome moveHeldInto(Disk& disk, DirHandle& from, const DirHandle& fromDir,
                         const std::string& fromName, const DirHandle& toDir, const std::string& to,
                         const MoveRules& rules) {
    Mover mover(disk, rules);
    const bool placed = mover.move(fromDir, fromName, toDir, to, mover.isOwnFolder(toDir), &from);
    return mover.outcome(placed);
}

// There is no single destination name to win or lose, so placed is true by definition; trouble
// shows in err and blocked.
MoveOutcome moveEntriesInto(Disk& disk, const DirHandle& from, const DirHandle& to,
                            const MoveRules& rules) {
    Mover mover(disk, rules);
    mover.moveEntries(from, to);
    return mover.outcome(true);
}

}  // namespace wexlo
