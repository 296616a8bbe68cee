#include "pass/extract.h"

#include <algorithm>
#include <chrono>

#include "intake/batch.h"
#include "intake/converted_names.h"
#include "intake/pending.h"
#include "intake/settle.h"
#include "intake/work_folders.h"
#include "pass/already_there.h"
#include "pass/decision.h"
#include "pass/free_space.h"
#include "pass/known_listings.h"
#include "platform/dir_handle.h"
#include "platform/disk.h"
#include "platform/log.h"
#include "platform/path.h"
#include "sevenzip/commands.h"
#include "sevenzip/entries.h"
#include "sevenzip/legacy_names.h"
#include "sevenzip/rar_volume.h"

namespace wexlo {

namespace {

// Takes the archive out of processingArchives on every way out of the procedure.
class InProgress {
  public:
    InProgress(ArchiveSet& set, const std::string& path) : set_(set), path_(path) {}
    ~InProgress() { set_.remove(path_); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

  private:
    ArchiveSet& set_;
    const std::string& path_;
};

// A later volume of a RAR set is read through the set's first volume; on its
// own 7-Zip fails on it, every pass, and may leave partial files behind. A
// head that cannot be read is no reason to pass the file over.
bool isLaterVolume(Disk& disk, const std::string& archivePath) {
    const Result<std::string> head = disk.readFileHead(archivePath, kRarHeadBytes);
    return head.ok() && isLaterRarVolume(head.value);
}

// The stamp of the file once its first reading is stableSeconds old, when
// size and modification time are still the same; none when it changed or
// cannot be read. The wait is not interrupted by cancellation.
std::optional<FileStamp> secondReading(const Host& host, const std::string& path,
                                       int64_t stableSeconds, std::optional<FirstReading> first) {
    if (!first) first = takeFirstReading(host, path);
    if (!first) return std::nullopt;
    const Clock::TimePoint now = host.clock.now();
    const auto left = stabilityWaitLeft(stableSeconds, now - first->at);
    if (left.count() > 0) host.clock.sleepUntil(now + left);
    const Result<FileStamp> second = host.disk.stampPath(path);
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
Result<ArchiveListing> listArchive(const Host& host, const Config& cfg,
                                   const std::string& archivePath,
                                   const std::optional<FileStamp>& stamp, KnownListings& known,
                                   const WhileWaiting& whileWaiting) {
    if (stamp) {
        if (std::optional<ArchiveListing> kept = known.find(archivePath, *stamp))
            return std::move(*kept);
    }
    Result<ArchiveListing> listed = listArchiveEntries(host.programs, host.disk, cfg.SevenZipPath,
                                                       archivePath, cfg.Password, whileWaiting);
    if (stamp && listed.ok()) {
        known.keep(archivePath, *stamp, listed.value);
    } else {
        known.forget(archivePath);
    }
    return listed;
}

// The identity of what is under the path, when it can be read.
std::optional<FileIdentity> identityOf(Disk& disk, const std::string& path, bool folder) {
    const Result<FileStamp> stamp = folder ? disk.lstampPath(path) : disk.stampPath(path);
    if (!stamp.ok()) return std::nullopt;
    return folder ? folderIdentity(stamp.value) : fileIdentity(stamp.value);
}

// What the renames of one extraction's move may wait in all for files that
// other programs hold.
constexpr auto kRenameWaitBudget = std::chrono::seconds(5);

// Moves a finished extraction, whole and on the disk, from the member's
// temporary folder to the target; `blocked` gets the folders whose places
// were taken.
Status placeFinished(const Host& host, BatchMember& member, const Config& cfg,
                     std::vector<BlockedFolder>& blocked) {
    const PendingExtraction& record = member.record;
    // Files another program keeps open are waited for a few seconds in all,
    // not each for its own: the user's program may hold them for hours.
    const RenameWaitBudget budget(kRenameWaitBudget);
    // From here a crash finishes the move instead of extracting again. The
    // new name is not flushed: lost, it costs one more extraction.
    const std::string partial = baseName(record.output);
    const std::string complete = baseName(completeFolderPath(record.output));
    const bool renamed =
        !host.disk.renameHeldDir(member.output, member.parent, partial, member.parent, complete);
    const MoveOutcome moved = placeExtraction(host, record, member.parent, std::move(member.output),
                                              renamed ? complete : partial, cfg);
    // It names the file and what holds it up; no folder is to blame.
    if (moved.err && moved.err->kind == ErrorKind::Busy) return moved.err;
    if (moved.err) return errorf("创建输出目录失败: %w", {*moved.err});
    if (!moved.placed) {
        return errorf("创建输出目录失败: %w",
                      {makeError(record.target + ": 不是目录", ErrorKind::Exists)});
    }
    blocked = moved.blocked;
    if (!blocked.empty()) return blockedError(blocked);
    return std::nullopt;
}

// A finished extraction whose flush failed: its folder goes as a failed
// extraction's does, and the next pass tries again.
Status dropUnflushed(Disk& disk, BatchMember& member, const Error& why) {
    disk.removeHeldDir(member.parent, baseName(member.record.output), std::move(member.output));
    return errorf("写入磁盘失败: %w", {why});
}

// The top-level names of the folder's entries; the whole folder when they
// cannot be read.
std::vector<std::string> topLevelNames(Disk& disk, const DirHandle& folder) {
    std::vector<DirEntry> entries;
    if (disk.readDirAt(folder, entries)) return {""};
    std::vector<std::string> names;
    for (DirEntry& entry : entries)
        names.push_back(std::move(entry.name));
    return names;
}

// The top-level names of the listing's entries; the whole folder when the
// entries are not known.
std::vector<std::string> topLevelNames(const ArchiveListing& listing) {
    if (!listing.entries) return {""};
    std::vector<std::string> names;
    listing.entries->allOf([&](EntryKind, std::string_view path) {
        const std::string_view top = path.substr(0, path.find(kPathSeparator));
        if (names.empty() || names.back() != top) names.emplace_back(top);
        return true;
    });
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The name the target has in the folder that holds the archive; the whole
// folder when it is that folder itself (an archive named ".zip").
std::string nameIn(const std::string& parentDir, const std::string& target) {
    return target != parentDir && dirName(target) == parentDir ? baseName(target) : "";
}

// Puts a finished extraction into the pass's batch: its files wait in the
// temporary folder, under its record, for the batch's one flush.
void joinBatch(const Host& host, const PendingExtraction& record, const std::string& name,
               DirHandle output, Batch& batch) {
    const std::string parentDir = dirName(record.output);
    FolderNames footprint{parentDir, {}};
    if (record.target == parentDir) {
        footprint.names = topLevelNames(host.disk, output);
    } else {
        footprint.names = {nameIn(parentDir, record.target)};
    }
    if (batch.members.empty()) batch.firstJoined = host.clock.now();
    batch.members.push_back(
        {record, name, std::move(footprint), markLog(), std::nullopt, {}, std::move(output)});
    batch.records.push_back(encodePendingRecord(record));
}

// The identity of the held folder, when it can be read.
std::optional<FileIdentity> identityOf(Disk& disk, const DirHandle& dir) {
    const Result<FileStamp> stamp = disk.stampDir(dir);
    if (!stamp.ok()) return std::nullopt;
    return folderIdentity(stamp.value);
}

// Why what 7-Zip wrote cannot be Wexlo's: the path it was given no longer
// leads to the held folder, or its name holds another one (a folder renamed
// away, or swapped for a link, while 7-Zip ran). None when both hold it.
Status swappedWhileExtracting(Disk& disk, const DirHandle& parent, const DirHandle& output) {
    const Result<FileStamp> atPath = disk.lstampPath(output.path());
    const Result<FileStamp> held = disk.stampDir(output);
    if (disk.holdsAt(parent, baseName(output.path()), output) && atPath.ok() && held.ok() &&
        atPath.value.device == held.value.device && atPath.value.fileId == held.value.fileId) {
        return std::nullopt;
    }
    return makeError("临时目录 " + output.path() + " 在解压期间被移动或替换，未移入任何文件");
}

// True when a member's move may put something where the decision reads.
bool batchMeets(const Batch& batch, const FolderNames& reads) {
    return std::any_of(batch.members.begin(), batch.members.end(), [&](const BatchMember& member) {
        return readsMeet(reads, member.footprint);
    });
}

// Members wait for the batch's flush no longer than this, and a batch holds
// no more than kBatchMembers; an extraction of more than kBatchBytes, or of
// a size not known, may take long: the batch is completed before it starts.
constexpr auto kBatchAge = std::chrono::seconds(1);
constexpr size_t kBatchMembers = 32;
constexpr uint64_t kBatchBytes = 64ull << 20;

bool batchFullOrOld(const Batch& batch, Clock& clock) {
    return !batch.members.empty() &&
           (batch.members.size() >= kBatchMembers || clock.now() - batch.firstJoined > kBatchAge);
}

// Completes the batch; the failure of the member of the archive `own`, if
// any, is given back instead of logged. `running`: the record of the
// extraction under way meanwhile, which stays on disk.
Status completeMembers(const Config& cfg, ExtractionState& state, const std::string* own,
                       const std::optional<PendingExtraction>& running = std::nullopt);

// While 7-Zip runs, however long it takes: a batch grown old meanwhile is
// completed at once, so that no finished extraction waits for it. Completing
// earlier than extractArchiveInBatch asks never lets a decision miss a member's
// result.
WhileWaiting completingOldBatch(const Config& cfg, ExtractionState& state,
                                const std::optional<PendingExtraction>& running = std::nullopt,
                                PendingRecordScope* scope = nullptr) {
    return [&cfg, &state, running, scope] {
        if (!batchFullOrOld(state.batch, state.host.clock)) return;
        completeMembers(cfg, state, nullptr, running);
        if (scope) scope->forgetBatched();
    };
}

// What the extraction may take of the file system of `dir`, as the check
// before it reckons; none when that cannot be read.
std::optional<uint64_t> spaceLimit(Disk& disk, const std::string& dir) {
    const Result<DiskSpace> space = disk.diskSpace(dir);
    if (!space.ok()) return std::nullopt;
    return usableSpace(space.value);
}

// The one way in: 7-Zip writes into a new folder of Wexlo's own beside the
// archive, never into the target, so nothing there is ever removed and a
// cut-off run leaves nothing under a name the user sees. Each password gets a
// folder and a record of its own, and a wrong one's folder goes with whatever
// 7-Zip left in it before the next is tried, the one that worked last time
// first. `announce` is logged once the first folder exists. A successful
// extraction joins the pass's batch, its record kept; completeBatch moves it
// in and logs the success once the record is gone, so that a script acting
// on it cannot leave the next start a record to settle.
//
// No file 7-Zip writes may outgrow the space the extraction may take: a
// listing can understate a size (gzip's size wraps at 4 GiB), and 7-Zip
// stopped at that limit is the shortage the check before it reports.
Status extractVia(const std::string& archivePath, const std::string& name,
                  const std::string& target, const std::optional<std::string>& announce,
                  const ArchiveListing& listing, const Config& cfg, ExtractionState& state,
                  const DirHandle* scanFolder) {
    const Host& host = state.host;
    const std::string parentDir = dirName(archivePath);
    const std::optional<uint64_t> limit = spaceLimit(host.disk, parentDir);
    // Held from here until the move is over: every folder below is made,
    // checked and moved relative to it. Reached from the scan folder, so
    // that a folder above the archive swapped for a link since the walk
    // leads nowhere.
    Result<DirHandle> parent =
        scanFolder ? host.disk.openDirBelow(*scanFolder, parentDir) : host.disk.openDir(parentDir);
    if (!parent.ok()) return errorf("创建输出目录失败: %w", {*parent.err});
    bool announced = false;
    const auto attempt = [&](const std::string& password) -> Status {
        const std::string folderName = partialFolderName(name);
        PendingExtraction record{archivePath,
                                 target,
                                 joinPath(parentDir, folderName),
                                 identityOf(host.disk, archivePath, false),
                                 {},
                                 identityOf(host.disk, parent.value)};
        Result<DirHandle> output = host.disk.createDirAt(parent.value, folderName);
        if (!output.ok()) return errorf("创建输出目录失败: %w", {*output.err});
        record.outputId = identityOf(host.disk, output.value);
        PendingRecordScope pending(host, state.unsettledRecords, state.batch.records, record);
        if (announce && !announced) logf("%s", {*announce});
        announced = true;
        Status err = extractWith7z(host.programs, cfg.SevenZipPath, record.archive, record.output,
                                   password, cfg.Overwrite, state.zoneMark, listing.codePage, limit,
                                   &output.value, completingOldBatch(cfg, state, record, &pending));
        if (!err) err = swappedWhileExtracting(host.disk, parent.value, output.value);
        if (err) {
            // The error is what the caller reports, so a failed removal stays
            // silent; without the folder the next pass tries again.
            host.disk.removeHeldDir(parent.value, folderName, std::move(output.value));
            return err;
        }
        // Still in the temporary folder, so that the names reach the disk
        // with the data and a crash before the move leaves nothing half
        // converted.
        if (listing.names) convertNamesIn(host.disk, output.value, *listing.names, cfg.Overwrite);
        // The record on disk already holds it as the batch will.
        pending.keep();
        joinBatch(host, record, name, std::move(output.value), state.batch);
        return std::nullopt;
    };
    const Result<std::optional<size_t>> opened =
        tryPasswords(cfg.Password, listing.password, attempt);
    if (!opened.ok() && opened.err->kind == ErrorKind::TooLarge && limit) {
        // It needs more than it may take, by how much nobody knows.
        logf("%s", {shortageLine(archivePath, SpaceShortage{*limit + 1, *limit})});
        return std::nullopt;
    }
    if (!opened.ok()) return *opened.err;
    state.batch.members.back().password = opened.value;
    state.batch.members.back().parent = std::move(parent.value);
    return std::nullopt;
}

// Why the target of an archive without inner folder cannot take its entries:
// something under that name that is not a real folder on the parent's device
// (a file, a link, a mount point). None when it is free or such a folder.
Status targetRefused(Disk& disk, const std::string& target, const std::string& parentDir) {
    const Result<FileInfo> existing = disk.lstatPath(target);
    if (!existing.ok()) {
        return existing.err->kind == ErrorKind::NotFound ? std::nullopt : existing.err;
    }
    // The system's own words for a file; a link is judged below, never followed.
    if (!existing.value.isDir && !existing.value.isLink) return disk.makeDirs(target);
    const Result<FileStamp> folder = disk.lstampPath(target);
    const Result<FileStamp> parent = disk.lstampPath(parentDir);
    if (existing.value.isLink || !folder.ok() || !parent.ok() ||
        folder.value.device != parent.value.device) {
        return makeError(target + ": 是链接或另一个文件系统的挂载点，不是普通目录",
                         ErrorKind::Exists);
    }
    return std::nullopt;
}

}  // namespace

std::optional<FirstReading> takeFirstReading(const Host& host, const std::string& path) {
    const Result<FileStamp> stamp = host.disk.stampPath(path);
    if (!stamp.ok()) return std::nullopt;
    // Taken after the reading, so the wait is never short of a full one.
    return FirstReading{stamp.value, host.clock.now()};
}

std::chrono::nanoseconds stabilityWaitLeft(int64_t stableSeconds,
                                           std::chrono::nanoseconds elapsed) {
    const auto waitNs =
        static_cast<int64_t>(static_cast<uint64_t>(stableSeconds) * 1'000'000'000ULL);
    const int64_t elapsedNs = std::max<int64_t>(elapsed.count(), 0);
    if (waitNs <= elapsedNs) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(waitNs - elapsedNs);
}

const char* const kArchiveFailed = "处理 %s 失败: %v";

namespace {

// From here on the records say that the members are being moved in, so
// that a start after a crash reports each one in place.
void markMoving(const Host& host, Batch& batch, const std::vector<PendingExtraction>& waiting,
                const std::optional<PendingExtraction>& running) {
    std::vector<std::string> marked;
    for (BatchMember& member : batch.members) {
        member.record.moving = true;
        marked.push_back(encodePendingRecord(member.record));
    }
    writePendingRecords(host, waiting, marked, running);
}

Status completeMembers(const Config& cfg, ExtractionState& state, const std::string* own,
                       const std::optional<PendingExtraction>& running) {
    Batch batch = std::move(state.batch);
    state.batch = Batch{};
    if (batch.members.empty()) return std::nullopt;
    // One flush for all: the members' files and folders, and the record that
    // holds them, reach the disk before the first folder is renamed
    // complete, and nothing else waits in it. A flush that fails fails every
    // member: nothing of theirs may take a final name unwritten.
    // Each folder through its handle: one renamed away and another put under
    // its name meanwhile is not what is flushed.
    std::vector<const DirHandle*> flushed;
    for (const BatchMember& member : batch.members)
        flushed.push_back(&member.output);
    const Host& host = state.host;
    // The records' file through Wexlo's own folder, wherever that went, and
    // named by its name alone, as everywhere in the log.
    Status flushErr = host.disk.flushFileAt(host.ownFolder, kPendingRecordName);
    if (!flushErr) flushErr = host.disk.flushWritten({}, flushed, nullptr);
    if (flushErr) flushErr = ownFileError(host, *flushErr);
    if (flushErr) {
        // The records go first: a crash before the folders are removed leaves
        // folders no record holds, never a record that takes them for moved in.
        writePendingRecords(host, state.unsettledRecords, {}, running);
    } else {
        markMoving(host, batch, state.unsettledRecords, running);
    }
    Status ownErr;
    for (BatchMember& member : batch.members) {
        std::vector<BlockedFolder> blocked;
        Status placed = flushErr ? dropUnflushed(host.disk, member, *flushErr)
                                 : placeFinished(host, member, cfg, blocked);
        // While the same things take those places, the archive is not
        // extracted again; once they are gone, what is missing is.
        state.knownListings.rememberBlocked(member.record.archive, std::move(blocked));
        if (Status err = std::move(placed)) {
            if (own && *own == member.record.archive) {
                ownErr = std::move(err);
            } else {
                putLogAt(member.mark, kArchiveFailed, {member.record.archive, *err});
            }
            continue;
        }
        if (member.password)
            state.knownListings.rememberPassword(member.record.archive, *member.password);
        putLogAt(member.mark, kExtracted, {member.name, member.record.target});
    }
    writePendingRecords(host, state.unsettledRecords, {}, running);
    releaseLog();
    return ownErr;
}

}  // namespace

void completeBatch(const Config& cfg, ExtractionState& state) {
    completeMembers(cfg, state, nullptr);
}

Status extractArchive(const RunContext& ctx, const std::string& archivePath, Config cfg,
                      ExtractionState& state, const std::optional<FirstReading>& first,
                      const DirHandle* scanFolder) {
    const Status err = extractArchiveInBatch(ctx, archivePath, cfg, state, first, scanFolder);
    const Status placed = completeMembers(cfg, state, &archivePath);
    return err ? err : placed;
}

namespace {

// The stability: the archive unchanged through the wait, announced first,
// its stamp kept for the listing. Finished extractions do not wait through
// another archive's wait.
void readStability(ArchiveFacts& facts, const Config& cfg, ExtractionState& state,
                   const std::optional<FirstReading>& first) {
    logf("检查文件是否稳定: %s", {facts.place.name});
    if (!first ||
        stabilityWaitLeft(cfg.FileStableSeconds, state.host.clock.now() - first->at).count() > 0) {
        completeBatch(cfg, state);
    }
    facts.stamp = secondReading(state.host, facts.place.archive, cfg.FileStableSeconds, first);
    facts.stable = facts.stamp.has_value();
}

// The listing, under the stamp the stability wait read or, without one, the
// stamp as it is now; one that fails is warned about and shows no folder.
// What a member's move may put where an inner folder's entries go is moved
// in before anything there is read.
void readListing(ArchiveFacts& facts, const Config& cfg, ExtractionState& state) {
    const ArchivePlace& place = facts.place;
    if (!facts.stable) {
        if (Result<FileStamp> now = state.host.disk.stampPath(place.archive); now.ok())
            facts.stamp = now.value;
    }
    Result<ArchiveListing> listed =
        listArchive(state.host, cfg, place.archive, facts.stamp, state.knownListings,
                    completingOldBatch(cfg, state));
    if (!listed.ok()) {
        logf("警告: 无法判断压缩包 %s 的目录结构: %v", {place.archive, *listed.err});
        listed.value = ArchiveListing{};
    }
    facts.listing = std::move(listed.value);
    if (facts.listing->hasFolder && !state.batch.members.empty() &&
        batchMeets(state.batch, {place.parentDir, topLevelNames(*facts.listing)})) {
        completeBatch(cfg, state);
    }
}

// Reads the fact the decision asks for.
void readFact(Fact fact, ArchiveFacts& facts, const Config& cfg, ExtractionState& state,
              const std::optional<FirstReading>& first) {
    const ArchivePlace& place = facts.place;
    const Host& host = state.host;
    switch (fact) {
        case Fact::Info:
            facts.info = host.disk.statPath(place.archive);
            break;
        case Fact::LaterVolume:
            facts.laterVolume = isLaterVolume(host.disk, place.archive);
            break;
        case Fact::Stability:
            readStability(facts, cfg, state, first);
            break;
        case Fact::HeldForWriting:
            facts.heldForWriting = host.disk.heldForWriting(place.archive);
            break;
        case Fact::Listing:
            readListing(facts, cfg, state);
            break;
        case Fact::TargetTaken:
            facts.targetTaken = host.disk.statPath(place.target).ok();
            break;
        case Fact::AlreadyThere:
            facts.alreadyThere =
                nothingToExtract(host.disk, *facts.listing, outputFolder(facts), cfg.Overwrite);
            break;
        case Fact::StillBlocked:
            facts.stillBlocked = foldersStillBlocked(host.disk, *facts.listing);
            break;
        case Fact::TargetRefused:
            facts.targetRefused = targetRefused(host.disk, place.target, place.parentDir);
            break;
        case Fact::FreeSpace:
            facts.freeSpace = host.disk.diskSpace(place.parentDir);
            break;
    }
}

// Does what the decision says: logs its lines, then fails, or runs 7-Zip.
Status act(const Decision& decision, const ArchiveFacts& facts, const Config& cfg,
           ExtractionState& state, const DirHandle* scanFolder) {
    for (const std::string& line : decision.lines)
        logf("%s", {line});
    if (decision.error || !decision.extract) return decision.error;
    // An extraction that may take long does not keep finished ones waiting.
    const ArchiveListing& listing = *facts.listing;
    if (!listing.totalSize || *listing.totalSize > kBatchBytes ||
        batchFullOrOld(state.batch, state.host.clock)) {
        completeBatch(cfg, state);
    }
    return extractVia(facts.place.archive, facts.place.name, decision.extract->folder,
                      decision.extract->announce, listing, cfg, state, scanFolder);
}

}  // namespace

Status extractArchiveInBatch(const RunContext& ctx, const std::string& archivePath, Config cfg,
                             ExtractionState& state, const std::optional<FirstReading>& first,
                             const DirHandle* scanFolder) {
    if (Status err = ctx.err()) return err;
    if (state.processingArchives.containsElseInsert(archivePath)) {
        logf("跳过 %s：该文件当前正在处理中", {archivePath});
        return std::nullopt;
    }
    const InProgress inProgress(state.processingArchives, archivePath);

    ArchiveFacts facts;
    facts.place = placeOf(archivePath);
    const ArchivePlace& place = facts.place;
    // Whatever this archive's decision may see of a member's move is moved
    // in first: the archive itself and the folder it goes to.
    if (batchFullOrOld(state.batch, state.host.clock) ||
        batchMeets(state.batch,
                   {place.parentDir, {place.name, nameIn(place.parentDir, place.target)}})) {
        completeBatch(cfg, state);
    }
    Decision decision = decideArchive(facts, cfg);
    while (decision.read) {
        readFact(*decision.read, facts, cfg, state, first);
        decision = decideArchive(facts, cfg);
    }
    return act(decision, facts, cfg, state, scanFolder);
}

}  // namespace wexlo
