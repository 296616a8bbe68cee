#include "pass/decision.h"

#include "core/format.h"
#include "platform/path.h"

namespace wexlo {

namespace {

constexpr const char* kStillWriting = "跳过 %s：文件可能仍在写入";

Decision readNext(Fact fact) {
    return Decision{fact, {}, std::nullopt, std::nullopt};
}

Decision logOnly(std::vector<std::string> lines) {
    return Decision{std::nullopt, std::move(lines), std::nullopt, std::nullopt};
}

Decision failure(std::vector<std::string> lines, Error err) {
    return Decision{std::nullopt, std::move(lines), std::move(err), std::nullopt};
}

Decision extraction(std::vector<std::string> lines, Extraction into) {
    return Decision{std::nullopt, std::move(lines), std::nullopt, std::move(into)};
}

// Up to the listing: what is not a whole archive at rest is passed over or
// left to a later pass. None once the listing may be read.
std::optional<Decision> beforeListing(const ArchiveFacts& facts, const Config& cfg) {
    if (!facts.info) return readNext(Fact::Info);
    if (!facts.info->ok()) return failure({}, errorf("无法访问压缩包: %w", {*facts.info->err}));
    // A named pipe would keep 7-Zip, and with it every later pass, waiting
    // for a writer forever; like a directory, it is no archive.
    if (facts.info->value.isDir || facts.info->value.isSpecial) return logOnly({});
    // A later volume of a RAR set is read through the set's first volume; on
    // its own 7-Zip fails on it, every pass, and may leave partial files behind.
    if (!facts.laterVolume) return readNext(Fact::LaterVolume);
    if (*facts.laterVolume) return logOnly({});
    if (cfg.FileStableSeconds > 0) {
        if (!facts.stable) return readNext(Fact::Stability);
        if (!*facts.stable) return logOnly({format(kStillWriting, {facts.place.archive})});
    }
    // A download client that keeps the file open, paused at a constant size:
    // 7-Zip could not open it, and a later pass finds it whole.
    if (!facts.heldForWriting) return readNext(Fact::HeldForWriting);
    if (*facts.heldForWriting) return logOnly({format(kStillWriting, {facts.place.archive})});
    if (!facts.listing) return readNext(Fact::Listing);
    return std::nullopt;
}

// Without overwrite, an archive whose entries are all in place already is
// done without 7-Zip, as if it had run; blocked folders whose places the
// same things still take make it fail as its extraction did. None when 7-Zip
// is to run.
std::optional<Decision> alreadyThere(const ArchiveFacts& facts, const Config& cfg,
                                     const std::string& layout) {
    if (cfg.Overwrite) return std::nullopt;
    if (!facts.alreadyThere) return readNext(Fact::AlreadyThere);
    if (!*facts.alreadyThere) return std::nullopt;
    if (!facts.stillBlocked) return readNext(Fact::StillBlocked);
    if (!facts.stillBlocked->empty()) return failure({layout}, blockedError(*facts.stillBlocked));
    return logOnly({layout, format(kExtracted, {facts.place.name, outputFolder(facts)})});
}

// An archive whose entries do not fit into the free space waits for a later
// pass, before any folder is made. An unknown size, or free space that cannot
// be read, is no reason to hold it back. None when 7-Zip may run.
std::optional<Decision> waitForSpace(const ArchiveFacts& facts) {
    const std::optional<uint64_t>& needed = facts.listing->totalSize;
    if (!needed) return std::nullopt;
    if (!facts.freeSpace) return readNext(Fact::FreeSpace);
    if (!facts.freeSpace->ok()) return std::nullopt;
    const std::optional<SpaceShortage> shortage = spaceShortage(needed, facts.freeSpace->value);
    if (!shortage) return std::nullopt;
    return logOnly({shortageLine(facts.place.archive, *shortage)});
}

// An archive with an inner folder goes beside itself; no skip rule applies.
Decision besideItself(const ArchiveFacts& facts, const Config& cfg) {
    const ArchivePlace& place = facts.place;
    const std::string layout =
        format("压缩包 %s 包含内部目录，直接解压到 %s", {place.name, place.parentDir});
    if (std::optional<Decision> done = alreadyThere(facts, cfg, layout)) return std::move(*done);
    if (std::optional<Decision> wait = waitForSpace(facts)) return std::move(*wait);
    return extraction({layout}, {place.parentDir, std::nullopt});
}

// An archive without one goes into its own folder, which may not be taken.
Decision intoItsFolder(const ArchiveFacts& facts, const Config& cfg) {
    const ArchivePlace& place = facts.place;
    if (cfg.SkipIfExist) {
        if (!facts.targetTaken) return readNext(Fact::TargetTaken);
        if (*facts.targetTaken) {
            return logOnly({format("跳过 %s：目标目录已存在 %s", {place.name, place.target})});
        }
    }
    const std::string layout =
        format("压缩包 %s 无内部目录，创建子目录 %s", {place.name, place.target});
    if (std::optional<Decision> done = alreadyThere(facts, cfg, layout)) return std::move(*done);
    if (!facts.targetRefused) return readNext(Fact::TargetRefused);
    if (const Status& refused = *facts.targetRefused) {
        return failure({}, errorf("创建输出目录失败: %w", {*refused}));
    }
    if (std::optional<Decision> wait = waitForSpace(facts)) return std::move(*wait);
    return extraction({}, {place.target, layout});
}

}  // namespace

ArchivePlace placeOf(const std::string& archivePath) {
    ArchivePlace place{archivePath, dirName(archivePath), baseName(archivePath), {}};
    std::string stem = place.name;
    const std::string_view ext = extension(archivePath);
    if (stem.ends_with(ext)) stem.resize(stem.size() - ext.size());
    place.target = joinPath(place.parentDir, newFolderName(stem));
    return place;
}

Decision decideArchive(const ArchiveFacts& facts, const Config& cfg) {
    if (std::optional<Decision> early = beforeListing(facts, cfg)) return std::move(*early);
    return facts.listing->hasFolder ? besideItself(facts, cfg) : intoItsFolder(facts, cfg);
}

const std::string& outputFolder(const ArchiveFacts& facts) {
    return facts.listing && facts.listing->hasFolder ? facts.place.parentDir : facts.place.target;
}

std::string shortageLine(const std::string& archivePath, const SpaceShortage& shortage) {
    return format("警告: 磁盘空间不足，暂不解压 %s（需要 %s，可用 %s），下次扫描时重试",
                  {archivePath, megabytesText(shortage.neededBytes, true),
                   megabytesText(shortage.usableBytes, false)});
}

Error blockedError(const std::vector<BlockedFolder>& blocked) {
    const BlockedFolder& first = blocked.front();
    std::string text = first.path + " 是" + first.what + "，不是普通目录，压缩包中的 " +
                       std::to_string(first.entries) + " 个条目没有解压到其中";
    if (blocked.size() > 1) {
        size_t entries = 0;
        for (const BlockedFolder& folder : blocked)
            entries += folder.entries;
        text += "；另有 " + std::to_string(blocked.size() - 1) + " 个目录的位置同样被占用，共 " +
                std::to_string(entries) + " 个条目";
    }
    return makeError(text);
}

const char* const kExtracted = "解压完成: %s → %s";

}  // namespace wexlo
