/*
 * Puts an extraction in place by renaming, and merges where a folder meets a folder. Each entry is
 * first renamed onto its target without replacing anything; only a taken name makes the code look
 * at both sides and merge, replace or leave the entry behind. Merging runs the same steps for
 * every entry inside, so the recursion goes only as deep as folders exist on both sides. One Mover
 * serves a whole call and holds the first error of the walk.
 */
#include "extraction/move.h"

#include <vector>

#include "platform/path.h"

namespace wexlo {

namespace {

bool isRealDir(const FileInfo& info) {
    return info.isDir && !info.isLink;
}

bool isPlainFile(const FileInfo& info) {
    return !info.isDir && !info.isLink && !info.isSpecial;
}

class Mover {
  public:
    explicit Mover(const MoveRules& rules) : rules_(rules) {}

    // True when `to` holds the entry afterwards.
    bool move(const std::string& from, const std::string& to) {
        // A name freed between the failed rename and the look is tried again.
        for (int tries = 0; tries < 3; ++tries) {
            Status err = renameNoReplace(from, to);
            if (!err) return true;
            if (err->kind != ErrorKind::Exists) return failed(err);
            const Result<FileInfo> there = lstatPath(to);
            // The look does not follow links, so a link at `to` counts as taken whatever it points
            // to.
            if (there.ok()) return moveOnto(from, to, there.value);
            if (there.err->kind != ErrorKind::NotFound) return failed(there.err);
        }
        return false;
    }

    void moveEntries(const std::string& from, const std::string& to) {
        std::vector<DirEntry> entries;
        if (Status err = readDir(from, entries)) {
            failed(err);
            return;
        }
        // The names were all read before the first rename, so moving entries out cannot upset the
        // listing. A false result is ignored here: one entry left behind does not stop the rest.
        for (const DirEntry& entry : entries)
            move(joinPath(from, entry.name), joinPath(to, entry.name));
    }

    MoveOutcome outcome(bool placed) const { return {placed, err_}; }

  private:
    // Returns false so that a caller can record the error and give up in one statement.
    bool failed(const Status& err) {
        if (!err_) err_ = err;
        return false;
    }

    // `to` is taken by `there`.
    bool moveOnto(const std::string& from, const std::string& to, const FileInfo& there) {
        const Result<FileInfo> here = lstatPath(from);
        if (!here.ok()) return failed(here.err);
        if (isRealDir(here.value) && isRealDir(there)) {
            // A file system mounted there is not the destination's own.
            if (!sameDevice(from, to)) return false;
            moveEntries(from, to);
            // True even if some entries stayed behind: the folder counts as merged, and failures
            // show in err_.
            return true;
        }
        if (!rules_.overwrite || !isPlainFile(here.value) || !isPlainFile(there) || isArchive(to)) {
            return false;
        }
        if (Status err = renameReplace(from, to)) return failed(err);
        return true;
    }

    static bool sameDevice(const std::string& a, const std::string& b) {
        const Result<FileStamp> x = lstampPath(a);
        const Result<FileStamp> y = lstampPath(b);
        // A stamp that cannot be read counts as another device, so in doubt nothing is merged.
        return x.ok() && y.ok() && x.value.device == y.value.device;
    }

    bool isArchive(const std::string& path) const {
        if (!rules_.archive) return false;
        const Result<FileStamp> stamp = lstampPath(path);
        // Compared by device and file number, not by path, so the archive is recognized under any
        // name that leads to the same file.
        return stamp.ok() && stamp.value.device == rules_.archive->device &&
               stamp.value.fileId == rules_.archive->fileId;
    }

    const MoveRules& rules_;
    Status err_;
};

}  // namespace

MoveOutcome moveInto(const std::string& from, const std::string& to, const MoveRules& rules) {
    Mover mover(rules);
    const bool placed = mover.move(from, to);
    return mover.outcome(placed);
}

MoveOutcome moveEntriesInto(const std::string& from, const std::string& to,
                            const MoveRules& rules) {
    Mover mover(rules);
    mover.moveEntries(from, to);
    return mover.outcome(true);
}

}  // namespace wexlo
