#include "extraction/extract.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "extraction/entries.h"
#include "extraction/known_listings.h"
#include "extraction/pending.h"
#include "extraction/rar_volume.h"
#include "extraction/settle.h"
#include "extraction/sevenzip.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/path.h"

namespace wexlo {

ArchiveSet processingArchives;

bool ArchiveSet::containsElseInsert(const std::string& path) {
    std::lock_guard lock(mutex_);
    return !paths_.insert(path).second;
}

void ArchiveSet::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
}

namespace {

// Takes the archive out of processingArchives on every way out of the procedure.
class InProgress {
  public:
    explicit InProgress(const std::string& path) : path_(path) {}
    ~InProgress() { processingArchives.remove(path_); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

  private:
    const std::string& path_;
};

// The folder an archive without inner folder goes to: its name without the
// extension, beside it.
std::string targetFolder(const std::string& archivePath, const std::string& parentDir) {
    std::string name = baseName(archivePath);
    const std::string_view ext = extension(archivePath);
    if (name.ends_with(ext)) name.resize(name.size() - ext.size());
    return joinPath(parentDir, newFolderName(name));
}

// A later volume of a RAR set is read through the set's first volume; on its
// own 7-Zip fails on it, every pass, and may leave partial files behind. A
// head that cannot be read is no reason to pass the file over.
bool isLaterVolume(const std::string& archivePath) {
    const Result<std::string> head = readFileHead(archivePath, kRarHeadBytes);
    return head.ok() && isLaterRarVolume(head.value);
}

// The stamp of the file once its first reading is stableSeconds old, when
// size and modification time are still the same; none when it changed or
// cannot be read. The wait is not interrupted by cancellation.
std::optional<FileStamp> secondReading(const std::string& path, int64_t stableSeconds,
                                       std::optional<FirstReading> first) {
    if (!first) first = takeFirstReading(path);
    if (!first) return std::nullopt;
    const auto left =
        stabilityWaitLeft(stableSeconds, std::chrono::steady_clock::now() - first->at);
    if (left.count() > 0) std::this_thread::sleep_for(left);
    const Result<FileStamp> second = stampPath(path);
    if (!second.ok() || second.value.size != first->stamp.size ||
        second.value.mtimeNs != first->stamp.mtimeNs) {
        return std::nullopt;
    }
    return second.value;
}

// The archive's listing: whether it has an inner folder, and its entries
// where they could be read exactly. An archive listed before under
// the same stamp is not listed again; `stamp` is read before the listing, so
// a file changed while 7-Zip reads it is listed anew next time.
Result<ArchiveListing> listArchive(const Config& cfg, const std::string& archivePath,
                                   const std::optional<FileStamp>& stamp) {
    if (stamp) {
        if (std::optional<ArchiveListing> known = knownListings.find(archivePath, *stamp))
            return std::move(*known);
    }
    Result<ArchiveListing> listed = listArchiveEntries(cfg.SevenZipPath, archivePath, cfg.Password);
    if (stamp && listed.ok()) {
        knownListings.keep(archivePath, *stamp, listed.value);
    } else {
        knownListings.forget(archivePath);
    }
    return listed;
}

// Runs 7-Zip into the record's output and logs the success, once the output
// is in place and the record is taken back.
Status runExtraction(const PendingExtraction& record, const std::string& name, const Config& cfg,
                     PendingRecordScope& pending) {
    if (Status err = extractWith7z(cfg.SevenZipPath, record.archive, record.output, cfg)) {
        return err;
    }
    if (Status err = pending.complete()) return errorf("创建输出目录失败: %w", {*err});
    logf("解压完成: %s → %s", {name, record.target});
    return std::nullopt;
}

// The identities that let a later start check the archive and the folder
// before it removes anything; none when they cannot be read.
PendingExtraction describeRun(const std::string& archivePath, const std::string& target,
                              const std::string& output, bool createdTarget) {
    PendingExtraction record{archivePath, target, createdTarget, 0, output, {}, {}, {}};
    if (const Result<FileStamp> archive = stampPath(archivePath); archive.ok()) {
        record.archiveId = fileIdentity(archive.value);
    }
    if (const Result<FileStamp> folder = lstampPath(settlingFolder(record)); folder.ok()) {
        record.folderId = folderIdentity(folder.value);
    }
    return record;
}

// The archive's files already in the folder: with "-aos" 7-Zip leaves them
// alone. None when the entries are not known, or with overwrite.
std::optional<std::vector<std::string>> filesPresent(const ArchiveListing& listing,
                                                     const std::string& folder, bool overwrite) {
    if (overwrite || !listing.entries) return std::nullopt;
    std::vector<std::string> present;
    listing.entries->allOf([&](EntryKind kind, std::string_view path) {
        if (kind == EntryKind::File && lstatPath(joinPath(folder, std::string(path))).ok()) {
            present.emplace_back(path);
        }
        return true;
    });
    return present;
}

// The start of an extraction into a folder that exists, for telling the files
// it creates from those that were there: file systems stamp a new file with a
// clock that may lag the wall clock by one tick, so a tick is waited out
// after the reading, and every file created later is born after it.
int64_t startOfRun() {
    const int64_t start = wallClockNs();
    std::this_thread::sleep_for(kFileClockTick);
    return start;
}

// Extracts into a folder that was there before: on failure, the files this
// run made and left broken go again.
Status extractIntoExisting(const std::string& archivePath, const std::string& name,
                           const std::string& folder, const ArchiveListing& listing,
                           const Config& cfg) {
    PendingExtraction record = describeRun(archivePath, folder, folder, false);
    record.existedBefore = filesPresent(listing, folder, cfg.Overwrite);
    record.startNs = startOfRun();
    PendingRecordScope pending(record);
    Status err = runExtraction(record, name, cfg, pending);
    // An extraction refused before 7-Zip started wrote nothing to clean up.
    if (err && err->kind != ErrorKind::Refused) removeBrokenFilesAfterFailure(record, cfg);
    return err;
}

}  // namespace

std::optional<FirstReading> takeFirstReading(const std::string& path) {
    const Result<FileStamp> stamp = stampPath(path);
    if (!stamp.ok()) return std::nullopt;
    // Taken after the reading, so the wait is never short of a full one.
    return FirstReading{stamp.value, std::chrono::steady_clock::now()};
}

std::chrono::nanoseconds stabilityWaitLeft(int64_t stableSeconds,
                                           std::chrono::nanoseconds elapsed) {
    const auto waitNs =
        static_cast<int64_t>(static_cast<uint64_t>(stableSeconds) * 1'000'000'000ULL);
    const int64_t elapsedNs = std::max<int64_t>(elapsed.count(), 0);
    if (waitNs <= elapsedNs) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(waitNs - elapsedNs);
}

bool isFileStable(const std::string& path, int64_t stableSeconds) {
    return stableSeconds <= 0 || secondReading(path, stableSeconds, std::nullopt).has_value();
}

Status extractArchive(const RunContext& ctx, const std::string& archivePath, Config cfg,
                      const std::optional<FirstReading>& first) {
    if (Status err = ctx.err()) return err;
    if (processingArchives.containsElseInsert(archivePath)) {
        logf("跳过 %s：该文件当前正在处理中", {archivePath});
        return std::nullopt;
    }
    const InProgress inProgress(archivePath);

    const Result<FileInfo> info = statPath(archivePath);
    if (!info.ok()) return errorf("无法访问压缩包: %w", {*info.err});
    // A named pipe would keep 7-Zip, and with it every later pass, waiting
    // for a writer forever; like a directory, it is no archive.
    if (info.value.isDir || info.value.isSpecial) return std::nullopt;
    if (isLaterVolume(archivePath)) return std::nullopt;

    const std::string name = baseName(archivePath);
    // The archive as it is right before the listing.
    std::optional<FileStamp> stamp;
    if (cfg.FileStableSeconds > 0) {
        logf("检查文件是否稳定: %s", {name});
        stamp = secondReading(archivePath, cfg.FileStableSeconds, first);
        if (!stamp) {
            logf("跳过 %s：文件可能仍在写入", {archivePath});
            return std::nullopt;
        }
    } else if (Result<FileStamp> now = stampPath(archivePath); now.ok()) {
        stamp = now.value;
    }

    Result<ArchiveListing> listed = listArchive(cfg, archivePath, stamp);
    if (!listed.ok()) {
        logf("警告: 无法判断压缩包 %s 的目录结构: %v", {archivePath, *listed.err});
        listed.value = ArchiveListing{};
    }

    const std::string parentDir = dirName(archivePath);
    if (listed.value.hasFolder) {
        logf("压缩包 %s 包含内部目录，直接解压到 %s", {name, parentDir});
        if (nothingToExtract(listed.value, parentDir, cfg.Overwrite)) {
            logf("解压完成: %s → %s", {name, parentDir});
            return std::nullopt;
        }
        return extractIntoExisting(archivePath, name, parentDir, listed.value, cfg);
    }

    const std::string target = targetFolder(archivePath, parentDir);
    if (cfg.SkipIfExist && statPath(target).ok()) {
        logf("跳过 %s：目标目录已存在 %s", {name, target});
        return std::nullopt;
    }
    if (nothingToExtract(listed.value, target, cfg.Overwrite)) {
        logf("压缩包 %s 无内部目录，创建子目录 %s", {name, target});
        logf("解压完成: %s → %s", {name, target});
        return std::nullopt;
    }
    // Anything already under that name (even a dangling link) is not ours to
    // touch beyond what 7-Zip writes into it.
    const Result<FileInfo> existing = lstatPath(target);
    if (existing.ok() || existing.err->kind != ErrorKind::NotFound) {
        if (Status err = makeDirs(target)) return errorf("创建输出目录失败: %w", {*err});
        logf("压缩包 %s 无内部目录，创建子目录 %s", {name, target});
        return extractIntoExisting(archivePath, name, target, listed.value, cfg);
    }

    // A new folder is filled under a temporary name and takes its own name
    // only when 7-Zip has succeeded: a crash leaves nothing under the target's
    // name, and the temporary folder is Wexlo's alone to remove. Recorded
    // before the folder is made.
    PendingExtraction record =
        describeRun(archivePath, target, joinPath(parentDir, partialFolderName(name)), true);
    record.startNs = wallClockNs();
    PendingRecordScope pending(record);
    if (Status err = createNewDir(record.output)) return errorf("创建输出目录失败: %w", {*err});
    logf("压缩包 %s 无内部目录，创建子目录 %s", {name, target});

    Status err = runExtraction(record, name, cfg, pending);
    // The extraction error is what the caller reports, so a failed clean-up
    // stays silent; without the folder the next pass tries again.
    if (err) removeAll(record.output);
    return err;
}

bool isPartialFolderName(std::string_view name) {
    return name.starts_with(kPartialFolderPrefix);
}

std::string partialFolderName(std::string_view archiveName) {
    // Names are limited to 255 bytes (UTF-16 units on Windows): the archive's
    // name is cut at a character boundary to leave room for the rest.
    size_t keep = std::min<size_t>(archiveName.size(), 200);
    while (keep > 0 && keep < archiveName.size() &&
           (static_cast<unsigned char>(archiveName[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    // Unique, so that a temporary folder kept after a crash never takes in
    // the files of another run.
    static uint64_t counter = 0;
    uint64_t bits = static_cast<uint64_t>(wallClockNs()) ^ (++counter * 0x9E3779B97F4A7C15ULL);
    bits ^= bits >> 31;
    bits *= 0xBF58476D1CE4E5B9ULL;
    bits ^= bits >> 29;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(bits));
    return std::string(kPartialFolderPrefix) + std::string(archiveName.substr(0, keep)) + "-" +
           std::string(suffix, 8);
}

}  // namespace wexlo
