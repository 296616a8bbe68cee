// One archive's way through the procedure, on the host in memory.
#include "pass/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intake/pending.h"
#include "pass/known_listings.h"
#include "platform/log.h"
#include "platform/path.h"
#include "procedure/on_memory_host.h"
#include "sevenzip/entries.h"
#include "support/fake7z_log.h"
#include "support/memory_host.h"
#include "support/scoped.h"

namespace wexlo {
namespace {

using support::ArgVector;
using support::MemoryDisk;
using support::partialFolder;
using support::ScriptedArchive;
using support::ScriptedFailure;
using Lines = std::vector<std::string>;

// 7-Zip's bare listings: every entry at the top, or one inside a folder.
constexpr const char* kFlatListing =
    "2024-01-01 10:00:00 ....A            5            5  a.txt\n"
    "2024-01-01 10:00:00 ....A            5            5  b.txt\n";
// The folder "top" makes the archive count as having an inner folder, so it is extracted beside
// the archive instead of into a folder named after it.
constexpr const char* kFolderListing =
    "2024-01-01 10:00:00 D....            0            0  top\n"
    "2024-01-01 10:00:00 ....A            5            5  top/a.txt\n";

// An archive that lists as `listing` says and extracts into one file,
// fake-extracted.txt, as the fake 7-Zip of the end-to-end tests does.
ScriptedArchive listedAs(const char* listing) {
    ScriptedArchive archive;
    archive.listing = listing;
    // The extracted file is named in neither of the listings above. Its presence on the disk
    // therefore proves that 7-Zip ran, and an extraction never makes the listed entries complete.
    archive.entries = {support::fileEntry("fake-extracted.txt", "extracted\n")};
    return archive;
}

std::string under(const std::string& dir, std::string_view relative) {
    return MemoryDisk::under(dir, relative);
}

// The argument vectors Wexlo gives 7-Zip: every path verbatim.
ArgVector listingRun(const std::string& archive) {
    return {"l", "-ba", verbatimPath(archive)};
}
// The output folder is the temporary one derived from the archive's directory and name, not the
// final target, so the expected vector is the same for both layouts. The last switch tells 7-Zip
// to overwrite existing files (-aoa) or to skip them (-aos).
ArgVector extraction(const std::string& archive, bool overwrite = false) {
    const std::string dir = dirName(archive);
    return {"x", verbatimPath(archive), "-o" + verbatimPath(partialFolder(dir, baseName(archive))),
            "-y", overwrite ? "-aoa" : "-aos"};
}
// A listing that failed: on Windows listed once more, in UTF-8.
std::vector<ArgVector> failedListing(const std::string& archive) {
    std::vector<ArgVector> runs = {listingRun(archive)};
    // The expected number of runs for one failed listing thus depends on the host: two under
    // Windows name rules, one elsewhere. Tests that count runs take the size of this vector
    // instead of a fixed number.
    if (hostNameRules() == NameRules::Windows)
        runs.push_back({"l", "-ba", "-sccUTF-8", verbatimPath(archive)});
    return runs;
}

// Shared ground for the tests of the whole procedure: a disk, a clock and a 7-Zip in memory, with
// the log captured. A test scripts 7-Zip, calls extractArchive or the batch functions, then
// compares log lines, argument vectors and what lies on the disk. GoogleTest builds a new fixture
// for each test, so state carries over only between the cases of one table.
class ExtractArchiveTest : public OnMemoryHost {
  protected:
    void SetUp() override {
        disk_.addFolder(in_);
        setListing(kFlatListing);
        // The tests compare the log line by line, so anything written during the set-up has to go
        // first.
        log_.clear();
        cfg_.SevenZipPath = sevenZip_.program();
        cfg_.FileTypes = {".zip", ".rar", ".gz"};
        cfg_.SkipIfExist = true;
        // Zero seconds means no wait and no "检查文件是否稳定" line. Tests about stability set their own
        // value.
        cfg_.FileStableSeconds = 0;
    }

    // The default script answers for archives that have none of their own from sevenZip_.add. It
    // is built afresh here, so a failure or password put on the earlier default has to be set
    // again after this call.
    void setListing(const char* text) { sevenZip_.setDefault(listedAs(text)); }

    // Puts an archive on the disk and returns its path; an empty `dir` means the common "in"
    // folder. The bytes do not matter, since the listing and the entries come from the 7-Zip
    // script. Calling it again for the same name writes the file anew.
    std::string archive(const std::string& name, const std::string& dir = "") {
        const std::string path = under(dir.empty() ? in_ : dir, name);
        disk_.addFile(path, "archive bytes");
        return path;
    }

    Lines logged() const { return log_.lines(); }
    std::vector<ArgVector> runs() const { return sevenZip_.argVectors(); }
    std::string recordPath() const { return pendingRecordPath(fake_.host); }

    // Wexlo's temporary folders left in `dir`.
    Lines workFoldersIn(const std::string& dir) const {
        Lines found;
        for (const std::string& name : disk_.names(dir)) {
            // Matches the common prefix of the temporary names, so an expectation of an empty list
            // covers more than the partial folder of a single archive.
            if (name.starts_with(".wexlo-")) found.push_back(name);
        }
        return found;
    }

    // The procedure must leave nothing behind in the in-progress set, and
    // no folder of the disk held.
    void expectNotInProgress(const std::string& path) {
        // The query inserts the path when it is absent, so a passing check puts the archive in the
        // set itself. The removal below undoes that; without it the next extractArchive on this
        // path would be skipped as already in progress.
        EXPECT_FALSE(state_.processingArchives.containsElseInsert(path))
            << path << " still in progress";
        state_.processingArchives.remove(path);
        EXPECT_EQ(disk_.openHandles(), 1u);  // Wexlo's own folder
    }

    // A folder of its own for each case of a table.
    std::string caseFolder() { return MemoryDisk::at("case" + std::to_string(++cases_) + "/in"); }

    const std::string in_ = MemoryDisk::at("in");
    support::LogCapture log_;
    // Raised before it is used, so the first folder is "case1/in". It runs on through the whole
    // test, which keeps the cases apart on the one disk they share.
    int cases_ = 0;
};

// Each row fixes the layout, what already lies at the target and the skip rule, then checks the
// log, the exact 7-Zip runs and where the file ended up. The skip rule concerns only the folder
// named after the archive: with an inner folder that name is not the target, so an existing "a"
// changes nothing.
TEST_F(ExtractArchiveTest, LayoutAndSkipRule) {
    enum class Existing { None, Dir, File };
    struct Case {
        const char* name;
        const char* listing;
        Existing existing;  // what lies at "in/a" beforehand
        bool skipIfExist;
        const char* outputDir;  // relative to "in"; nullptr when 7-Zip must not extract
        Lines logs;             // with "$" for the "in" directory, "$a" for "in/a"
    };
    const Case cases[] = {
        {"flat archive gets a new folder",
         kFlatListing,
         Existing::None,
         true,
         "a",
         {"压缩包 a.zip 无内部目录，创建子目录 $a", "解压完成: a.zip → $a"}},
        {"inner folder goes beside the archive",
         kFolderListing,
         Existing::None,
         true,
         "",
         {"压缩包 a.zip 包含内部目录，直接解压到 $", "解压完成: a.zip → $"}},
        {"inner folder ignores the skip rule",
         kFolderListing,
         Existing::Dir,
         true,
         "",
         {"压缩包 a.zip 包含内部目录，直接解压到 $", "解压完成: a.zip → $"}},
        {"existing folder is skipped",
         kFlatListing,
         Existing::Dir,
         true,
         nullptr,
         {"跳过 a.zip：目标目录已存在 $a"}},
        {"existing folder is used without the skip rule",
         kFlatListing,
         Existing::Dir,
         false,
         "a",
         {"压缩包 a.zip 无内部目录，创建子目录 $a", "解压完成: a.zip → $a"}},
        {"existing file is skipped",
         kFlatListing,
         Existing::File,
         true,
         nullptr,
         {"跳过 a.zip：目标目录已存在 $a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = caseFolder();
        disk_.addFolder(in);
        // The runs add up over the cases, and the comparison below is for the whole list.
        sevenZip_.clearRuns();
        setListing(c.listing);
        if (c.existing == Existing::Dir) disk_.addFolder(under(in, "a"));
        if (c.existing == Existing::File) disk_.addFile(under(in, "a"), "not a folder");
        const std::string path = archive("a.zip", in);
        log_.clear();
        cfg_.SkipIfExist = c.skipIfExist;

        // A skipped archive is no error: the call returns nullopt for it just as for a finished
        // extraction. The log and the runs tell the two apart.
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);

        Lines want;
        for (std::string line : c.logs) {
            // Replaces the single placeholder of the line. "创建子目录 $a" loses two characters and
            // gains the path of "in/a"; "直接解压到 $" loses one and gains "in". A log line in the
            // table without a "$" would make compare throw, as the position would lie past the
            // end.
            const size_t at = line.find('$');
            const bool a = line.compare(at, 2, "$a") == 0;
            line.replace(at, a ? 2 : 1, a ? under(in, "a") : in);
            want.push_back(line);
        }
        EXPECT_EQ(logged(), want);
        // The listing is expected for skipped rows too, because the layout has to be known before
        // it is clear which target the skip rule applies to.
        std::vector<ArgVector> wantRuns = {listingRun(path)};
        if (c.outputDir != nullptr) {
            // An empty outputDir is the "in" folder itself, while nullptr means no extraction at
            // all, so the pointer is tested before the text is looked at.
            const std::string out = *c.outputDir ? under(in, c.outputDir) : in;
            // Every extraction is written into a folder of Wexlo's own, then moved in.
            wantRuns.push_back(extraction(path));
            EXPECT_TRUE(disk_.exists(under(out, "fake-extracted.txt")));
        }
        EXPECT_EQ(runs(), wantRuns);
        // Compares pointers, not text. That works because the table stores the very constants
        // declared above; a literal with equal content would not be sure to match. The check is
        // that the inner-folder layout does not leave an empty "a" behind.
        if (c.existing == Existing::None && c.listing == kFolderListing) {
            EXPECT_FALSE(disk_.exists(under(in, "a")));
        }
        expectNotInProgress(path);
    }
}

// When all entries are in place the procedure logs the same lines as after an extraction but
// starts 7-Zip for the listing only. The rows differ in one missing or changed entry, in
// overwrite, or in a listing that cannot be relied on.
TEST_F(ExtractArchiveTest, NothingMissingRunsNoExtraction) {
    // What the earlier extraction left: "top/a.txt" beside the archive for the
    // folder listing, "a/a.txt" and "a/b.txt" for the flat one.
    const auto extracted = [&](const std::string& in) {
        // Both layouts are laid out at once. The listing of the row decides which part is looked
        // at, so the other part is simply ignored.
        disk_.addFile(under(in, "top/a.txt"), "a");
        disk_.addFile(under(in, "a/a.txt"), "a");
        disk_.addFile(under(in, "a/b.txt"), "b");
    };
    MemoryDisk& disk = disk_;
    const struct {
        const char* name;
        const char* listing;
        std::function<void(const std::string&)> change;  // after `extracted`
        bool overwrite;
        // Whether an extraction is expected after the listing.
        bool runs;
    } cases[] = {
        {"inner folder, all there", kFolderListing, [](const std::string&) {}, false, false},
        {"no inner folder, all there", kFlatListing, [](const std::string&) {}, false, false},
        {"overwrite", kFolderListing, [](const std::string&) {}, true, true},
        {"one file missing", kFolderListing,
         [&](const std::string& in) { disk.remove(under(in, "top/a.txt")); }, false, true},
        {"the folder missing", kFolderListing,
         [&](const std::string& in) { disk.remove(under(in, "top")); }, false, true},
        {"a folder where a file was", kFlatListing,
         [&](const std::string& in) {
             disk.remove(under(in, "a/b.txt"));
             disk.addFolder(under(in, "a/b.txt"));
         },
         false, true},
        {"a listing not read exactly", "2024-01-01 10:00:00 ....A 5 5 top/a.txt\n",
         [](const std::string&) {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = caseFolder();
        extracted(in);
        c.change(in);
        sevenZip_.clearRuns();
        setListing(c.listing);
        const std::string path = archive("a.zip", in);
        // The flat rows have the folder "a" beforehand. Under the skip rule they would end with a
        // skip line before the question of missing entries came up.
        cfg_.SkipIfExist = false;
        cfg_.Overwrite = c.overwrite;
        log_.clear();

        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);

        // Again a comparison of pointers. The listing that is not read exactly is not
        // kFlatListing, so its expected target is "in": the path "top/a.txt" is still enough to
        // tell that there is a folder, but not enough to vouch for the entries.
        const bool flat = c.listing == kFlatListing;
        const std::string out = flat ? under(in, "a") : in;
        const Lines want =
            flat
                ? Lines{"压缩包 a.zip 无内部目录，创建子目录 " + out, "解压完成: a.zip → " + out}
                : Lines{"压缩包 a.zip 包含内部目录，直接解压到 " + out, "解压完成: a.zip → " + out};
        EXPECT_EQ(logged(), want);
        std::vector<ArgVector> wantRuns = {listingRun(path)};
        if (c.runs) wantRuns.push_back(extraction(path, c.overwrite));
        EXPECT_EQ(runs(), wantRuns);
        // The listed files may be there from the start, so they say nothing about a run. This file
        // can only come from 7-Zip.
        EXPECT_EQ(disk_.exists(under(out, "fake-extracted.txt")), c.runs);
        expectNotInProgress(path);
    }
}

// An entry of 1 EiB (1,099,511,627,776 MB) fits on no disk.
constexpr const char* kHugeFlatListing =
    "2024-01-01 10:00:00 ....A 1152921504606846976            5  a.txt\n";
// The same size one folder deeper, so that the check on space is exercised for the layout that
// extracts beside the archive as well.
constexpr const char* kHugeFolderListing =
    "2024-01-01 10:00:00 D....            0            0  top\n"
    "2024-01-01 10:00:00 ....A 1152921504606846976            5  top/a.txt\n";

TEST_F(ExtractArchiveTest, AnArchiveLargerThanTheFreeSpaceIsLeftForTheNextPass) {
    // The text stops before the amount available, which the test does not fix. The loop below
    // compares the beginning with this and the end with the retry notice.
    const std::string tooLarge = "警告: 磁盘空间不足，暂不解压 $（需要 1099511627776.0 MB，可用 ";
    const std::string tryAgain = "），下次扫描时重试";
    const struct {
        const char* name;
        const char* listing;
        bool topThere;          // "top/a.txt" beside the archive beforehand
        Lines logs;             // "$" for the "in" directory
        const char* outputDir;  // relative to "in"; nullptr when 7-Zip must not extract
    } cases[] = {
        {"no inner folder", kHugeFlatListing, false, {tooLarge}, nullptr},
        {"inner folder", kHugeFolderListing, false, {tooLarge}, nullptr},
        {"everything there already: no space needed",
         kHugeFolderListing,
         true,
         {"压缩包 a.zip 包含内部目录，直接解压到 $", "解压完成: a.zip → $"},
         nullptr},
        {"a file's size not listed: no check",
         "2024-01-01 10:00:00 ....A                         5  a.txt\n",
         false,
         {"压缩包 a.zip 无内部目录，创建子目录 $", "解压完成: a.zip → $"},
         "a"},
    };
    // Lack of space is a warning and not a failure: the call returns nullopt, and only the missing
    // extraction and the log line show that the archive was left alone. The row with everything in
    // place shows that the check on missing entries comes before the one on space.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = caseFolder();
        disk_.addFolder(in);
        if (c.topThere) disk_.addFile(under(in, "top/a.txt"), "a");
        sevenZip_.clearRuns();
        setListing(c.listing);
        const std::string path = archive("a.zip", in);
        log_.clear();

        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);

        const Lines got = logged();
        ASSERT_EQ(got.size(), c.logs.size());
        for (size_t i = 0; i < got.size(); ++i) {
            std::string want = c.logs[i];
            // The placeholder has another meaning in this row: the warning names the archive's
            // full path, while the other lines name the output folder. For example "$" becomes
            // "case1/in/a.zip" under the disk's root here, and "case4/in/a" in the last row.
            const bool shortage = c.logs[i] == tooLarge;
            want.replace(want.find('$'), 1,
                         shortage      ? path
                         : c.outputDir ? under(in, c.outputDir)
                                       : in);
            if (shortage) {
                // What is free on the disk, less the reserve, in its shape.
                EXPECT_TRUE(got[i].starts_with(want)) << got[i];
                EXPECT_TRUE(got[i].ends_with(" MB" + tryAgain)) << got[i];
            } else {
                EXPECT_EQ(got[i], want);
            }
        }
        const std::vector<ArgVector> ran = runs();
        // One run also fits the row where everything is there already, as it has no outputDir
        // either.
        EXPECT_EQ(ran.size(), c.outputDir ? 2u : 1u);  // the listing, and the extraction
        if (c.outputDir) {
            EXPECT_TRUE(disk_.exists(under(in, std::string(c.outputDir) + "/fake-extracted.txt")));
        }
        if (!c.outputDir && !c.topThere) {
            // Nothing was made: no folder, no temporary folder.
            EXPECT_EQ(disk_.names(in), Lines{"a.zip"});
        }
        expectNotInProgress(path);
    }
}

// With the skip rule off a plain file at "a" is no longer a reason to pass over the archive, and
// the folder cannot be made there. The error comes before the layout line is logged and before
// 7-Zip extracts, and the file keeps its content.
TEST_F(ExtractArchiveTest, FileInTheWayWithoutSkipRuleFailsCreation) {
    cfg_.SkipIfExist = false;
    disk_.addFile(under(in_, "a"), "not a folder");
    const std::string path = archive("a.zip");
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    // rfind with position 0 tests for a prefix. What follows it is the text of the cause, which is
    // left open here.
    EXPECT_EQ(err->message.rfind("创建输出目录失败: ", 0), 0u) << err->message;
    EXPECT_NE(err->cause, nullptr);
    EXPECT_EQ(logged(), Lines{});
    EXPECT_EQ(runs().size(), 1u);  // the listing only
    EXPECT_EQ(disk_.read(under(in_, "a")), "not a folder");
    expectNotInProgress(path);
}

// Which lines were logged while the record was still on disk.
Lines linesWithRecord;
// noteRecord is a plain function without captures, so it finds the disk and the record through
// these globals. The pointer is used without a check and has to be set before the sink is
// installed.
const MemoryDisk* recordDisk = nullptr;
std::string recordFile;
// Runs at the moment a line is logged, so it sees the disk as a program reading the log would. The
// line is copied, because the view need not outlive the call.
void noteRecord(std::string_view line) {
    if (recordDisk->exists(recordFile)) linesWithRecord.emplace_back(line);
}

TEST_F(ExtractArchiveTest, SuccessIsLoggedOnceTheRecordIsGone) {
    // A script that removes the archive on "解压完成" must not leave the next
    // start a record that would remove the folder it cannot extract again.
    linesWithRecord.clear();
    recordDisk = &disk_;
    recordFile = recordPath();
    // From here on each logged line is checked against the record. The sink is taken out again
    // below before the fixture goes, since recordDisk points at the fixture's disk.
    setLogSink(noteRecord);
    const std::string flat = archive("flat.zip");
    EXPECT_EQ(extractArchive(ctx_, flat, cfg_, state_), std::nullopt);
    setListing(kFolderListing);
    const std::string nested = archive("nested.zip");
    EXPECT_EQ(extractArchive(ctx_, nested, cfg_, state_), std::nullopt);
    setLogSink(nullptr);
    EXPECT_TRUE(disk_.exists(under(in_, "flat/fake-extracted.txt")));
    for (const std::string& line : linesWithRecord)
        EXPECT_EQ(line.find("解压完成"), std::string::npos) << line;
    // The folder's creation is logged while it is there.
    ASSERT_EQ(linesWithRecord.size(), 1u);
    // This is the line of flat.zip. The nested archive creates no folder, and its layout line is
    // logged while no record exists, so it adds nothing to the list.
    EXPECT_NE(linesWithRecord[0].find("创建子目录"), std::string::npos) << linesWithRecord[0];
}

// A finished extraction waits for the batch's flush about a second at most,
// whatever 7-Zip does meanwhile: here 7-Zip hangs on the next archive, in its
// listing or its extraction, until the finished one is in place and reported.
TEST_F(ExtractArchiveTest, AFinishedExtractionIsNotHeldWhile7ZipHangsOnTheNext) {
    // Three rows: 7-Zip hangs in the listing of b.zip, in its extraction, or in an extraction that
    // then fails. In each of them a.zip is already extracted and waits in the batch.
    const struct {
        std::string command;  // the one that hangs on b.zip
        bool fails;           // b.zip's extraction, once it stops hanging
    } cases[] = {{"l", false}, {"x", false}, {"x", true}};
    for (const auto& c : cases) {
        const std::string& command = c.command;
        SCOPED_TRACE(command + (c.fails ? ", failing" : ""));
        const std::string in = caseFolder();
        const std::string a = archive("a.zip", in), b = archive("b.zip", in);
        log_.clear();

        // What the user sees while 7-Zip hangs on b.zip: a second and a
        // quarter of it, called back every quarter, as runProgram does.
        bool heldWhileYoung = false;
        // These are filled from inside the hanging run. Looking after the call has returned would
        // be too late, because by then the record and the temporary folders have changed again.
        Lines linesMeanwhile;
        std::string recordMeanwhile;
        Lines foldersMeanwhile;
        ScriptedArchive hanging = listedAs(kFlatListing);
        // Called with the time 7-Zip has been running. At 1000 ms a.zip must still be waiting, at
        // 1250 ms it must be in place, reported and out of the record. Other calls, such as the
        // one at 250 ms, do nothing.
        const auto look = [&](std::chrono::milliseconds sofar) {
            if (sofar == std::chrono::milliseconds(1000)) {
                heldWhileYoung = !disk_.exists(under(in, "a"));
            } else if (sofar == std::chrono::milliseconds(1250)) {
                linesMeanwhile = log_.lines();
                // The record may be absent at this moment, which leaves the text empty. The
                // listing rows expect exactly that.
                if (disk_.exists(recordPath())) recordMeanwhile = disk_.read(recordPath());
                foldersMeanwhile = workFoldersIn(in);
            }
        };
        (command == "l" ? hanging.listTakes : hanging.extractTakes) =
            std::chrono::milliseconds(1250);
        (command == "l" ? hanging.whileListing : hanging.whileExtracting) = look;
        if (c.fails) hanging.extractFails = ScriptedFailure{};
        sevenZip_.add(b, hanging);

        // Returning nullopt here means only that 7-Zip has finished and the result has joined the
        // batch. It gets its final name once the batch is flushed, by completeBatch or, as in this
        // test, during the next archive's run.
        ASSERT_EQ(extractArchiveInBatch(ctx_, a, cfg_, state_), std::nullopt);
        ASSERT_FALSE(disk_.exists(under(in, "a")));  // in the batch, waiting for its flush

        const Status err = extractArchiveInBatch(ctx_, b, cfg_, state_);
        // What is on disk is b's record alone, or nothing once it failed.
        const std::string recordAfter = disk_.exists(recordPath()) ? disk_.read(recordPath()) : "";
        EXPECT_EQ(recordAfter.find(a), std::string::npos) << recordAfter;
        // A failed b.zip has to clear its own record at once, without waiting for completeBatch. A
        // successful one keeps it, because its result still lies in the temporary folder.
        EXPECT_EQ(recordAfter.empty(), c.fails) << recordAfter;
        // Brings b.zip to its final name where it succeeded. In the failing row a.zip is long in
        // place and b.zip has been cleaned up, so no further line appears in the log.
        completeBatch(cfg_, state_);
        EXPECT_EQ(err.has_value(), c.fails);

        EXPECT_TRUE(heldWhileYoung);
        EXPECT_TRUE(disk_.exists(under(in, "a/fake-extracted.txt")));
        Lines meanwhile = {"压缩包 a.zip 无内部目录，创建子目录 " + under(in, "a"),
                           "解压完成: a.zip → " + under(in, "a")};
        if (command == "x") {
            // Its layout line was held behind a's place and comes out with it.
            meanwhile.push_back("压缩包 b.zip 无内部目录，创建子目录 " + under(in, "b"));
            // The record of the running extraction stays, a's is gone.
            ASSERT_EQ(foldersMeanwhile.size(), 1u);
            EXPECT_NE(recordMeanwhile.find(foldersMeanwhile[0]), std::string::npos)
                << recordMeanwhile;
            EXPECT_EQ(recordMeanwhile.find(a), std::string::npos) << recordMeanwhile;
        } else {
            // During the listing there is no temporary folder: that of a.zip has been moved into
            // place, and b.zip gets none before its layout is known. Its layout line is missing
            // for the same reason.
            EXPECT_EQ(foldersMeanwhile, Lines{});
            EXPECT_EQ(recordMeanwhile, "");
        }
        // Shown once it was old, while 7-Zip still hung.
        EXPECT_EQ(linesMeanwhile, meanwhile);
        Lines all = {"压缩包 a.zip 无内部目录，创建子目录 " + under(in, "a"),
                     "解压完成: a.zip → " + under(in, "a"),
                     "压缩包 b.zip 无内部目录，创建子目录 " + under(in, "b")};
        // The failing row still shows the layout line of b.zip, as that is logged before the
        // outcome is known. Its error comes back as the return value and not as a log line.
        if (!c.fails) all.push_back("解压完成: b.zip → " + under(in, "b"));
        EXPECT_EQ(logged(), all);
        EXPECT_EQ(disk_.exists(under(in, "b/fake-extracted.txt")), !c.fails);
        EXPECT_EQ(workFoldersIn(in), Lines{});
        EXPECT_FALSE(disk_.exists(recordPath()));
    }
}

// The folder takes the archive's name without its last extension, whatever the case of its
// letters: "x.tar.gz" gives "x.tar", not "x".
TEST_F(ExtractArchiveTest, TargetFolderNames) {
    struct Case {
        const char* archive;
        const char* folder;  // relative to "in"; "" is "in" itself
    };
    const Case cases[] = {
        {"Archive.ZIP", "Archive"},
        {"x.tar.gz", "x.tar"},
        {"a.b.rar", "a.b"},
        {"名字 with space.zip", "名字 with space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string path = archive(c.archive);
        const std::string folder = under(in_, c.folder);
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        EXPECT_TRUE(disk_.exists(under(folder, "fake-extracted.txt")));
        // The runs of earlier cases are still in the list, so only the last one belongs to this
        // archive.
        EXPECT_EQ(runs().back(), extraction(path));
    }
}

// Without its extension nothing is left of the name ".rar", so the target is the directory the
// archive lies in. That one exists, and the skip rule applies to it.
TEST_F(ExtractArchiveTest, ArchiveNamedOnlyByItsExtensionTargetsItsOwnDirectory) {
    const std::string path = archive(".rar");
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged(), Lines{"跳过 .rar：目标目录已存在 " + in_});
    EXPECT_EQ(runs().size(), 1u);

    // Without the skip rule it goes into that directory, which stays afterwards.
    cfg_.SkipIfExist = false;
    // The failing run comes first because its clean-up is the danger here: the target is the
    // user's own directory with the archive in it. Only a folder made by the call may be removed,
    // so the archive has to be there afterwards.
    sevenZip_.defaultArchive().extractFails = ScriptedFailure{};
    EXPECT_TRUE(extractArchive(ctx_, path, cfg_, state_).has_value());
    EXPECT_EQ(runs().back(), extraction(path));
    EXPECT_TRUE(disk_.exists(path));
    sevenZip_.defaultArchive().extractFails.reset();
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_TRUE(disk_.exists(under(in_, "fake-extracted.txt")));
    EXPECT_EQ(workFoldersIn(in_), Lines{});
}

// A listing that fails does not stop the archive. It is treated as having no inner folder, which
// keeps its files together in a folder of their own whatever it contains, and the warning says
// why.
TEST_F(ExtractArchiveTest, ListingFailureFallsBackToNewFolder) {
    sevenZip_.defaultArchive().listFails = ScriptedFailure{};
    const std::string path = archive("a.zip");
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged(),
              (Lines{
                  "警告: 无法判断压缩包 " + path + " 的目录结构: 7z 列表命令失败: fake failure",
                  "压缩包 a.zip 无内部目录，创建子目录 " + under(in_, "a"),
                  "解压完成: a.zip → " + under(in_, "a"),
              }));
    EXPECT_TRUE(disk_.exists(under(in_, "a/fake-extracted.txt")));
}

TEST_F(ExtractArchiveTest, FailedExtractionRemovesOnlyTheFolderItCreated) {
    // A 7-Zip that leaves part of its work behind and then fails, the way a
    // full disk or a wrong password does. Among what it leaves is a link to a
    // folder outside, whose content must survive the clean-up.
    const std::string outside = MemoryDisk::at("outside");
    // The failing archive below contains a link to this folder. A clean-up that followed links
    // would delete this file.
    disk_.addFile(under(outside, "keep.txt"), "keep");
    struct Case {
        const char* name;
        bool existedBefore;
        const char* listing;
    };
    const Case cases[] = {
        {"folder created by this call is removed", false, kFlatListing},
        {"folder that existed before is kept as it was", true, kFlatListing},
        {"inner-folder case leaves the archive's directory alone", false, kFolderListing},
    };
    // The three rows ask who owns the target: a folder made by the call has to go, one that was
    // there before keeps its old file, and the archive's directory keeps its neighbours.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = caseFolder();
        const std::string path = archive("a.zip", in);
        disk_.addFile(under(in, "neighbour.txt"), "n");
        if (c.existedBefore) disk_.addFile(under(in, "a/old.txt"), "old");
        ScriptedArchive failing;
        failing.listing = c.listing;
        failing.entries = {support::folderEntry("partial"),
                           support::fileEntry("partial/half.txt", "half\n"),
                           support::linkEntry("partial/escape", outside)};
        failing.extractFails = ScriptedFailure{2, "ERROR: disk full\n", 3};
        sevenZip_.add(path, failing);
        // The row whose folder exists beforehand would otherwise be skipped, and 7-Zip would not
        // get to fail.
        cfg_.SkipIfExist = false;

        const Status err = extractArchive(ctx_, path, cfg_, state_);
        ASSERT_TRUE(err.has_value());
        // The message carries what 7-Zip printed, without the line break at its end.
        EXPECT_EQ(err->message, "7z 解压失败: ERROR: disk full");

        EXPECT_TRUE(disk_.exists(path));
        EXPECT_EQ(disk_.read(under(in, "neighbour.txt")), "n");
        EXPECT_EQ(disk_.read(under(outside, "keep.txt")), "keep");
        // Nothing of the failed run reaches a name the user sees.
        EXPECT_FALSE(disk_.exists(under(in, "partial")));
        EXPECT_FALSE(disk_.exists(under(in, "a/partial")));
        EXPECT_EQ(workFoldersIn(in), Lines{});
        if (c.existedBefore) {
            EXPECT_EQ(disk_.read(under(in, "a/old.txt")), "old");
        } else {
            EXPECT_FALSE(disk_.exists(under(in, "a")));
        }
        expectNotInProgress(path);
    }
    // The log is not cleared between the cases, so this looks at the lines of all three.
    for (const std::string& line : logged())
        EXPECT_EQ(line.find("解压完成"), std::string::npos);
}

TEST_F(ExtractArchiveTest, RefusedExtractionHasNothingToCleanUp) {
    // A NUL cannot reach 7-Zip: the extraction never starts, so there is no
    // listing for a clean-up and nothing more to say.
    setListing(kFolderListing);
    // The explicit length keeps all three characters. Built from the literal alone, the string
    // would end at the NUL and be the ordinary password "a".
    cfg_.Password = {std::string("a\0b", 3)};
    const std::string path = archive("n.zip");
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message.rfind("7z 解压失败: ", 0), 0u) << err->message;
    // The listing has run, as it is given no password. The layout line is logged too, since it
    // comes before the attempt to extract.
    EXPECT_EQ(runs(), (std::vector<ArgVector>{listingRun(path)}));
    EXPECT_EQ(logged(), Lines{"压缩包 n.zip 包含内部目录，直接解压到 " + in_});
}

TEST_F(ExtractArchiveTest, PasswordsInTurnAndTheOneThatWorkedFirstNextTime) {
    cfg_.Password = {"a", "b", "c"};
    sevenZip_.defaultArchive().password = "b";
    // Each password on 7-Zip's standard input, the vector the same.
    // Flat: announced once, whatever the number of tries.
    const std::string flat = archive("f.zip");
    EXPECT_EQ(extractArchive(ctx_, flat, cfg_, state_), std::nullopt);
    EXPECT_EQ(runs(),
              (std::vector<ArgVector>{listingRun(flat), extraction(flat), extraction(flat)}));
    // The first input is empty and belongs to the listing. Each password is sent with a line
    // break, and "c" is not tried once "b" has worked.
    EXPECT_EQ(sevenZip_.inputs(), (Lines{"", "a\n", "b\n"}));
    EXPECT_EQ(logged(), (Lines{"压缩包 f.zip 无内部目录，创建子目录 " + under(in_, "f"),
                               "解压完成: f.zip → " + under(in_, "f")}));
    EXPECT_TRUE(disk_.exists(under(in_, "f/fake-extracted.txt")));

    // With an inner folder it is extracted on every call: the second starts
    // with the password that worked.
    ScriptedArchive innerArchive = listedAs(kFolderListing);
    innerArchive.password = "b";
    const std::string inner = archive("i.zip");
    sevenZip_.add(inner, innerArchive);
    // The second call extracts again because the listed "top/a.txt" never appears on the disk; the
    // script writes another file. So it is not taken for an archive whose entries are all in
    // place.
    for (int call = 0; call < 2; ++call) {
        sevenZip_.clearRuns();
        log_.clear();
        EXPECT_EQ(extractArchive(ctx_, inner, cfg_, state_), std::nullopt);
        EXPECT_EQ(logged(), (Lines{"压缩包 i.zip 包含内部目录，直接解压到 " + in_,
                                   "解压完成: i.zip → " + in_}));
        // "a" is tried first although "b" has just worked for f.zip, so the password that worked
        // is remembered for its own archive. On the second call the listing is known as well,
        // which leaves a single run.
        if (call == 0) {
            EXPECT_EQ(runs(), (std::vector<ArgVector>{listingRun(inner), extraction(inner),
                                                      extraction(inner)}));
            EXPECT_EQ(sevenZip_.inputs(), (Lines{"", "a\n", "b\n"}));
        } else {
            EXPECT_EQ(runs(), std::vector<ArgVector>{extraction(inner)});
            EXPECT_EQ(sevenZip_.inputs(), Lines{"b\n"});
        }
        EXPECT_EQ(workFoldersIn(in_), Lines{});
    }
}

// A failure leaves nothing in the state that would hold back the archive: the second call, with
// the same state and an unchanged file, extracts it in full. The folder of the failed attempt must
// be gone, or the skip rule would stop the retry.
TEST_F(ExtractArchiveTest, FailedExtractionIsRetriedOnTheNextCall) {
    const std::string path = archive("a.zip");
    sevenZip_.defaultArchive().extractFails = ScriptedFailure{};
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "7z 解压失败: fake failure");
    EXPECT_FALSE(disk_.exists(under(in_, "a")));

    sevenZip_.defaultArchive().extractFails.reset();
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_TRUE(disk_.exists(under(in_, "a/fake-extracted.txt")));
    EXPECT_EQ(logged().back(), "解压完成: a.zip → " + under(in_, "a"));
}

TEST_F(ExtractArchiveTest, DirectoriesAndPipesArePassedOverSilently) {
    disk_.addFolder(under(in_, "folder.zip"));
    // A link is judged by what it leads to, here a folder, so it is passed over like the folder
    // itself.
    disk_.addLink(under(in_, "link.zip"), under(in_, "folder.zip"));
    // 7-Zip would wait for a writer on a named pipe forever, and the pass with it.
    disk_.addSpecial(under(in_, "pipe.zip"));
    for (const char* name : {"folder.zip", "link.zip", "pipe.zip"}) {
        const std::string path = under(in_, name);
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        expectNotInProgress(path);
    }
    // The names fit the configured file types, yet no line is logged and no listing is run: the
    // kind of the file is checked before either.
    EXPECT_EQ(logged(), Lines{});
    EXPECT_TRUE(runs().empty());
}

TEST_F(ExtractArchiveTest, MissingArchive) {
    const std::string path = under(in_, "gone.zip");
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message.rfind("无法访问压缩包: ", 0), 0u) << err->message;
    // The message is for the reader of the log, while the cause keeps the kind of the error, so a
    // caller can tell a vanished archive from one that cannot be opened.
    ASSERT_NE(err->cause, nullptr);
    EXPECT_EQ(err->cause->kind, ErrorKind::NotFound);
    EXPECT_EQ(logged(), Lines{});
    EXPECT_TRUE(runs().empty());
    expectNotInProgress(path);
}

TEST_F(ExtractArchiveTest, AlreadyInProgress) {
    const std::string path = archive("a.zip");
    // The test takes the part of another procedure by putting the path into the set first. The
    // skipped call must not remove an entry it did not insert.
    ASSERT_FALSE(state_.processingArchives.containsElseInsert(path));
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged(), Lines{"跳过 " + path + "：该文件当前正在处理中"});
    EXPECT_TRUE(runs().empty());
    // The other procedure still owns it.
    EXPECT_TRUE(state_.processingArchives.containsElseInsert(path));
    state_.processingArchives.remove(path);
}

TEST_F(ExtractArchiveTest, CancelledContext) {
    const std::string path = archive("a.zip");
    // Cancelled before the call, so the archive must not even be listed. The path may not stay in
    // the set either, or later calls would skip it.
    ctx_.cancel();
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "context canceled");
    EXPECT_EQ(logged(), Lines{});
    EXPECT_TRUE(runs().empty());
    expectNotInProgress(path);
}

TEST_F(ExtractArchiveTest, FileGrowingDuringTheWaitIsSkipped) {
    const std::string path = archive("a.zip");
    cfg_.FileStableSeconds = 1;
    // The file grows while the clock stands in its wait, so the reading after the wait no longer
    // matches the one before it.
    clock_.duringWait = [&] { disk_.appendFile(path, "more bytes"); };
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
    EXPECT_EQ(logged(), (Lines{"检查文件是否稳定: a.zip", "跳过 " + path + "：文件可能仍在写入"}));
    EXPECT_TRUE(runs().empty());
    expectNotInProgress(path);
}

TEST_F(ExtractArchiveTest, AFileAnotherProgramHoldsForWritingIsSkipped) {
    // A download client that keeps the file open, paused at a constant size
    // (Windows tells; elsewhere nothing holds a file so).
    const std::string path = archive("a.zip");
    // With FileStableSeconds at 0 there is no waiting and no comparison of sizes, so the skip
    // comes from the open file alone. Once it is released the same state lets the archive through.
    disk_.holdForWriting(path, true);
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged(), Lines{"跳过 " + path + "：文件可能仍在写入"});
    EXPECT_TRUE(runs().empty());
    disk_.holdForWriting(path, false);
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged().back(), "解压完成: a.zip → " + under(in_, "a"));
}

TEST_F(ExtractArchiveTest, StableFileIsExtractedAfterTheWait) {
    const std::string path = archive("a.zip");
    cfg_.FileStableSeconds = 1;
    // Nothing touches the file during the wait. This is the counterpart of the growing file above:
    // the same single wait of one second, then the normal extraction.
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
    EXPECT_EQ(logged(), (Lines{"检查文件是否稳定: a.zip",
                               "压缩包 a.zip 无内部目录，创建子目录 " + under(in_, "a"),
                               "解压完成: a.zip → " + under(in_, "a")}));
}

TEST_F(ExtractArchiveTest, FirstReadingOldEnoughMeansNoWait) {
    const std::string path = archive("a.zip");
    cfg_.FileStableSeconds = 1000;
    std::optional<FirstReading> first = takeFirstReading(fake_.host, path);
    ASSERT_TRUE(first.has_value());
    // 2000 seconds have passed since the first reading and 1000 are asked for, so nothing is left
    // to wait. The check itself still takes place and is still logged.
    clock_.advance(std::chrono::seconds(2000));
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_, first), std::nullopt);
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::nanoseconds>{});
    EXPECT_EQ(logged(), (Lines{"检查文件是否稳定: a.zip",
                               "压缩包 a.zip 无内部目录，创建子目录 " + under(in_, "a"),
                               "解压完成: a.zip → " + under(in_, "a")}));
}

// A modification time set by hand, in nanoseconds: one thousand million seconds. Tests use it
// where a time has to differ from the disk's own, or to be the same before and after a rewrite.
constexpr int64_t kLongAgoNs = 1'000'000'000'000'000'000;

TEST_F(ExtractArchiveTest, ChangedSinceTheFirstReadingIsSkipped) {
    MemoryDisk& disk = disk_;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"grown.zip", [&](const std::string& p) { disk.appendFile(p, "more"); }},
        {"touched.zip", [&](const std::string& p) { disk.setModificationTime(p, kLongAgoNs); }},
    };
    cfg_.FileStableSeconds = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const std::string path = archive(c.name);
        std::optional<FirstReading> first = takeFirstReading(fake_.host, path);
        ASSERT_TRUE(first.has_value());
        // Enough time passes that no wait is left. The change is therefore found by comparing the
        // file with the first reading, by its size in one case and by its time alone in the other.
        clock_.advance(std::chrono::seconds(2000));
        c.change(path);
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_, first), std::nullopt);
        EXPECT_EQ(logged(), (Lines{"检查文件是否稳定: " + std::string(c.name),
                                   "跳过 " + path + "：文件可能仍在写入"}));
    }
    EXPECT_TRUE(runs().empty());
}

TEST_F(ExtractArchiveTest, ListedAgainOnlyWhenTheArchiveChanged) {
    MemoryDisk& disk = disk_;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool listedAgain;
    };
    // The new content has the same 13 bytes as the old, and the modification time is put back.
    // Neither size nor that time can show the rewrite, so it takes the rest of the stamp to notice
    // it.
    const auto rewriteKeepingTime = [&](const std::string& p) {
        const int64_t before = disk.stampPath(p).value.mtimeNs;
        disk.addFile(p, "ARCHIVE BYTES");
        disk.setModificationTime(p, before);
    };
    // Another file of the same size and modification time takes over the name. Only what
    // identifies the file itself, or its change time, can tell the two apart.
    const auto replaceKeepingTime = [&](const std::string& p) {
        disk.addFile(p + ".new", "ARCHIVE BYTES");
        disk.setModificationTime(p, kLongAgoNs);
        disk.setModificationTime(p + ".new", kLongAgoNs);
        disk.rename(p + ".new", p);
    };
    const Case cases[] = {
        {"unchanged.zip", [](const std::string&) {}, false},
        {"grown.zip", [&](const std::string& p) { disk.appendFile(p, "more"); }, true},
        {"touched.zip", [&](const std::string& p) { disk.setModificationTime(p, kLongAgoNs); },
         true},
        {"rewritten.zip", rewriteKeepingTime, true},
        {"replaced.zip", replaceKeepingTime, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = archive(c.name);
        // These two must have the fixed time before the first listing. Otherwise the replaced file
        // would differ in its modification time, and the case would prove no more than
        // "touched.zip" does.
        if (c.name == std::string("rewritten.zip") || c.name == std::string("replaced.zip")) {
            disk_.setModificationTime(path, kLongAgoNs);
        }
        // Counts the listings of this one archive, since the runs of the earlier cases are still
        // in the list.
        const auto listings = [&] {
            const std::vector<ArgVector> all = runs();
            return std::count(all.begin(), all.end(), listingRun(path));
        };
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        // This call is stopped by the skip rule, as the first one made the folder. It still needs
        // the layout to get that far and must take it from the kept listing, so the count stays at
        // one.
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        EXPECT_EQ(listings(), 1);
        c.change(path);
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        EXPECT_EQ(listings(), c.listedAgain ? 2 : 1);
    }
}

TEST_F(ExtractArchiveTest, ListingsThatFailOrChangeTheArchiveAreNotKept) {
    const std::string path = archive("a.zip");
    const std::string warning =
        "警告: 无法判断压缩包 " + path + " 的目录结构: 7z 列表命令失败: fake failure";
    sevenZip_.defaultArchive().listFails = ScriptedFailure{};
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    // One or two runs, depending on the host's name rules.
    const size_t listing = failedListing(path).size();
    // The second call lists again and is then skipped, because the first has made the folder "a".
    // With one run per failed listing that makes 2 * 1 + 1 = 3, with two runs 2 * 2 + 1 = 5.
    EXPECT_EQ(runs().size(), 2 * listing + 1);  // both listings and the first extraction
    // The first call logs three lines, the warning, the layout and the success, at 0 to 2. Index 3
    // is therefore the warning of the second call: it is repeated each time the listing fails.
    EXPECT_EQ(logged().at(3), warning);
    sevenZip_.defaultArchive().listFails.reset();
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(runs().size(), 2 * listing + 2);  // listed once more, then known

    // A 7-Zip that changes the archive while it lists it: the stamp read
    // before the listing no longer fits, so the next call lists it again.
    // Another program's write: the listing itself may write nothing.
    const std::string grown = archive("b.zip");
    ScriptedArchive growing = listedAs(kFlatListing);
    // Each listing of the file adds one "more", so its content doubles as a counter. One of them
    // after the first call and two after the second show that the listing was not kept.
    growing.whileListing = [&](std::chrono::milliseconds) { disk_.appendFile(grown, "more\n"); };
    sevenZip_.add(grown, growing);
    EXPECT_EQ(extractArchive(ctx_, grown, cfg_, state_), std::nullopt);
    EXPECT_EQ(disk_.read(grown), "archive bytesmore\n");
    EXPECT_EQ(extractArchive(ctx_, grown, cfg_, state_), std::nullopt);
    EXPECT_EQ(disk_.read(grown), "archive bytesmore\nmore\n");
}

TEST(StabilityWaitLeft, Table) {
    using std::chrono::nanoseconds;
    using namespace std::chrono_literals;
    struct Case {
        int64_t seconds;
        nanoseconds elapsed;
        nanoseconds left;
    };
    // The wait left is the configured time less the time elapsed, held between zero and the whole
    // wait: 2 s less 500 ms leaves 1500 ms. In the last rows the count in nanoseconds passes 64
    // bits: 18,446,744,074 s is 290,448,384 ns above 2^64, so about 0.29 s remains, and one second
    // elapsed uses that up.
    const Case cases[] = {
        {2, 0ns, 2s},
        {2, 500ms, 1500ms},
        {2, 2s, 0ns},
        {2, 3600s, 0ns},
        {2, -5s, 2s},  // never more than the whole wait
        {0, 0ns, 0ns},
        {-1, 0ns, 0ns},
        {9'223'372'036, 1s, nanoseconds(9'223'372'035'000'000'000)},
        // The nanosecond count wraps: negative is no wait, a small positive one stays.
        {9'223'372'037, 0ns, 0ns},
        {18'446'744'074, 0ns, nanoseconds(290'448'384)},
        {18'446'744'074, 1s, 0ns},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stabilityWaitLeft(c.seconds, c.elapsed), c.left)
            << c.seconds << " s, " << c.elapsed.count() << " ns elapsed";
    }
}

TEST(KnownListings, KeptUnderTheWholeStampOnly) {
    KnownListings known;
    const FileStamp stamp{1, 2, 3, 4, 5};
    auto entries = std::make_shared<ArchiveEntries>();
    entries->add(EntryKind::File, "a.txt");
    known.keep("/in/a.zip", stamp, {true, entries, 5, nullptr});
    // A listing without entries or size can be kept too; find has to give it back with those
    // fields still empty and not report it as unknown.
    known.keep("/in/b.zip", stamp, {false, nullptr, std::nullopt, nullptr});
    const std::optional<ArchiveListing> a = known.find("/in/a.zip", stamp);
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->hasFolder);
    EXPECT_EQ(a->entries, entries);  // the same entries, not a copy
    EXPECT_EQ(a->totalSize, 5u);
    const std::optional<ArchiveListing> b = known.find("/in/b.zip", stamp);
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(b->hasFolder);
    EXPECT_EQ(b->entries, nullptr);
    EXPECT_EQ(b->totalSize, std::nullopt);
    EXPECT_EQ(known.find("/in/A.zip", stamp), std::nullopt);  // exact text
    const std::vector<int64_t FileStamp::*> signedFields = {&FileStamp::size, &FileStamp::mtimeNs,
                                                            &FileStamp::ctimeNs};
    // Each field is raised by one on its own, so a comparison that left out any one of them would
    // find the listing and fail here. The unsigned fields need a loop of their own, because a
    // pointer to member has the field's type in its own type.
    for (const auto field : signedFields) {
        FileStamp other = stamp;
        other.*field += 1;
        EXPECT_EQ(known.find("/in/a.zip", other), std::nullopt);
    }
    for (const auto field : {&FileStamp::device, &FileStamp::fileId}) {
        FileStamp other = stamp;
        other.*field += 1;
        EXPECT_EQ(known.find("/in/a.zip", other), std::nullopt);
    }
    // "/in/c.zip" was never kept, and naming it here adds nothing. "/in/a.zip" is dropped because
    // it is not named, which leaves one listing.
    known.keepOnly({"/in/b.zip", "/in/c.zip"});
    EXPECT_EQ(known.size(), 1u);
    EXPECT_EQ(known.find("/in/a.zip", stamp), std::nullopt);
    known.forget("/in/b.zip");
    EXPECT_EQ(known.size(), 0u);
}

TEST_F(ExtractArchiveTest, StabilityWaitLengths) {
    struct Case {
        int64_t seconds;
        std::vector<std::chrono::nanoseconds> waits;
        Lines lines;
    };
    const std::string done = "解压完成: a.zip → " + under(in_, "a");
    const std::string layout = "压缩包 a.zip 无内部目录，创建子目录 " + under(in_, "a");
    // The line about checking depends on the configured seconds being above zero, the wait on what
    // is left after the arithmetic. That is why the wrapped value logs the check without any wait,
    // while 0 and -5 log nothing about it.
    const Case cases[] = {
        {0, {}, {layout, done}},
        {-5, {}, {layout, done}},
        {3, {std::chrono::seconds(3)}, {"检查文件是否稳定: a.zip", layout, done}},
        // Seconds whose nanoseconds wrap to a negative count mean no wait.
        {9'223'372'037, {}, {"检查文件是否稳定: a.zip", layout, done}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The folder made by the case before would trigger the skip rule, and no success line
        // would follow.
        disk_.remove(under(in_, "a"));
        log_.clear();
        clock_.waits.clear();
        cfg_.FileStableSeconds = c.seconds;
        EXPECT_EQ(extractArchive(ctx_, archive("a.zip"), cfg_, state_), std::nullopt);
        EXPECT_EQ(clock_.waits, c.waits);
        EXPECT_EQ(logged(), c.lines);
    }
    // A file that cannot be read has no first reading to wait from.
    EXPECT_EQ(takeFirstReading(fake_.host, under(in_, "missing.zip")), std::nullopt);
}

TEST(ArchiveSet, InsertIfAbsentAndRemove) {
    ArchiveSet set;
    // False means the path was absent and this call has put it in, so the caller now owns it. True
    // means another owner is at work and nothing was changed.
    EXPECT_FALSE(set.containsElseInsert("/in/a.zip"));
    EXPECT_TRUE(set.containsElseInsert("/in/a.zip"));
    EXPECT_FALSE(set.containsElseInsert("/in/A.zip"));  // exact text
    set.remove("/in/a.zip");
    EXPECT_FALSE(set.containsElseInsert("/in/a.zip"));
}

TEST(ArchiveSet, OneWinnerAcrossThreads) {
    ArchiveSet set;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // All eight threads go for the same 1000 names, so each name is contested. If looking
            // up and inserting were two separate steps, two threads could both win a name and the
            // total would pass 1000.
            for (int k = 0; k < 1000; ++k) {
                if (!set.containsElseInsert("p" + std::to_string(k))) ++winners;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(winners.load(), 1000);
}

TEST_F(ExtractArchiveTest, BlockedFoldersAreReportedAndNotExtractedAgainWhileTheBlockStays) {
    // The archive's Music folder meets something in its place that is not a
    // real folder on the same device: its subtree was thrown away, "解压完成"
    // logged, and the whole archive extracted and thrown away on every pass.
    MemoryDisk& disk = disk_;
    const struct {
        const char* name;
        const char* what;
        std::function<void(const std::string& music, const std::string& elsewhere)> block;
    } cases[] = {
        {"a link to another folder", "链接",
         [&](const std::string& music, const std::string& elsewhere) {
             disk.addLink(music, elsewhere);
         }},
        {"a plain file", "文件",
         [&](const std::string& music, const std::string&) { disk.addFile(music, "in the way"); }},
        {"a mount point", "另一个文件系统的挂载点",
         [&](const std::string& music, const std::string&) {
             disk.mount(music, {1 << 20, 1 << 20});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = caseFolder();
        // Lies beside "in" and not inside it, so the folder behind the link is not among the names
        // the extraction touches.
        const std::string elsewhere = under(dirName(in), "elsewhere");
        disk_.addFolder(elsewhere);
        const std::string path = archive("a.zip", in);
        ScriptedArchive music;
        // Three of the four entries are the folder "Music" or lie below it, which is the number
        // the message reports. "readme.txt" is outside it and has to arrive in spite of the block.
        // No listing text is set; the layout line expected below shows that a folder is reported
        // all the same.
        music.entries = {support::folderEntry("Music"), support::folderEntry("Music/Album"),
                         support::fileEntry("Music/Album/1.mp3", "song"),
                         support::fileEntry("readme.txt", "readme")};
        sevenZip_.add(path, music);
        sevenZip_.clearRuns();
        const std::string musicPath = under(in, "Music");
        c.block(musicPath, elsewhere);
        cfg_.SkipIfExist = true;
        const Lines layout = {"压缩包 a.zip 包含内部目录，直接解压到 " + in};
        const std::string blocked =
            musicPath + " 是" + c.what + "，不是普通目录，压缩包中的 3 个条目没有解压到其中";
        // Both passes must return the same error and log only the layout line. The second has to
        // know the outcome of the first, as it may not start 7-Zip again while the block is there.
        for (const char* pass : {"first", "second"}) {
            SCOPED_TRACE(pass);
            log_.clear();
            const Status err = extractArchive(RunContext(), path, cfg_, state_);
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message, blocked);
            EXPECT_EQ(logged(), layout);
        }
        // Listed and extracted once; the second pass ran no 7-Zip.
        const std::vector<ArgVector> ran = runs();
        ASSERT_EQ(ran.size(), 2u);
        EXPECT_EQ(ran[0][0], "l");
        EXPECT_EQ(ran[1][0], "x");
        EXPECT_EQ(disk_.read(under(in, "readme.txt")), "readme");
        EXPECT_EQ(workFoldersIn(in), Lines{});
        // Nothing was written through the link or onto the other file system.
        const bool mounted = disk_.kind(musicPath) == support::NodeKind::Folder;
        EXPECT_EQ(disk_.names(mounted ? musicPath : elsewhere), Lines{});

        // The block gone: the next pass extracts what is missing.
        ASSERT_TRUE(disk_.remove(musicPath));
        log_.clear();
        EXPECT_EQ(extractArchive(RunContext(), path, cfg_, state_), std::nullopt);
        EXPECT_EQ(logged(), (Lines{layout[0], "解压完成: a.zip → " + in}));
        // One run more than before: the extraction. The archive has not changed, so its listing is
        // still known.
        EXPECT_EQ(runs().size(), 3u);
        EXPECT_EQ(runs().back()[0], "x");
        EXPECT_EQ(disk_.read(under(in, "Music/Album/1.mp3")), "song");
    }
}

// The one flush of a batch comes before any member takes its final name:
// every folder renamed complete holds only what is on the disk.
TEST_F(ExtractArchiveTest, WhatTakesItsFinalNameIsOnTheDiskFirst) {
    const std::string a = archive("a.zip"), b = archive("b.zip");
    // The two members cover both ways of moving in: a.zip gets a folder of its own, while the
    // content of b.zip goes straight into "in".
    sevenZip_.add(b, listedAs(kFolderListing));
    Lines unflushedAtRename;
    size_t renames = 0;
    // Runs just before a held folder is renamed and collects whatever is not yet flushed in the
    // temporary folders. The renames are counted as well, since an empty list would prove nothing
    // if the hook had never run.
    const auto look = [&] {
        ++renames;
        for (const std::string& name : disk_.names(in_)) {
            if (!name.starts_with(".wexlo-")) continue;
            for (const std::string& path : disk_.unflushed(under(in_, name)))
                unflushedAtRename.push_back(name + ": " + path);
        }
    };
    // The hook is set for the first four renames one by one. At least two of them have to happen,
    // one for each member.
    for (int n = 1; n <= 4; ++n)
        disk_.beforeCall({"renameHeldDir", std::nullopt, n}, look);
    ASSERT_EQ(extractArchiveInBatch(ctx_, a, cfg_, state_), std::nullopt);
    ASSERT_EQ(extractArchiveInBatch(ctx_, b, cfg_, state_), std::nullopt);
    // Extracting into the batch must not flush by itself; the single flush belongs to
    // completeBatch.
    EXPECT_TRUE(disk_.flushes().empty());
    completeBatch(cfg_, state_);
    EXPECT_GE(renames, 2u);
    EXPECT_EQ(unflushedAtRename, Lines{});
    // One flush for both, each folder through its handle.
    ASSERT_EQ(disk_.flushes().size(), 1u);
    EXPECT_EQ(disk_.flushes()[0].held.size(), 2u);
    EXPECT_TRUE(disk_.exists(under(in_, "a/fake-extracted.txt")));
    EXPECT_TRUE(disk_.exists(under(in_, "fake-extracted.txt")));
}

TEST_F(ExtractArchiveTest, AFailedFlushFailsEveryMemberAndMovesNothingIn) {
    const std::string a = archive("a.zip"), b = archive("b.zip");
    // The failure is used up by the batch: the extraction at the end of this test flushes without
    // trouble.
    disk_.failCall({"flushWritten"}, ErrorKind::Other, "flush failed");
    ASSERT_EQ(extractArchiveInBatch(ctx_, a, cfg_, state_), std::nullopt);
    ASSERT_EQ(extractArchiveInBatch(ctx_, b, cfg_, state_), std::nullopt);
    completeBatch(cfg_, state_);
    // Both calls have returned nullopt by now, so completeBatch can report the failures only
    // through the log. Each archive's layout line stays together with its own failure instead of
    // all layout lines coming first.
    EXPECT_EQ(logged(), (Lines{"压缩包 a.zip 无内部目录，创建子目录 " + under(in_, "a"),
                               "处理 " + a + " 失败: 写入磁盘失败: flush failed",
                               "压缩包 b.zip 无内部目录，创建子目录 " + under(in_, "b"),
                               "处理 " + b + " 失败: 写入磁盘失败: flush failed"}));
    EXPECT_EQ(disk_.names(in_), (Lines{"a.zip", "b.zip"}));
    EXPECT_FALSE(disk_.exists(recordPath()));
    // The next pass tries again.
    log_.clear();
    EXPECT_EQ(extractArchive(ctx_, a, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged().back(), "解压完成: a.zip → " + under(in_, "a"));
}

TEST_F(ExtractArchiveTest, ATemporaryFolderSwappedWhile7ZipRanMovesNothingIn) {
    // Once 7-Zip has written, another program renames its folder away and
    // puts a link to a folder of its own in its place.
    const std::string path = archive("a.zip");
    const std::string outside = MemoryDisk::at("outside");
    disk_.addFolder(outside);
    // Empty until 7-Zip has run, because the name is found on the disk during the extraction. The
    // expected message can be put together only after the call.
    std::string partial;
    ScriptedArchive swapped = listedAs(kFlatListing);
    swapped.afterExtracting = [&] {
        for (const std::string& name : disk_.names(in_)) {
            if (name.starts_with(".wexlo-partial-")) partial = under(in_, name);
        }
        // The folder has to be moved first so that its name is free for the link. A procedure that
        // went by the name alone would now move the content of "outside" in and clean up there.
        disk_.rename(partial, under(in_, "away"));
        disk_.addLink(partial, outside);
    };
    sevenZip_.add(path, swapped);
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "临时目录 " + partial + " 在解压期间被移动或替换，未移入任何文件");
    EXPECT_FALSE(disk_.exists(under(in_, "a")));
    EXPECT_EQ(disk_.names(outside), Lines{});
    // What Wexlo's own folder held goes with it, wherever it went; the
    // link, which is not Wexlo's, stays.
    EXPECT_EQ(disk_.names(under(in_, "away")), Lines{});
    // The clean-up works on the folder Wexlo made, which now goes by another name, and must not
    // remove whatever has taken the old one.
    EXPECT_EQ(disk_.kind(partial), support::NodeKind::Link);
    expectNotInProgress(path);
}

}  // namespace
}  // namespace wexlo
