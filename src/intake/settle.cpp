#include "intake/settle.h"

#include "intake/work_folders.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

namespace {

// The held folder is the very one recorded.
bool isRecorded(const DirHandle& dir, const FileIdentity& recorded) {
    const Result<FileStamp> stamp = stampDir(dir);
    return stamp.ok() && folderIdentity(stamp.value) == recorded;
}

// The folder that holds the record's temporary folder, opened, when it is
// the recorded one; why it cannot be looked into now otherwise (a disk not
// mounted yet, a folder renamed).
Result<DirHandle> openRecordedParent(const PendingExtraction& record) {
    const std::string parent = dirName(record.output);
    Result<DirHandle> dir = openDir(parent);
    if (!dir.ok() && dir.err->kind != ErrorKind::Exists) return *dir.err;
    if (!dir.ok() || !isRecorded(dir.value, *record.parentId)) {
        return makeError(parent + ": 已不是记录中的那个目录");
    }
    return dir;
}

// The record's folder under `name` in `parent`, when that is the one recorded.
std::optional<DirHandle> openRecordedAt(const DirHandle& parent, const std::string& name,
                                        const FileIdentity& recorded) {
    Result<DirHandle> dir = openDirAt(parent, name);
    if (!dir.ok() || !isRecorded(dir.value, recorded)) return std::nullopt;
    return std::move(dir.value);
}

void removeWorkFolder(const DirHandle& parent, const std::string& name, DirHandle dir) {
    // Never follows a link, never enters a file system mounted inside.
    if (Status err = removeHeldDir(parent, name, std::move(dir))) {
        logf("警告: 清理未完成的解压失败: %v", {*err});
    }
}

// The line a crash kept the extraction from writing.
void reportPlaced(const PendingExtraction& record) {
    logf("解压完成: %s → %s", {baseName(record.archive), record.target});
}

enum class Outcome { Settled, Deferred };

// Settles one record, or defers it while its folder or archive is out of
// reach; a deferred record is reported only when `warn` is set.
Outcome settleRecord(const PendingExtraction& record, const Config& cfg, bool warn) {
    const auto defer = [&](const Error& why) {
        if (warn) {
            logf("警告: 暂时无法清理未完成的解压 %s，保留其中的全部文件，稍后重试: %v",
                 {record.output, why});
        }
        return Outcome::Deferred;
    };
    if (!record.archiveId || !record.outputId || !record.parentId ||
        !baseName(record.output).starts_with(kPartialFolderPrefix)) {
        logf("警告: 解压记录中没有压缩包和目录的标识，保留未完成的解压 %s 中的全部文件",
             {record.output});
        return Outcome::Settled;
    }
    const Result<DirHandle> parent = openRecordedParent(record);
    if (!parent.ok()) return defer(*parent.err);

    const std::string completeName = baseName(completeFolderPath(record.output));
    if (std::optional<DirHandle> complete =
            openRecordedAt(parent.value, completeName, *record.outputId)) {
        // Everything in it is whole and on the disk: the move is finished.
        logf("清理未完成的解压: %s", {record.target});
        const MoveOutcome moved =
            placeExtraction(record, parent.value, std::move(*complete), completeName, cfg);
        if (moved.err) logf("警告: 清理未完成的解压失败: %v", {*moved.err});
        if (record.moving && moved.placed && !moved.err) reportPlaced(record);
        return Outcome::Settled;
    }
    // Neither name holds it: the extraction was over, or the folder is gone.
    const std::string partialName = baseName(record.output);
    std::optional<DirHandle> partial = openRecordedAt(parent.value, partialName, *record.outputId);
    if (!partial) {
        // Moved in whole, cut off before its line.
        if (record.moving) reportPlaced(record);
        return Outcome::Settled;
    }

    const Result<FileStamp> archive = stampPath(record.archive);
    if (!archive.ok() && archive.err->kind != ErrorKind::NotFound) return defer(*archive.err);
    // Without the same archive the folder's files may be all that is left of it.
    if (!archive.ok() || fileIdentity(archive.value) != *record.archiveId) {
        logf("警告: 压缩包 %s 已不存在或已被替换，保留未完成的解压 %s 中的全部文件",
             {record.archive, record.output});
        return Outcome::Settled;
    }
    logf("清理未完成的解压: %s", {record.target});
    removeWorkFolder(parent.value, partialName, std::move(*partial));
    return Outcome::Settled;
}

// Settles every unsettled record; those still out of reach stay.
void settleUnsettled(const Config& cfg, std::vector<PendingExtraction>& unsettled, bool warn) {
    std::vector<PendingExtraction> left;
    for (const PendingExtraction& record : unsettled) {
        if (settleRecord(record, cfg, warn) == Outcome::Deferred) left.push_back(record);
    }
    const bool changed = left.size() != unsettled.size();
    unsettled = std::move(left);
    if (changed) writePendingRecords(unsettled);
}

// The records' file as it is on disk; an error when it is not a plain file
// holding records.
Result<std::vector<PendingExtraction>> readRecords(const std::string& path) {
    const Result<FileInfo> info = lstatPath(path);
    if (!info.ok()) return *info.err;
    // Never read through a link someone put under the record's name.
    if (info.value.isDir || info.value.isLink || info.value.isSpecial) {
        return makeError(path + ": 不是普通文件");
    }
    const Result<std::string> text = readFile(path);
    if (!text.ok()) return *text.err;
    return decodePendingRecords(text.value);
}

}  // namespace

MoveOutcome placeExtraction(const PendingExtraction& record, const DirHandle& parent,
                            DirHandle from, const std::string& fromName, const Config& cfg) {
    std::optional<FileStamp> archive;
    if (const Result<FileStamp> stamp = stampPath(record.archive); stamp.ok()) {
        archive = stamp.value;
    }
    const MoveRules rules = moveRules(cfg.Overwrite, archive);
    // An archive with an inner folder goes into the folder that holds it, as
    // does one whose target is that folder itself (an archive named ".zip").
    const MoveOutcome moved =
        record.target == parent.path()
            ? moveEntriesInto(from, parent, rules)
            : moveHeldInto(from, parent, fromName, parent, baseName(record.target), rules);
    // What stayed behind: names taken at the target. A folder moved in whole
    // is the target now, no longer at its temporary name.
    if (holdsAt(parent, fromName, from)) removeWorkFolder(parent, fromName, std::move(from));
    return moved;
}

void settlePendingExtraction(const Config& cfg, std::vector<PendingExtraction>& unsettled) {
    const std::string recordPath = kPendingRecordPath;
    Result<std::vector<PendingExtraction>> records = readRecords(recordPath);
    if (!records.ok() && records.err->kind == ErrorKind::NotFound) return;
    if (!records.ok()) {
        // Kept for whoever wants to look: a record is never thrown away.
        const std::string aside = recordPath + "." + uniqueHex8() + ".bad";
        const Status moved = renameNoReplace(recordPath, aside);
        logf("警告: 无法读取解压记录 %s，已改名为 %s: %v",
             {recordPath, moved ? recordPath : aside, *records.err});
        return;
    }
    unsettled = std::move(records.value);
    settleUnsettled(cfg, unsettled, true);
    // Also when nothing changed: a file with no record in it goes.
    writePendingRecords(unsettled);
}

void settlePendingAtPass(const Config& cfg, std::vector<PendingExtraction>& unsettled) {
    if (!unsettled.empty()) settleUnsettled(cfg, unsettled, false);
}

}  // namespace wexlo
