#include "extraction/settle.h"

#include <algorithm>

#include "core/crc32.h"
#include "extraction/pending.h"
#include "extraction/sevenzip.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

std::optional<std::vector<std::string>> entryElements(std::string_view path,
                                                      std::string_view separators) {
    if (path.empty() || separators.find(path.front()) != std::string_view::npos) {
        return std::nullopt;
    }
    const bool windowsNames = separators.find('\\') != std::string_view::npos;
    std::vector<std::string> elements;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(separators, start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view element = path.substr(start, end - start);
        start = end + 1;
        if (element == ".." || (windowsNames && element.find(':') != std::string_view::npos)) {
            return std::nullopt;
        }
        if (!element.empty() && element != ".") elements.emplace_back(element);
    }
    if (elements.empty()) return std::nullopt;
    return elements;
}

FileVerdict judgeFile(const ListedFile& listed, const FileInfo& found, const FileStamp& stamp,
                      int64_t startNs) {
    if (found.isDir || found.isLink || found.isSpecial || stamp.links > 1) {
        return FileVerdict::Keep;
    }
    // A file this extraction never touched: the user's own, or one 7-Zip left alone.
    if (std::max(stamp.mtimeNs, stamp.ctimeNs) < startNs) return FileVerdict::Keep;
    if (found.size != listed.size) return FileVerdict::Remove;
    return listed.crc ? FileVerdict::CompareContent : FileVerdict::Keep;
}

namespace {

// The path of an entry below the target folder, provided every folder on the
// way is a real folder, not a link.
std::optional<std::string> resolveEntry(const std::string& target, std::string_view entry) {
    const std::string separators = kPathSeparator == '/' ? "/" : "\\/";
    const std::optional<std::vector<std::string>> elements = entryElements(entry, separators);
    if (!elements) return std::nullopt;
    std::string path = target;
    for (size_t i = 0; i + 1 < elements->size(); ++i) {
        path = joinPath(path, (*elements)[i]);
        const Result<FileInfo> info = lstatPath(path);
        if (!info.ok() || !info.value.isDir || info.value.isLink) return std::nullopt;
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

// Removes the files of the archive that the cut-off extraction left broken in
// a folder that was there before it.
Status removeBrokenFiles(const PendingExtraction& record, int64_t startNs, const Config& cfg) {
    const Result<std::vector<ListedFile>> files =
        listArchiveFiles(cfg.SevenZipPath, record.archive, cfg.Password);
    if (!files.ok()) return files.err;
    // An entry can name the archive itself, in its own folder: never removed.
    const Result<FileStamp> archive = stampPath(record.archive);
    for (const ListedFile& file : files.value) {
        const std::optional<std::string> path = resolveEntry(record.target, file.path);
        if (!path) continue;
        const Result<FileInfo> found = lstatPath(*path);
        if (!found.ok()) continue;
        const Result<FileStamp> stamp = stampPath(*path);
        if (!stamp.ok()) continue;
        if (archive.ok() && stamp.value.device == archive.value.device &&
            stamp.value.fileId == archive.value.fileId) {
            continue;
        }
        const FileVerdict verdict = judgeFile(file, found.value, stamp.value, startNs);
        if (verdict == FileVerdict::Keep) continue;
        if (verdict == FileVerdict::CompareContent && contentMatches(*path, *file.crc)) continue;
        if (Status err = removeAll(*path)) return err;
    }
    return std::nullopt;
}

// The file system's clock can lag the wall clock by a tick; the record file
// was written just before 7-Zip started, by that clock. A tenth of a second
// at the most: a record file from another run, or a share's clock far
// behind, must not move the start back over files the extraction never
// touched.
int64_t recordedStart(const PendingExtraction& record, const FileInfo& recordFile) {
    return std::max(std::min(record.startNs, recordFile.mtimeNs), record.startNs - 100'000'000);
}

void settle(const PendingExtraction& record, int64_t startNs, const Config& cfg) {
    logf("清理未完成的解压: %s", {record.target});
    // A folder the user has removed, or replaced with a link or a file, is
    // no longer the one the extraction wrote into.
    const Result<FileInfo> target = lstatPath(record.target);
    if (!target.ok() || !target.value.isDir || target.value.isLink) return;
    const Status err =
        record.createdTarget ? removeAll(record.target) : removeBrokenFiles(record, startNs, cfg);
    if (err) logf("警告: 清理未完成的解压失败: %v", {*err});
}

}  // namespace

void removeBrokenFilesAfterFailure(const PendingExtraction& record, const Config& cfg) {
    // Without a record file (it could not be written) the recorded start stands.
    const Result<FileInfo> recordFile = lstatPath(kPendingRecordPath);
    const int64_t start =
        recordFile.ok() ? recordedStart(record, recordFile.value) : record.startNs;
    removeBrokenFiles(record, start, cfg);
}

void settlePendingExtraction(const Config& cfg) {
    const std::string recordPath = kPendingRecordPath;
    // A temporary file left by a crash while the record was being written.
    removeFileDurably(recordPath + ".tmp");
    const Result<FileInfo> info = lstatPath(recordPath);
    if (!info.ok() && info.err->kind == ErrorKind::NotFound) return;
    Result<std::string> text = info.ok() ? readFile(recordPath) : Result<std::string>(*info.err);
    Result<PendingExtraction> record =
        text.ok() ? decodePendingRecord(text.value) : Result<PendingExtraction>(*text.err);
    if (!record.ok()) {
        logf("警告: 无法读取解压记录 %s: %v", {recordPath, *record.err});
    } else {
        settle(record.value, recordedStart(record.value, info.value), cfg);
    }
    removeFileDurably(recordPath);
}

}  // namespace wexlo
