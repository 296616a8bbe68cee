#include "extraction/settle.h"

#include <unordered_set>

#include "core/crc32.h"
#include "extraction/pending.h"
#include "extraction/sevenzip.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

std::optional<std::vector<std::string>> entryElements(std::string_view path,
                                                      std::string_view separators) {
    const bool windowsNames = separators.find('\\') != std::string_view::npos;
    std::vector<std::string> elements;
    bool first = true;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(separators, start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view element = path.substr(start, end - start);
        const bool last = end == path.size();
        start = end + 1;
        const bool drive = windowsNames && first && element.size() == 2 && element[1] == ':' &&
                           ((element[0] | 0x20) >= 'a' && (element[0] | 0x20) <= 'z');
        first = false;
        if (element == "." || element == "..") {
            if (last) return std::nullopt;
            continue;
        }
        if (drive || element.empty()) continue;
        if (windowsNames && element.find(':') != std::string_view::npos) return std::nullopt;
        elements.emplace_back(element);
    }
    if (elements.empty()) return std::nullopt;
    return elements;
}

FileVerdict judgeFile(const ListedFile& listed, const FileInfo& found, const FileStamp& stamp,
                      int64_t startNs) {
    if (found.isDir || found.isLink || found.isSpecial || stamp.links > 1) {
        return FileVerdict::Keep;
    }
    if (!stamp.birthNs) return FileVerdict::Unknown;
    // There before the extraction began: the user's own, or an earlier one's.
    if (*stamp.birthNs < startNs) return FileVerdict::Keep;
    // 7-Zip never writes past an entry's size: a longer file is someone
    // else's, such as a user's edit saved under that name since.
    if (found.size > listed.size) return FileVerdict::Keep;
    if (found.size != listed.size) return FileVerdict::Remove;
    return listed.crc ? FileVerdict::CompareContent : FileVerdict::Keep;
}

namespace {

// The folder with that path is a real folder, not a link, and the very one
// recorded; its stamp when it is.
Result<FileStamp> sameFolder(const std::string& path, const FileIdentity& recorded) {
    const Result<FileInfo> info = lstatPath(path);
    if (!info.ok()) return *info.err;
    const Result<FileStamp> stamp = lstampPath(path);
    if (!stamp.ok()) return *stamp.err;
    if (!info.value.isDir || info.value.isLink || folderIdentity(stamp.value) != recorded) {
        return makeError(path + ": 已不是记录中的那个目录");
    }
    return stamp.value;
}

// The path where 7-Zip wrote an entry below `folder`, provided every folder
// on the way is a real folder on the folder's own device: never through a
// link, never into a file system mounted there.
std::optional<std::string> resolveEntry(const std::string& folder, uint64_t device,
                                        std::string_view entry) {
    const std::string separators = kPathSeparator == '/' ? "/" : "\\/";
    const std::optional<std::vector<std::string>> elements = entryElements(entry, separators);
    if (!elements) return std::nullopt;
    std::string path = folder;
    for (size_t i = 0; i + 1 < elements->size(); ++i) {
        path = joinPath(path, (*elements)[i]);
        const Result<FileInfo> info = lstatPath(path);
        if (!info.ok() || !info.value.isDir || info.value.isLink) return std::nullopt;
        const Result<FileStamp> stamp = lstampPath(path);
        if (!stamp.ok() || stamp.value.device != device) return std::nullopt;
    }
    return joinPath(path, elements->back());
}

bool contentMatches(const std::string& path, uint32_t crc) {
    uint32_t actual = 0;
    const Status err =
        readFileChunks(path, [&](std::string_view chunk) { actual = crc32Update(actual, chunk); });
    // Unreadable: nothing proves it broken, so it stays.
    return err || actual == crc;
}

struct Cleanup {
    Status err;                 // a removal that failed
    bool unknownBirth = false;  // a file whose birth time the file system does not keep
};

// Removes the files of the archive that the extraction begun at startNs made
// and left broken in `folder`, a folder that was there before it.
Cleanup removeBrokenFiles(const std::vector<ListedFile>& files, const PendingExtraction& record,
                          const FileStamp& folderStamp) {
    const std::string& folder = record.output;
    const std::string& archive = record.archive;
    const int64_t startNs = record.startNs;
    std::unordered_set<std::string> existedBefore;
    if (record.existedBefore) {
        for (const std::string& path : *record.existedBefore)
            existedBefore.insert(joinPath(folder, path));
    }
    Cleanup cleanup;
    // An entry can name the archive itself, in its own folder: never removed.
    const Result<FileStamp> archiveStamp = stampPath(archive);
    for (const ListedFile& file : files) {
        const std::optional<std::string> path = resolveEntry(folder, folderStamp.device, file.path);
        if (!path || existedBefore.contains(*path)) continue;
        const Result<FileInfo> found = lstatPath(*path);
        const Result<FileStamp> stamp = lstampPath(*path);
        if (!found.ok() || !stamp.ok() || stamp.value.device != folderStamp.device) continue;
        if (archiveStamp.ok() && stamp.value.device == archiveStamp.value.device &&
            stamp.value.fileId == archiveStamp.value.fileId) {
            continue;
        }
        const FileVerdict verdict = judgeFile(file, found.value, stamp.value, startNs);
        if (verdict == FileVerdict::Unknown) cleanup.unknownBirth = true;
        if (verdict == FileVerdict::Keep || verdict == FileVerdict::Unknown) continue;
        if (verdict == FileVerdict::CompareContent && contentMatches(*path, *file.crc)) continue;
        if (Status err = removeAll(*path)) {
            cleanup.err = err;
            break;
        }
    }
    return cleanup;
}

void reportCleanup(const Cleanup& cleanup, const PendingExtraction& record) {
    if (cleanup.err) logf("警告: 清理未完成的解压失败: %v", {*cleanup.err});
    if (cleanup.unknownBirth) {
        logf("警告: 文件系统不记录创建时间，无法确认 %s 中哪些文件是这次解压写入的，保留这些文件",
             {record.output});
    }
}

// Removes the temporary folder of a cut-off extraction into a new folder:
// it is Wexlo's alone, and its name never shows as the target's.
void removeOutputFolder(const PendingExtraction& record, uint64_t device) {
    const Result<FileInfo> info = lstatPath(record.output);
    const Result<FileStamp> stamp = lstampPath(record.output);
    if (!info.ok() || !stamp.ok() || !info.value.isDir || info.value.isLink ||
        stamp.value.device != device) {
        return;
    }
    if (Status err = removeAll(record.output)) logf("警告: 清理未完成的解压失败: %v", {*err});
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
    if (!record.archiveId || !record.folderId) {
        logf("警告: 解压记录中没有压缩包和目录的标识，保留未完成的解压 %s 中的全部文件",
             {record.output});
        return Outcome::Settled;
    }
    const Result<FileStamp> folder = sameFolder(settlingFolder(record), *record.folderId);
    if (!folder.ok()) return defer(*folder.err);
    const Result<FileStamp> archive = stampPath(record.archive);
    if (!archive.ok() && archive.err->kind != ErrorKind::NotFound) return defer(*archive.err);
    // Without the same archive nothing shows what the extraction was to write.
    if (!archive.ok() || fileIdentity(archive.value) != *record.archiveId) {
        logf("警告: 压缩包 %s 已不存在或已被替换，保留未完成的解压 %s 中的全部文件",
             {record.archive, record.output});
        return Outcome::Settled;
    }
    if (record.createdTarget) {
        logf("清理未完成的解压: %s", {record.target});
        removeOutputFolder(record, folder.value.device);
        return Outcome::Settled;
    }
    const Result<std::vector<ListedFile>> files =
        listArchiveFiles(cfg.SevenZipPath, record.archive, cfg.Password);
    if (!files.ok()) return defer(*files.err);
    logf("清理未完成的解压: %s", {record.target});
    reportCleanup(removeBrokenFiles(files.value, record, folder.value), record);
    return Outcome::Settled;
}

// Settles every unsettled record; those still out of reach stay.
void settleUnsettled(const Config& cfg, bool warn) {
    std::vector<PendingExtraction> left;
    for (const PendingExtraction& record : unsettledRecords) {
        if (settleRecord(record, cfg, warn) == Outcome::Deferred) left.push_back(record);
    }
    const bool changed = left.size() != unsettledRecords.size();
    unsettledRecords = std::move(left);
    if (changed) writePendingRecords();
}

}  // namespace

void removeBrokenFilesAfterFailure(const PendingExtraction& record, const Config& cfg) {
    if (!record.folderId) return;
    const Result<FileStamp> folder = sameFolder(record.output, *record.folderId);
    if (!folder.ok()) return;
    const Result<std::vector<ListedFile>> files =
        listArchiveFiles(cfg.SevenZipPath, record.archive, cfg.Password);
    if (!files.ok()) {
        logf("警告: 无法列出压缩包 %s 的内容，保留这次解压写入 %s 的全部文件: %v",
             {record.archive, record.output, *files.err});
        return;
    }
    reportCleanup(removeBrokenFiles(files.value, record, folder.value), record);
}

void settlePendingExtraction(const Config& cfg) {
    const std::string recordPath = kPendingRecordPath;
    // A temporary file left by a crash while the records were being written.
    removeFileDurably(recordPath + ".tmp");
    const Result<FileInfo> info = lstatPath(recordPath);
    if (!info.ok() && info.err->kind == ErrorKind::NotFound) return;
    Result<std::string> text = info.ok() ? readFile(recordPath) : Result<std::string>(*info.err);
    Result<std::vector<PendingExtraction>> records =
        text.ok() ? decodePendingRecords(text.value)
                  : Result<std::vector<PendingExtraction>>(*text.err);
    if (!records.ok()) {
        logf("警告: 无法读取解压记录 %s: %v", {recordPath, *records.err});
        removeFileDurably(recordPath);
        return;
    }
    unsettledRecords = std::move(records.value);
    settleUnsettled(cfg, true);
    // Also when nothing changed: a file with no record in it goes.
    writePendingRecords();
}

void settlePendingAtPass(const Config& cfg) {
    if (!unsettledRecords.empty()) settleUnsettled(cfg, false);
}

}  // namespace wexlo
