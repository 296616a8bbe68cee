#include "extraction/settle.h"

#include "extraction/work_folders.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

namespace {

// The path is a real folder (not a link), the very one recorded.
bool isRecordedFolder(const std::string& path, const FileIdentity& recorded) {
    const Result<FileInfo> info = lstatPath(path);
    const Result<FileStamp> stamp = lstampPath(path);
    return info.ok() && stamp.ok() && info.value.isDir && !info.value.isLink &&
           folderIdentity(stamp.value) == recorded;
}

// Why the folder that holds the record's temporary folder cannot be looked
// into now (a disk not mounted yet, a folder renamed); none when it can.
Status outOfReach(const PendingExtraction& record) {
    const std::string parent = dirName(record.output);
    const Result<FileInfo> info = lstatPath(parent);
    if (!info.ok()) return info.err;
    if (!isRecordedFolder(parent, *record.parentId)) {
        return makeError(parent + ": 已不是记录中的那个目录");
    }
    return std::nullopt;
}

void removeWorkFolder(const std::string& path) {
    // Never follows a link, never enters a file system mounted inside.
    if (Status err = removeAll(path)) logf("警告: 清理未完成的解压失败: %v", {*err});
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
    if (Status why = outOfReach(record)) return defer(*why);

    const std::string complete = completeFolderPath(record.output);
    if (isRecordedFolder(complete, *record.outputId)) {
        // Everything in it is whole and on the disk: the move is finished.
        logf("清理未完成的解压: %s", {record.target});
        const MoveOutcome moved = placeExtraction(record, complete, cfg);
        if (moved.err) logf("警告: 清理未完成的解压失败: %v", {*moved.err});
        if (record.moving && moved.placed && !moved.err) reportPlaced(record);
        return Outcome::Settled;
    }
    // Neither name holds it: the extraction was over, or the folder is gone.
    if (!isRecordedFolder(record.output, *record.outputId)) {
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
    removeWorkFolder(record.output);
    return Outcome::Settled;
}

// Settles every unsettled record; those still out of reach stay.
void settleUnsettled(const Config& cfg, ExtractionState& state, bool warn) {
    std::vector<PendingExtraction> left;
    for (const PendingExtraction& record : state.unsettledRecords) {
        if (settleRecord(record, cfg, warn) == Outcome::Deferred) left.push_back(record);
    }
    const bool changed = left.size() != state.unsettledRecords.size();
    state.unsettledRecords = std::move(left);
    if (changed) writePendingRecords(state.unsettledRecords);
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

MoveOutcome placeExtraction(const PendingExtraction& record, const std::string& from,
                            const Config& cfg) {
    MoveRules rules{cfg.Overwrite, std::nullopt};
    if (const Result<FileStamp> archive = stampPath(record.archive); archive.ok()) {
        rules.archive = archive.value;
    }
    // An archive with an inner folder goes into the folder that holds it, as
    // does one whose target is that folder itself (an archive named ".zip").
    const MoveOutcome moved = record.target == dirName(from)
                                  ? moveEntriesInto(from, record.target, rules)
                                  : moveInto(from, record.target, rules);
    // What stayed behind: names taken at the target.
    if (record.outputId && isRecordedFolder(from, *record.outputId)) removeWorkFolder(from);
    return moved;
}

void settlePendingExtraction(const Config& cfg, ExtractionState& state) {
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
    state.unsettledRecords = std::move(records.value);
    settleUnsettled(cfg, state, true);
    // Also when nothing changed: a file with no record in it goes.
    writePendingRecords(state.unsettledRecords);
}

void settlePendingAtPass(const Config& cfg, ExtractionState& state) {
    if (!state.unsettledRecords.empty()) settleUnsettled(cfg, state, false);
}

}  // namespace wexlo
