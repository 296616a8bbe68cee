/*
 * Drives decideArchive, which does no reading itself, through its question and answer loop. The
 * decision names the fact it needs next, readFact copies that fact from a made-up World into
 * ArchiveFacts, and decideArchive is asked again with what is known so far, until it wants nothing
 * more. Each row then compares two things: the facts asked for, in order, and the transcript of
 * what would be logged, run or reported as a failure. No file, disk or 7-Zip is touched.
 */
#include "pass/decision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wexlo {
namespace {

// The one is widened before the shift, so sizes built from this constant are 64-bit throughout.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// The settings the decision reads, at their defaults.
struct Settings {
    int64_t stableSeconds = 10;
    bool skipIfExist = true;
    bool overwrite = false;
};

// Settings the table does not vary come from defaultConfig; a decision that starts to depend on
// another setting needs a field in Settings and a line here.
Config configOf(const Settings& settings) {
    Config cfg = defaultConfig;
    cfg.FileStableSeconds = settings.stableSeconds;
    cfg.SkipIfExist = settings.skipIfExist;
    cfg.Overwrite = settings.overwrite;
    return cfg;
}

// Everything the procedure could read about the archive; by default a
// regular file at rest, 10 MiB without inner folder, whose folder is free
// and whose disk has room.
struct World {
    FileInfo info{};
    // Empty means the status could be read; with an error set, info is ignored.
    Status infoErr{};
    bool laterVolume = false;
    bool stable = true;
    bool held = false;
    bool hasFolder = false;
    // No value means that the listing gave no total, in which case the decision must not ask for
    // the free space at all.
    std::optional<uint64_t> totalSize = 10 * kMiB;
    bool targetTaken = false;
    bool alreadyThere = false;
    std::vector<BlockedFolder> stillBlocked{};
    Status refused{};
    Result<DiskSpace> space = DiskSpace{1000 * kMiB, 2000 * kMiB};
};

// Reads the fact the decision asks for out of the world, and names it.
std::string readFact(Fact fact, const World& w, ArchiveFacts& facts) {
    // Each branch stores the answer before returning its word. A branch that forgot to store would
    // leave the fact unknown, and decideArchive would ask for it again without end. The words,
    // joined by spaces, form the "reads" column of the table, so changing one means changing the
    // expected strings too.
    switch (fact) {
        case Fact::Info:
            facts.info = w.infoErr ? Result<FileInfo>(*w.infoErr) : Result<FileInfo>(w.info);
            return "info";
        case Fact::LaterVolume:
            facts.laterVolume = w.laterVolume;
            return "volume";
        case Fact::Stability:
            facts.stable = w.stable;
            return "stable";
        case Fact::HeldForWriting:
            facts.heldForWriting = w.held;
            return "held";
        case Fact::Listing:
            // The entries stay null because decideArchive does not compare them with the disk: it
            // asks for that comparison as the separate fact AlreadyThere.
            facts.listing = ArchiveListing{w.hasFolder, nullptr, w.totalSize};
            return "listing";
        case Fact::TargetTaken:
            facts.targetTaken = w.targetTaken;
            return "taken";
        case Fact::AlreadyThere:
            facts.alreadyThere = w.alreadyThere;
            return "there";
        case Fact::StillBlocked:
            facts.stillBlocked = w.stillBlocked;
            return "blocked";
        case Fact::TargetRefused:
            facts.targetRefused = w.refused;
            return "refused";
        case Fact::FreeSpace:
            facts.freeSpace = w.space;
            return "space";
    }
    // Reached only by a value that no case handles; the odd word then makes the comparison of the
    // reads fail.
    return "?";
}

// What the procedure does on the decision, in order: the lines it logs, the
// layout line logged once its own folder is made, 7-Zip's run, the failure.
std::vector<std::string> transcript(const Decision& decision) {
    // The decision's own lines come first because they are logged before 7-Zip runs. An
    // announcement has to wait until the folder exists, so it is marked "once made" to tell the
    // two kinds of layout line apart.
    std::vector<std::string> steps = decision.lines;
    if (decision.extract) {
        if (decision.extract->announce)
            steps.push_back("once made: " + *decision.extract->announce);
        steps.push_back("7-Zip → " + decision.extract->folder);
    }
    if (decision.error) steps.push_back("fails: " + decision.error->message);
    return steps;
}

// Every row starts from the default World and Settings and names only what differs. An empty list
// of steps means that the archive is passed over without a word.
TEST(ArchiveDecision, ReadsOnlyWhatEachRuleNeedsAndSaysWhatHappens) {
    const ArchivePlace place{"/in/a.zip", "/in", "a.zip", "/in/a"};
    const std::string ownFolder = "压缩包 a.zip 无内部目录，创建子目录 /in/a";
    const std::string beside = "压缩包 a.zip 包含内部目录，直接解压到 /in";
    const std::string stillWriting = "跳过 /in/a.zip：文件可能仍在写入";
    const std::vector<std::string> intoOwnFolder = {"once made: " + ownFolder, "7-Zip → /in/a"};
    const std::vector<std::string> intoParent = {beside, "7-Zip → /in"};
    // The shared start of the reads when a stability wait is set. With stableSeconds at 0 the word
    // "stable" drops out, so that row spells its reads out in full.
    const std::string upToListing = "info volume stable held listing";
    const std::string full = upToListing + " taken there refused space";
    // The last number counts the archive's entries that could not go into the folder. With both
    // folders blocked the message names the first with its 3 entries, mentions 1 more folder, and
    // gives the total 3 + 2 = 5.
    const BlockedFolder file{"/in/a/sub", "文件", {}, 3};
    const BlockedFolder link{"/in/a/lnk", "链接", {}, 2};
    const Error linkTarget = makeError("/in/a: 是链接或另一个文件系统的挂载点，不是普通目录");
    // Of the 6 MiB free, 5 MiB are held in reserve. The default archive needs 10 MiB and 1 MiB is
    // usable, which gives the "10.0 MB" and "1.0 MB" in the expected warnings.
    const DiskSpace tight{6 * kMiB, 100 * kMiB};  // 1 MiB usable beyond the reserve

    const struct {
        const char* name;
        Settings settings;
        World world;
        std::string reads;
        std::vector<std::string> steps;
    } cases[] = {
        // Up to the listing.
        {"gone before its status is read",
         {},
         {.infoErr = makeError("/in/a.zip: 没有那个文件", ErrorKind::NotFound)},
         "info",
         {"fails: 无法访问压缩包: /in/a.zip: 没有那个文件"}},
        {"a directory is passed over", {}, {.info = {.isDir = true}}, "info", {}},
        {"a named pipe is passed over", {}, {.info = {.isSpecial = true}}, "info", {}},
        {"a later RAR volume is passed over", {}, {.laterVolume = true}, "info volume", {}},
        {"changed during the stability wait",
         {},
         {.stable = false},
         "info volume stable",
         {stillWriting}},
        {"without a stability wait none is read",
         {.stableSeconds = 0},
         {.stable = false},
         "info volume held listing taken there refused space",
         intoOwnFolder},
        {"held open for writing", {}, {.held = true}, "info volume stable held", {stillWriting}},

        // Without an inner folder: its own folder.
        {"extracted into its own folder, announced once made", {}, {}, full, intoOwnFolder},
        {"its folder taken: skipped",
         {},
         {.targetTaken = true},
         upToListing + " taken",
         {"跳过 a.zip：目标目录已存在 /in/a"}},
        {"its folder taken, without the skip rule: extracted into it",
         {.skipIfExist = false},
         {.targetTaken = true},
         upToListing + " there refused space",
         intoOwnFolder},
        {"every entry there already: done without 7-Zip",
         {},
         {.alreadyThere = true},
         upToListing + " taken there blocked",
         {ownFolder, "解压完成: a.zip → /in/a"}},
        {"there but for folders still blocked: fails as the extraction did",
         {},
         {.alreadyThere = true, .stillBlocked = {file, link}},
         upToListing + " taken there blocked",
         {ownFolder,
          "fails: /in/a/sub 是文件，不是普通目录，压缩包中的 3 个条目没有解压到其中；另有 1 "
          "个目录的位置同样被占用，共 5 个条目"}},
        {"with overwrite what is there is not looked at",
         {.overwrite = true},
         {.alreadyThere = true},
         upToListing + " taken refused space",
         intoOwnFolder},
        {"its folder's place refused",
         {},
         {.refused = linkTarget},
         upToListing + " taken there refused",
         {"fails: 创建输出目录失败: " + linkTarget.message}},
        {"too large for the free space: waits, no line of its layout",
         {},
         {.space = tight},
         full,
         {"警告: 磁盘空间不足，暂不解压 /in/a.zip（需要 10.0 MB，可用 1.0 MB），下次扫描时重试"}},
        {"a size not listed: the free space is not read",
         {},
         {.totalSize = std::nullopt, .space = tight},
         upToListing + " taken there refused",
         intoOwnFolder},
        {"free space that cannot be read holds nothing back",
         {},
         {.space = makeError("statvfs: 权限不够")},
         full,
         intoOwnFolder},

        // With an inner folder: beside itself, no skip rule.
        {"beside itself, the layout line first",
         {},
         {.hasFolder = true},
         upToListing + " there space",
         intoParent},
        {"beside itself, whatever holds the name of its own folder",
         {},
         {.hasFolder = true, .targetTaken = true, .refused = linkTarget},
         upToListing + " there space",
         intoParent},
        {"beside itself, every entry there already",
         {},
         {.hasFolder = true, .alreadyThere = true},
         upToListing + " there blocked",
         {beside, "解压完成: a.zip → /in"}},
        {"beside itself, a folder still blocked",
         {},
         {.hasFolder = true, .alreadyThere = true, .stillBlocked = {link}},
         upToListing + " there blocked",
         {beside, "fails: /in/a/lnk 是链接，不是普通目录，压缩包中的 2 个条目没有解压到其中"}},
        {"beside itself with overwrite",
         {.overwrite = true},
         {.hasFolder = true, .alreadyThere = true},
         upToListing + " space",
         intoParent},
        {"beside itself, too large: no layout line",
         {},
         {.hasFolder = true, .space = tight},
         upToListing + " there space",
         {"警告: 磁盘空间不足，暂不解压 /in/a.zip（需要 10.0 MB，可用 1.0 MB），下次扫描时重试"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Config cfg = configOf(c.settings);
        ArchiveFacts facts;
        facts.place = place;
        std::string reads;
        // The first call knows only the place, so whatever it asks for is the cheapest fact in the
        // order, the file's status.
        Decision decision = decideArchive(facts, cfg);
        while (decision.read) {
            // Ends the loop if a fact is asked for over and over. The longest proper sequence, all
            // nine words of "full", is under 60 characters, so 200 leaves ample room.
            ASSERT_LT(reads.size(), 200u) << "asks again for what it was given: " << reads;
            if (!reads.empty()) reads += ' ';
            reads += readFact(*decision.read, c.world, facts);
            decision = decideArchive(facts, cfg);
        }
        // Compared as one string, so a fact read too early, in the wrong order or without need
        // fails the row just as a missing one does.
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(transcript(decision), c.steps);
    }
}

}  // namespace
}  // namespace wexlo
