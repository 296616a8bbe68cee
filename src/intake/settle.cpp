#include "intake/settle.h"

#include "intake/work_folders.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

namespace {

// The held folder is the very one recorded.
bool isRecorded(Disk& disk, const DirHandle& dir, const FileIdentity& recorded) {
    const Result<FileStamp> stamp = disk.stampDir(dir);
    return stamp.ok() && folderIdentity(stamp.value) == recorded;
}

// The folder that holds the record's temporary folder, opened, when it is
// the recorded one; why it cannot be looked into now otherwise (a disk not
// mounted yet, a folder renamed).
Result<DirHandle> openRecordedParent(Disk& disk, const PendingExtraction& record) {
    const std::string parent = dirName(record.output);
    Result<DirHandle> dir = disk.openDir(parent);
    if (!dir.ok() && dir.err->kind != ErrorKind::Exists) return *dir.err;
    if (!dir.ok() || !isRecorded(disk, dir.value, *record.parentId)) {
        return makeError(parent + ": 已不是记录中的那个目录");
    }
    return dir;
}

// The record's folder under `name` in `parent`, when that is the one recorded.
std::optional<DirHandle> openRecordedAt(Disk& disk, const DirHandle& parent,
                                        const std::string& name, const FileIdentity& recorded) {
    Result<DirHandle> dir = disk.openDirAt(parent, name);
    if (!dir.ok() || !isRecorded(disk, dir.value, recorded)) return std::nullopt;
    return std::move(dir.value);
}

void removeWorkFolder(Disk& disk, const DirHandle& parent, const std::string& name, DirHandle dir) {
    // Never follows a link, never enters a file system mounted inside.
    if (Status err = disk.removeHeldDir(parent, name, std::move(dir))) {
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
Outcome settleRecord(const Host& host, const PendingExtraction& record, const Config& cfg,
                     bool warn) {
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
    const Result<DirHandle> parent = openRecordedParent(host.disk, record);
    if (!parent.ok()) return defer(*parent.err);

    const std::string completeName = baseName(completeFolderPath(record.output));
    if (std::optional<DirHandle> complete =
            openRecordedAt(host.disk, parent.value, completeName, *record.outputId)) {
        // Everything in it is whole and on the disk: the move is finished.
        logf("清理未完成的解压: %s", {record.target});
        const MoveOutcome moved =
            placeExtraction(host, record, parent.value, std::move(*complete), completeName, cfg);
        if (moved.err) logf("警告: 清理未完成的解压失败: %v", {*moved.err});
        if (record.moving && moved.placed && !moved.err) reportPlaced(record);
        return Outcome::Settled;
    }
    // Neither name holds it: the extraction was over, or the folder is gone.
    const std::string partialName = baseName(record.output);
    std::optional<DirHandle> partial =
        openRecordedAt(host.disk, parent.value, partialName, *record.outputId);
    if (!partial) {
        // Moved in whole, cut off before its line.
        if (record.moving) reportPlaced(record);
        return Outcome::Settled;
    }

    const Result<FileStamp> archive = host.disk.stampPath(record.archive);
    if (!archive.ok() && archive.err->kind != ErrorKind::NotFound) return defer(*archive.err);
    // Without the same archive the folder's files may be all that is left of it.
    if (!archive.ok() || fileIdentity(archive.value) != *record.archiveId) {
        logf("警告: 压缩包 %s 已不存在或已被替换，保留未完成的解压 %s 中的全部文件",
             {record.archive, record.output});
        return Outcome::Settled;
    }
    logf("清理未完成的解压: %s", {record.target});
    removeWorkFolder(host.disk, parent.value, partialName, std::move(*partial));
    return Outcome::Settled;
}

// Settles every unsettled record; those still out of reach stay.
void settleUnsettled(const Host& host, const Config& cfg, std::vector<PendingExtraction>& unsettled,
                     bool warn) {
    std::vector<PendingExtraction> left;
    for (const PendingExtraction& record : unsettled) {
        if (settleRecord(host, record, cfg, warn) == Outcome::Deferred) left.push_back(record);
    }
    const bool changed = left.size() != unsettled.size();
    unsettled = std::move(left);
    if (changed) writePendingRecords(host, unsettled);
}

// The records' file as it is on disk; an error, naming the file as the log
// does, when it is not a plain file holding records.
Result<std::vector<PendingExtraction>> readRecords(const Host& host) {
    const Result<FileInfo> info = host.disk.lstatAt(host.ownFolder, kPendingRecordName);
    if (!info.ok()) return ownFileError(host, *info.err);
    // Never read through a link someone put under the record's name.
    if (info.value.isDir || info.value.isLink || info.value.isSpecial) {
        return makeError(std::string(kPendingRecordName) + ": 不是普通文件");
    }
    const Result<std::string> text = host.disk.readFile(pendingRecordPath(host));
    if (!text.ok()) return ownFileError(host, *text.err);
    return decodePendingRecords(text.value);
}

}  // namespace

MoveOutcome placeExtraction(const Host& host, const PendingExtraction& record,
                            const DirHandle& parent, DirHandle from, const std::string& fromName,
                            const Config& cfg) {
    std::optional<FileStamp> archive;
    if (const Result<FileStamp> stamp = host.disk.stampPath(record.archive); stamp.ok()) {
        archive = stamp.value;
    }
    const MoveRules rules = moveRules(host, cfg.Overwrite, archive);
    // An archive with an inner folder goes into the folder that holds it, as
    // does one whose target is that folder itself (an archive named ".zip").
    const MoveOutcome moved = record.target == parent.path()
                                  ? moveEntriesInto(host.disk, from, parent, rules)
                                  : moveHeldInto(host.disk, from, parent, fromName, parent,
                                                 baseName(record.target), rules);
    // What stayed behind: names taken at the target. A folder moved in whole
    // is the target now, no longer at its temporary name.
    if (host.disk.holdsAt(parent, fromName, from))
        removeWorkFolder(host.disk, parent, fromName, std::move(from));
    return moved;
}

void settlePendingExtraction(const Host& host, const Config& cfg,
                             std::vector<PendingExtraction>& unsettled) {
    Result<std::vector<PendingExtraction>> records = readRecords(host);
    if (!records.ok() && records.err->kind == ErrorKind::NotFound) return;
    if (!records.ok()) {
        // Kept for whoever wants to look: a record is never thrown away. Both
        // are named as they are in Wexlo's own folder.
        const std::string name = kPendingRecordName;
        const std::string aside = name + "." + uniqueHex8() + ".bad";
        const Status moved =
            host.disk.renameNoReplaceAt(host.ownFolder, name, host.ownFolder, aside);
        logf("警告: 无法读取解压记录 %s，已改名为 %s: %v",
             {name, moved ? name : aside, *records.err});
        return;
    }
    unsettled = std::move(records.value);
    settleUnsettled(host, cfg, unsettled, true);
    // Also when nothing changed: a file with no record in it goes.
    writePendingRecords(host, unsettled);
}

void settlePendingAtPass(const Host& host, const Config& cfg,
                         std::vector<PendingExtraction>& unsettled) {
    if (!unsettled.empty()) settleUnsettled(host, cfg, unsettled, false);
}

}  // namespace wexlo
