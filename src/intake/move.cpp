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

bool sameFile(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.fileId == b.fileId;
}

std::string folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

class Mover {
  public:
    explicit Mover(const MoveRules& rules) : rules_(rules) {}

    // True when `to` in `toDir` holds the entry afterwards. `held`, when
    // given, is the entry itself, held open: renamed through its handle and
    // merged from it.
    bool move(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
              const std::string& to, bool intoWorkingDir, DirHandle* held = nullptr) {
        if (intoWorkingDir && isOwnFileName(to)) return false;
        // A name freed between the failed rename and the look is tried again.
        for (int tries = 0; tries < 3; ++tries) {
            Status err = held ? renameHeldDir(*held, fromDir, from, toDir, to)
                              : renameNoReplaceAt(fromDir, from, toDir, to);
            if (!err) return true;
            if (err->kind != ErrorKind::Exists) return failed(err);
            const Result<FileInfo> there = lstatAt(toDir, to);
            if (there.ok()) return moveOnto(fromDir, from, toDir, to, there.value, held);
            if (there.err->kind != ErrorKind::NotFound) return failed(there.err);
        }
        return false;
    }

    void moveEntries(const DirHandle& from, const DirHandle& to) {
        std::vector<DirEntry> entries;
        if (Status err = readDirAt(from, entries)) {
            failed(err);
            return;
        }
        const bool intoWorkingDir = isWorkingDir(to);
        for (const DirEntry& entry : entries)
            move(from, entry.name, to, entry.name, intoWorkingDir);
    }

    bool isWorkingDir(const DirHandle& dir) const {
        if (!rules_.workingDir) return false;
        const Result<FileStamp> stamp = stampDir(dir);
        return stamp.ok() && sameFile(stamp.value, *rules_.workingDir);
    }

    MoveOutcome outcome(bool placed) const { return {placed, err_, blocked_}; }

  private:
    bool failed(const Status& err) {
        if (!err_) err_ = err;
        return false;
    }

    // `to` is taken by `there`.
    bool moveOnto(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                  const std::string& to, const FileInfo& there, const DirHandle* held) {
        if (held) return isRealDir(there) && merge(*held, toDir, to);
        const Result<FileInfo> here = lstatAt(fromDir, from);
        if (!here.ok()) return failed(here.err);
        if (isRealDir(here.value)) {
            Result<DirHandle> source = openDirAt(fromDir, from);
            if (!source.ok()) return failed(source.err);
            if (!isRealDir(there)) return blocked(source.value, toDir, to);
            return merge(source.value, toDir, to);
        }
        if (!rules_.overwrite || !isPlainFile(here.value) || !isPlainFile(there) ||
            isArchive(toDir, to)) {
            return false;
        }
        if (Status err = renameReplaceAt(fromDir, from, toDir, to)) return failed(err);
        return true;
    }

    // Both are folders: the destination is opened as it is now, never
    // through a link or into a file system mounted there, and stays the one
    // merged into whatever is renamed meanwhile.
    bool merge(const DirHandle& source, const DirHandle& toDir, const std::string& to) {
        Result<DirHandle> dest = openDirAt(toDir, to);
        if (!dest.ok()) {
            return dest.err->kind == ErrorKind::Exists ? blocked(source, toDir, to)
                                                       : failed(dest.err);
        }
        moveEntries(source, dest.value);
        return true;
    }

    // The folder `source` stays out of `to` in `toDir`, which holds
    // something else: a link, a file, or a file system mounted there.
    bool blocked(const DirHandle& source, const DirHandle& toDir, const std::string& to) {
        const Result<FileInfo> there = lstatAt(toDir, to);
        const bool link = there.ok() && there.value.isLink;
        const bool mount = there.ok() && isRealDir(there.value);
        const char* what = link ? "链接" : mount ? "另一个文件系统的挂载点" : "文件";
        const Result<FileStamp> stamp = lstampAt(toDir, to);
        blocked_.push_back({joinPath(toDir.path(), to), what,
                            stamp.ok() ? stamp.value : FileStamp{}, entriesIn(source)});
        return false;
    }

    // The held folder and everything below it, links not followed.
    static size_t entriesIn(const DirHandle& folder) {
        size_t count = 1;
        std::vector<DirEntry> entries;
        if (readDirAt(folder, entries)) return count;
        for (const DirEntry& entry : entries) {
            if (!entry.isDir) {
                ++count;
                continue;
            }
            Result<DirHandle> sub = openDirAt(folder, entry.name);
            count += sub.ok() ? entriesIn(sub.value) : 1;
        }
        return count;
    }

    bool isArchive(const DirHandle& dir, const std::string& name) const {
        if (!rules_.archive) return false;
        const Result<FileStamp> stamp = lstampAt(dir, name);
        return stamp.ok() && sameFile(stamp.value, *rules_.archive);
    }

    const MoveRules& rules_;
    Status err_;
    std::vector<BlockedFolder> blocked_;
};

}  // namespace

MoveRules moveRules(bool overwrite, const std::optional<FileStamp>& archive) {
    MoveRules rules{overwrite, archive, std::nullopt};
    if (const Result<FileStamp> here = stampPath("."); here.ok()) rules.workingDir = here.value;
    return rules;
}

bool isOwnFileName(const std::string& name) {
    // Letters folded, as Windows file systems ignore case; the fresh files
    // that take their places carry these names with a suffix.
    const std::string n = folded(name);
    const std::string config = kConfigFileName;
    const std::string pending = folded(kPendingRecordPath);
    const std::string lock = folded(kPendingLockPath);
    return n == config || n.starts_with(config + ".") || n == pending ||
           n.starts_with(pending + ".") || n == lock;
}

MoveOutcome moveInto(const DirHandle& fromDir, const std::string& from, const DirHandle& toDir,
                     const std::string& to, const MoveRules& rules) {
    Mover mover(rules);
    const bool placed = mover.move(fromDir, from, toDir, to, mover.isWorkingDir(toDir));
    return mover.outcome(placed);
}

MoveOutcome moveHeldInto(DirHandle& from, const DirHandle& fromDir, const std::string& fromName,
                         const DirHandle& toDir, const std::string& to, const MoveRules& rules) {
    Mover mover(rules);
    const bool placed = mover.move(fromDir, fromName, toDir, to, mover.isWorkingDir(toDir), &from);
    return mover.outcome(placed);
}

MoveOutcome moveEntriesInto(const DirHandle& from, const DirHandle& to, const MoveRules& rules) {
    Mover mover(rules);
    mover.moveEntries(from, to);
    return mover.outcome(true);
}

}  // namespace wexlo
