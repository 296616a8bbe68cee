/*
 * Runs extractArchive from start to finish on real files, with a fake 7-Zip that is steered
 * through its environment and writes down its arguments and input. A test puts an archive in
 * place, chooses the listing the fake prints, calls the procedure, then checks the returned
 * status, the logged lines, the 7-Zip runs and what lies on disk. The ExtractionState outlives a
 * call, so repeated calls show what is remembered: listings, working passwords, blocked folders.
 * Smaller tests cover the wait arithmetic, the listing store and the in-progress set, and the last
 * one uses a real 7-Zip.
 */
#include "pass/extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "intake/pending.h"
#include "pass/known_listings.h"
#include "platform/log.h"
#include "platform/process.h"
#include "support/fake7z_log.h"
#include "support/inherited_fd.h"
#include "support/manual_clock.h"
#include "support/mount.h"
#include "support/rar_sets.h"
#include "support/real_host.h"
#include "support/run_wexlo.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ArgVector;
using support::makeTestDirs;
using support::partialFolder;
using support::pathExists;
using support::readFake7zLog;
using support::readTestFile;
using support::TempDir;
using support::writeTestFile;
using Lines = std::vector<std::string>;

// 7-Zip's bare listings: every entry at the top, or one inside a folder.
constexpr const char* kFlatListing =
    "2024-01-01 10:00:00 ....A            5            5  a.txt\n"
    "2024-01-01 10:00:00 ....A            5            5  b.txt\n";
// The folder shows in two ways here, in the D of the attribute column and in the path "top/a.txt".
// Tests compare this pointer to tell which layout a row uses, so rows must use the constant and
// not a copy of its text.
constexpr const char* kFolderListing =
    "2024-01-01 10:00:00 D....            0            0  top\n"
    "2024-01-01 10:00:00 ....A            5            5  top/a.txt\n";

// Wexlo's temporary folders left in `dir`.
Lines workFoldersIn(const std::string& dir) {
    // An empty result means that nothing temporary was left behind. A directory that cannot be
    // read is reported as a failure of its own, since it would otherwise look just as clean.
    std::vector<DirEntry> entries;
    EXPECT_EQ(readDir(dir, entries), std::nullopt);
    Lines found;
    for (const DirEntry& e : entries) {
        if (e.name.starts_with(".wexlo-")) found.push_back(e.name);
    }
    return found;
}

// Runs every case in a fresh directory "in" with the fake 7-Zip driven
// through its environment, and records the log lines.
class ExtractArchiveTest : public ::testing::Test {
  protected:
    // FileStableSeconds is 0 so that no wait and no "检查文件是否稳定" line gets in the way; the tests
    // about stability set it themselves. SkipIfExist is on, so a test that extracts twice into the
    // same folder must turn it off or remove the folder.
    void SetUp() override {
        makeTestDirs(in_);
        setListing(kFlatListing);
        log_.clear();
        cfg_.SevenZipPath = WEXLO_FAKE7Z;
        cfg_.FileTypes = {".zip", ".rar", ".gz"};
        cfg_.SkipIfExist = true;
        cfg_.FileStableSeconds = 0;
    }

    void setListing(const char* text) { fake_.setListing(text); }

    // The bytes are no real archive, as the fake takes its listing from setListing. Calling this
    // again with the same name rewrites the file, which also changes its stamp.
    std::string archive(const std::string& name) {
        const std::string path = in_ + "/" + name;
        writeTestFile(path, "archive bytes");
        return path;
    }

    Lines logged() const { return log_.lines(); }

    std::vector<ArgVector> runs() const { return fake_.runs(); }

    // The procedure must leave nothing behind in the in-progress set.
    void expectNotInProgress(const std::string& path) {
        // The check itself inserts the path when it is absent, which is the good case, so the path
        // has to be taken out again below. Otherwise the next extraction of the same archive would
        // be skipped as already in progress.
        EXPECT_FALSE(state_.processingArchives.containsElseInsert(path))
            << path << " still in progress";
        state_.processingArchives.remove(path);
    }

    // The order of these members matters, as C++ builds them from top to bottom and destroys them
    // in reverse. The paths, the fake and the host take their folder from tmp_, the host uses
    // clock_, and state_ refers to host_, so each must come after what it uses.
    TempDir tmp_;
    const std::string in_ = tmp_ / "in";
    support::Fake7zEnv fake_{tmp_.path()};
    RunContext ctx_;
    Config cfg_;
    // Stability waits are recorded here instead of being slept through, so a test can ask for 1000
    // seconds and still finish at once.
    support::ManualClock clock_;
    support::RealHost host_{clock_, tmp_.path()};
    ExtractionState state_{host_};
    support::LogCapture log_;
};

// Covers both layouts against what already lies at "in/a". The skip rule looks only at the
// archive's own folder, so it applies to a flat archive, where even a plain file counts as taken,
// and has no say for an archive with an inner folder.
TEST_F(ExtractArchiveTest, LayoutAndSkipRule) {
    enum class Existing { None, Dir, File };
    struct Case {
        const char* name;
        const char* listing;
        Existing existing;  // what lies at "in/a" beforehand
        bool skipIfExist;
        const char* outputDir;  // relative to "in"; nullptr when 7-Zip must not extract
        Lines logs;             // with "$" for the "in" directory
    };
    const Case cases[] = {
        {"flat archive gets a new folder",
         kFlatListing,
         Existing::None,
         true,
         "a",
         {"压缩包 a.zip 无内部目录，创建子目录 $/a", "解压完成: a.zip → $/a"}},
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
         {"跳过 a.zip：目标目录已存在 $/a"}},
        {"existing folder is used without the skip rule",
         kFlatListing,
         Existing::Dir,
         false,
         "a",
         {"压缩包 a.zip 无内部目录，创建子目录 $/a", "解压完成: a.zip → $/a"}},
        {"existing file is skipped",
         kFlatListing,
         Existing::File,
         true,
         nullptr,
         {"跳过 a.zip：目标目录已存在 $/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string in = tmp / "in";
        makeTestDirs(in);
        const std::string fakeLog = tmp / "fake7z.log";
        // A log per row keeps the runs of earlier rows out of the comparison below; fake_.runs()
        // would read the fixture's own log instead.
        fake_.set("FAKE7Z_LOG", fakeLog);
        setListing(c.listing);
        if (c.existing == Existing::Dir) makeTestDirs(in + "/a");
        if (c.existing == Existing::File) writeTestFile(in + "/a", "not a folder");
        const std::string path = in + "/a.zip";
        writeTestFile(path, "archive bytes");
        log_.clear();
        cfg_.SkipIfExist = c.skipIfExist;

        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);

        Lines want;
        // Taken by value because the "$" is replaced in place. Only the first one is replaced, so
        // an expected line may hold just one.
        for (std::string line : c.logs) {
            line.replace(line.find('$'), 1, in);
            want.push_back(line);
        }
        EXPECT_EQ(logged(), want);
        // The listing runs in every row, skipped ones included, because the layout decides whether
        // the skip rule applies at all.
        std::vector<ArgVector> wantRuns = {{"l", "-ba", path}};
        if (c.outputDir != nullptr) {
            // An empty outputDir stands for "in" itself, while a null one means no extraction; the
            // check for null has to come first.
            const std::string out = *c.outputDir ? in + "/" + c.outputDir : in;
            // Every extraction is written into a folder of Wexlo's own, then moved in.
            wantRuns.push_back({"x", path, "-o" + partialFolder(in, "a.zip"), "-y", "-aos"});
            // The fake leaves this file in the folder named after -o, which is the temporary one.
            // Finding it here proves that the content was moved to its final place.
            EXPECT_TRUE(pathExists(out + "/fake-extracted.txt"));
        }
        EXPECT_EQ(readFake7zLog(fakeLog), wantRuns);
        // This compares pointers, not text, which works because the rows hold the constant itself.
        // An archive with an inner folder must not get an additional folder named after it.
        if (c.existing == Existing::None && c.listing == kFolderListing) {
            EXPECT_FALSE(pathExists(in + "/a"));
        }
        expectNotInProgress(path);
    }
}

// When everything listed is on disk, the call logs the same two lines as a real extraction but
// stops after the listing. Anything missing, of another kind, or not exactly readable from the
// listing makes 7-Zip run.
TEST_F(ExtractArchiveTest, NothingMissingRunsNoExtraction) {
    // What the earlier extraction left: "top/a.txt" beside the archive for the
    // folder listing, "a/a.txt" and "a/b.txt" for the flat one.
    const auto extracted = [](const std::string& in) {
        makeTestDirs(in + "/top");
        writeTestFile(in + "/top/a.txt", "a");
        makeTestDirs(in + "/a");
        writeTestFile(in + "/a/a.txt", "a");
        writeTestFile(in + "/a/b.txt", "b");
    };
    const struct {
        const char* name;
        const char* listing;
        std::function<void(const std::string&)> change;  // after `extracted`
        bool overwrite;
        bool runs;
    } cases[] = {
        {"inner folder, all there", kFolderListing, [](const std::string&) {}, false, false},
        {"no inner folder, all there", kFlatListing, [](const std::string&) {}, false, false},
        {"overwrite", kFolderListing, [](const std::string&) {}, true, true},
        {"one file missing", kFolderListing,
         [](const std::string& in) { ::unlink((in + "/top/a.txt").c_str()); }, false, true},
        {"the folder missing", kFolderListing,
         [](const std::string& in) { removeAll(in + "/top"); }, false, true},
        {"a folder where a file was", kFlatListing,
         [](const std::string& in) {
             ::unlink((in + "/a/b.txt").c_str());
             makeTestDirs(in + "/a/b.txt");
         },
         false, true},
        {"a listing not read exactly", "2024-01-01 10:00:00 ....A 5 5 top/a.txt\n",
         [](const std::string&) {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string in = tmp / "in";
        extracted(in);
        c.change(in);
        const std::string fakeLog = tmp / "fake7z.log";
        fake_.set("FAKE7Z_LOG", fakeLog);
        setListing(c.listing);
        const std::string path = in + "/a.zip";
        writeTestFile(path, "archive bytes");
        // The folder "a" exists in every row, so with the skip rule on the flat rows would end
        // there and never reach the comparison with the disk.
        cfg_.SkipIfExist = false;
        cfg_.Overwrite = c.overwrite;
        log_.clear();

        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);

        // The hand-written listing is a different pointer and so counts as not flat, which fits
        // its "top/a.txt": its output folder is "in". Its sizes are not in their columns, so its
        // entries cannot be compared with the disk and 7-Zip runs although the file is there.
        const bool flat = c.listing == kFlatListing;
        const std::string out = flat ? in + "/a" : in;
        const Lines want =
            flat
                ? Lines{"压缩包 a.zip 无内部目录，创建子目录 " + out, "解压完成: a.zip → " + out}
                : Lines{"压缩包 a.zip 包含内部目录，直接解压到 " + out, "解压完成: a.zip → " + out};
        EXPECT_EQ(logged(), want);
        std::vector<ArgVector> wantRuns = {{"l", "-ba", path}};
        // The switch follows the setting: -aoa replaces existing files, -aos leaves them alone.
        if (c.runs)
            wantRuns.push_back({"x", path, "-o" + partialFolder(in, "a.zip"), "-y",
                                c.overwrite ? "-aoa" : "-aos"});
        EXPECT_EQ(readFake7zLog(fakeLog), wantRuns);
        // Both layouts are checked at the place where the files should end up, so a run that moved
        // its output elsewhere would fail too.
        EXPECT_EQ(pathExists(out + "/fake-extracted.txt"), c.runs);
        expectNotInProgress(path);
    }
}

// An entry of 1 EiB (1,099,511,627,776 MB) fits on no disk.
constexpr const char* kHugeFlatListing =
    "2024-01-01 10:00:00 ....A 1152921504606846976            5  a.txt\n";
constexpr const char* kHugeFolderListing =
    "2024-01-01 10:00:00 D....            0            0  top\n"
    "2024-01-01 10:00:00 ....A 1152921504606846976            5  top/a.txt\n";

// An archive that does not fit is no error: the call returns without one, logs a warning and makes
// nothing, so a later pass can try again. The listed size is 2^60 bytes, and 2^60 / 2^20 = 2^40
// gives the 1099511627776.0 MB in the warning.
TEST_F(ExtractArchiveTest, AnArchiveLargerThanTheFreeSpaceIsLeftForTheNextPass) {
    const std::string tooLarge =
        "警告: 磁盘空间不足，暂不解压 $/a.zip（需要 1099511627776.0 MB，可用 ";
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
         {"压缩包 a.zip 无内部目录，创建子目录 $/a", "解压完成: a.zip → $/a"},
         "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string in = tmp / "in";
        makeTestDirs(in);
        if (c.topThere) {
            makeTestDirs(in + "/top");
            // One byte stands where the listing promises 2^60. The archive still counts as
            // extracted, so the comparison goes by path and kind and not by size.
            writeTestFile(in + "/top/a.txt", "a");
        }
        const std::string fakeLog = tmp / "fake7z.log";
        fake_.set("FAKE7Z_LOG", fakeLog);
        setListing(c.listing);
        const std::string path = in + "/a.zip";
        writeTestFile(path, "archive bytes");
        log_.clear();

        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);

        const Lines got = logged();
        // Has to stop the test on a mismatch, because the loop below indexes the expected lines
        // with the same counter.
        ASSERT_EQ(got.size(), c.logs.size());
        for (size_t i = 0; i < got.size(); ++i) {
            std::string want = c.logs[i];
            want.replace(want.find('$'), 1, in);
            // This line is checked only at its start and end, leaving out the amount of free space
            // in the middle. Other lines must match in full.
            if (c.logs[i] == tooLarge) {
                // What is free on the machine's disk changes; its shape does not.
                EXPECT_TRUE(got[i].starts_with(want)) << got[i];
                EXPECT_TRUE(got[i].ends_with(" MB" + tryAgain)) << got[i];
            } else {
                EXPECT_EQ(got[i], want);
            }
        }
        const std::vector<ArgVector> ran = readFake7zLog(fakeLog);
        EXPECT_EQ(ran.size(), c.outputDir ? 2u : 1u);  // the listing, and the extraction
        if (c.outputDir) {
            EXPECT_TRUE(pathExists(in + "/" + c.outputDir + "/fake-extracted.txt"));
        }
        if (!c.outputDir && !c.topThere) {
            // Nothing was made: no folder, no temporary folder.
            std::vector<DirEntry> entries;
            ASSERT_EQ(readDir(in, entries), std::nullopt);
            // Stops the test before the first element is read from what might be an empty list.
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].name, "a.zip");
        }
        expectNotInProgress(path);
    }
}

// With the skip rule on, a file at the target's place only leads to a skip. Without it the folder
// is really needed, so the call fails before 7-Zip extracts anything, and the file in the way
// keeps its content.
TEST_F(ExtractArchiveTest, FileInTheWayWithoutSkipRuleFailsCreation) {
    cfg_.SkipIfExist = false;
    writeTestFile(in_ + "/a", "not a folder");
    const std::string path = archive("a.zip");
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message.rfind("创建输出目录失败: ", 0), 0u) << err->message;
    EXPECT_NE(err->cause, nullptr);
    // The line "创建子目录" is logged only once the folder is made, so here it must not appear.
    EXPECT_EQ(logged(), Lines{});
    EXPECT_EQ(runs().size(), 1u);  // the listing only
    EXPECT_EQ(readTestFile(in_ + "/a"), "not a folder");
    expectNotInProgress(path);
}

// Which lines were logged while the record at `recordPath` was still on disk.
std::string recordPath;
// Kept outside the test because noteRecord is handed nothing but the line, so the path it looks
// for and the lines it collects have to be reachable from there. The test sets the path and
// empties the list before it installs the sink.
std::vector<std::string> linesWithRecord;
void noteRecord(std::string_view line) {
    if (pathExists(recordPath)) linesWithRecord.emplace_back(line);
}

TEST_F(ExtractArchiveTest, SuccessIsLoggedOnceTheRecordIsGone) {
    // A script that removes the archive on "解压完成" must not leave the next
    // start a record that would remove the folder it cannot extract again.
    recordPath = tmp_ / kPendingRecordName;
    linesWithRecord.clear();
    // Looking at the disk from within the sink catches the record at the very moment a line comes
    // out; a check after the call would always come too late.
    setLogSink(noteRecord);
    const std::string flat = archive("flat.zip");
    EXPECT_EQ(extractArchive(ctx_, flat, cfg_, state_), std::nullopt);
    // The nested archive adds no line to the list: its layout line comes before its extraction
    // starts, when no record has been written, and its success line after the record is gone. That
    // is why exactly one line is expected below, from the flat archive.
    setListing(kFolderListing);
    const std::string nested = archive("nested.zip");
    EXPECT_EQ(extractArchive(ctx_, nested, cfg_, state_), std::nullopt);
    setLogSink(nullptr);
    EXPECT_TRUE(pathExists(in_ + "/flat/fake-extracted.txt"));
    for (const std::string& line : linesWithRecord)
        EXPECT_EQ(line.find("解压完成"), std::string::npos) << line;
    // The folder's creation is logged while it is there.
    ASSERT_EQ(linesWithRecord.size(), 1u);
    EXPECT_NE(linesWithRecord[0].find("创建子目录"), std::string::npos) << linesWithRecord[0];
}

// Polls until the condition holds or the time is up; true when it held.
bool holdsWithin(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The batch's age is on the manual clock, but the call back while 7-Zip
// runs comes at the real cadence of the process layer, about every 250 ms:
// the fake 7-Zip really hangs, and the test waits real time for those calls.
using LongExtractArchiveTest = ExtractArchiveTest;

// A finished extraction waits for the batch's flush about a second at most,
// whatever 7-Zip does meanwhile: here 7-Zip hangs on the next archive, in its
// listing or its extraction, until the finished one is in place and reported.
// The second of waiting passes on the manual clock, moved while 7-Zip hangs.
TEST_F(LongExtractArchiveTest, AFinishedExtractionIsNotHeldWhile7ZipHangsOnTheNext) {
    const struct {
        std::string command;  // the one that hangs on b.zip
        // The failing row has to stay last. FAKE7Z_FAIL is set only after a.zip has been
        // extracted, so in a row that followed, the leftover "x" would fail a.zip itself.
        bool fails;           // b.zip's extraction, once it stops hanging
    } cases[] = {{"l", false}, {"x", false}, {"x", true}};
    for (const auto& c : cases) {
        const std::string& command = c.command;
        SCOPED_TRACE(command + (c.fails ? ", failing" : ""));
        TempDir tmp;
        const std::string in = tmp / "in";
        makeTestDirs(in);
        const std::string fakeLog = tmp / "fake7z.log";
        fake_.set("FAKE7Z_LOG", fakeLog);
        const std::string a = in + "/a.zip", b = in + "/b.zip";
        writeTestFile(a, "archive bytes");
        writeTestFile(b, "archive bytes");
        // The fake hangs only on this command with this archive, so a.zip passes freely. It goes
        // on once the file named in FAKE7Z_HOLD_UNTIL exists.
        fake_.set("FAKE7Z_HOLD", command + " " + b);
        const std::string release = tmp / "release";
        fake_.set("FAKE7Z_HOLD_UNTIL", release);
        log_.clear();

        // Success here means only that a.zip has been extracted into its temporary folder. Its
        // final folder must still be absent, or the rest of the test would prove nothing about the
        // waiting batch.
        ASSERT_EQ(extractArchiveInBatch(ctx_, a, cfg_, state_), std::nullopt);
        ASSERT_FALSE(pathExists(in + "/a"));  // in the batch, waiting for its flush
        // Set after a.zip is done, so that the failure can strike only b.zip's extraction.
        fake_.set("FAKE7Z_FAIL", c.fails ? "x" : "");

        // What the user sees while 7-Zip hangs on b.zip.
        bool heldWhileYoung = false;
        bool shownOnceOld = false;
        Lines linesMeanwhile;
        std::string recordMeanwhile;
        Lines foldersMeanwhile;
        // The second thread plays the user because the call for b.zip blocks this one. It starts
        // before that call, waits for the sign that 7-Zip is hanging, and lets it go at the end.
        std::thread user([&] {
            holdsWithin([&] { return pathExists(fakeLog + ".started"); }, std::chrono::seconds(10));
            // A look or more while the batch is young.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            heldWhileYoung = !pathExists(in + "/a");
            // Just over one second, so the batch becomes due at once. Until here the manual clock
            // stood still, so the 300 ms of real sleep did not age the batch.
            clock_.advance(std::chrono::milliseconds(1001));
            shownOnceOld = holdsWithin(
                [&] {
                    const Lines now = log_.lines();
                    return std::find(now.begin(), now.end(), "解压完成: a.zip → " + in + "/a") !=
                           now.end();
                },
                std::chrono::seconds(5));
            linesMeanwhile = log_.lines();
            if (pathExists(tmp_ / kPendingRecordName))
                recordMeanwhile = readTestFile(tmp_ / kPendingRecordName);
            foldersMeanwhile = workFoldersIn(in);
            // Comes after all the readings, since b.zip's call goes on as soon as this file
            // exists. It must be reached on every path, or the main thread would keep waiting for
            // 7-Zip.
            writeTestFile(release, "");
        });
        const Status err = extractArchiveInBatch(ctx_, b, cfg_, state_);
        // The variables filled by the thread have no lock, so they may be read only after the
        // join.
        user.join();
        // What is on disk is b's record alone, or nothing once it failed.
        const std::string recordAfter =
            pathExists(tmp_ / kPendingRecordName) ? readTestFile(tmp_ / kPendingRecordName) : "";
        EXPECT_EQ(recordAfter.find(a), std::string::npos) << recordAfter;
        EXPECT_EQ(recordAfter.empty(), c.fails) << recordAfter;
        // b.zip is now in the batch as a.zip was before, with no next archive to carry it along.
        // This call puts it in place and logs its success, so the checks of the final state have
        // to follow it.
        completeBatch(cfg_, state_);
        EXPECT_EQ(err.has_value(), c.fails);

        EXPECT_TRUE(heldWhileYoung);
        EXPECT_TRUE(shownOnceOld) << "not moved in while 7-Zip hung";
        EXPECT_TRUE(pathExists(in + "/a/fake-extracted.txt"));
        Lines meanwhile = {"压缩包 a.zip 无内部目录，创建子目录 " + in + "/a",
                           "解压完成: a.zip → " + in + "/a"};
        // During the listing nothing is known of b.zip's layout, so there are just a.zip's two
        // lines, no temporary folder and no record. During the extraction there is a third line,
        // one temporary folder and the record that names it.
        if (command == "x") {
            // Its layout line was held behind a's place and comes out with it.
            meanwhile.push_back("压缩包 b.zip 无内部目录，创建子目录 " + in + "/b");
            // The record of the running extraction stays, a's is gone.
            ASSERT_EQ(foldersMeanwhile.size(), 1u);
            EXPECT_NE(recordMeanwhile.find(foldersMeanwhile[0]), std::string::npos)
                << recordMeanwhile;
            EXPECT_EQ(recordMeanwhile.find(a), std::string::npos) << recordMeanwhile;
        } else {
            EXPECT_EQ(foldersMeanwhile, Lines{});
            EXPECT_EQ(recordMeanwhile, "");
        }
        EXPECT_EQ(linesMeanwhile, meanwhile);
        Lines all = {"压缩包 a.zip 无内部目录，创建子目录 " + in + "/a",
                     "解压完成: a.zip → " + in + "/a",
                     "压缩包 b.zip 无内部目录，创建子目录 " + in + "/b"};
        if (!c.fails) all.push_back("解压完成: b.zip → " + in + "/b");
        EXPECT_EQ(logged(), all);
        EXPECT_EQ(pathExists(in + "/b/fake-extracted.txt"), !c.fails);
        EXPECT_EQ(workFoldersIn(in), Lines{});
        EXPECT_FALSE(pathExists(tmp_ / kPendingRecordName));
        // Takes the hold away, so that the next row can extract its a.zip before it sets a hold of
        // its own.
        fake_.set("FAKE7Z_HOLD", nullptr);
    }
}

// Only the last extension is cut off, whatever its case: "Archive.ZIP" gives "Archive", and
// "x.tar.gz" keeps "x.tar". The temporary folder, in contrast, is derived from the full archive
// name.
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
        const std::string folder = in_ + "/" + c.folder;
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        EXPECT_TRUE(pathExists(folder + "/fake-extracted.txt"));
        EXPECT_EQ(runs().back(),
                  (ArgVector{"x", path, "-o" + partialFolder(in_, c.archive), "-y", "-aos"}));
    }
}

// Cutting ".rar" from the name leaves nothing, so the target is the directory the archive lies in.
// That directory always exists, so the skip rule applies on the first call.
TEST_F(ExtractArchiveTest, ArchiveNamedOnlyByItsExtensionTargetsItsOwnDirectory) {
    const std::string path = archive(".rar");
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged(), Lines{"跳过 .rar：目标目录已存在 " + in_});
    EXPECT_EQ(runs().size(), 1u);

    // Without the skip rule it goes into that directory, which stays afterwards.
    cfg_.SkipIfExist = false;
    // The target is now the user's own directory, so the clean-up after a failure must not remove
    // it as if it had been made for the extraction. The archive still being there shows that it
    // was left alone.
    fake_.set("FAKE7Z_FAIL", "x");
    EXPECT_TRUE(extractArchive(ctx_, path, cfg_, state_).has_value());
    EXPECT_EQ(runs().back(),
              (ArgVector{"x", path, "-o" + partialFolder(in_, ".rar"), "-y", "-aos"}));
    EXPECT_TRUE(pathExists(path));
    fake_.set("FAKE7Z_FAIL", "");
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_TRUE(pathExists(in_ + "/fake-extracted.txt"));
    EXPECT_EQ(workFoldersIn(in_), Lines{});
}

// A failed listing is only a warning. The layout is then taken to have no inner folder, so the
// files go into a folder of their own and cannot spread out beside the archive.
TEST_F(ExtractArchiveTest, ListingFailureFallsBackToNewFolder) {
    fake_.set("FAKE7Z_FAIL", "l");
    const std::string path = archive("a.zip");
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged(),
              (Lines{
                  "警告: 无法判断压缩包 " + path + " 的目录结构: 7z 列表命令失败: fake failure",
                  "压缩包 a.zip 无内部目录，创建子目录 " + in_ + "/a",
                  "解压完成: a.zip → " + in_ + "/a",
              }));
    EXPECT_TRUE(pathExists(in_ + "/a/fake-extracted.txt"));
}

// A 7-Zip that leaves part of its work behind and then fails, the way a
// full disk or a wrong password does. Among what it leaves is a link to a
// folder outside, whose content must survive the clean-up.
std::string writeFailingSevenZip(const std::string& dir, const std::string& outside) {
    const std::string script = dir + "/failing7z.sh";
    // For "l" the script prints the prepared listing and ends there. For an extraction it looks
    // for the argument that starts with -o and cuts those two characters off, so "-o/x/y" gives
    // "/x/y". The path of the outside folder is put between single quotes and so must not contain
    // one. The ERROR line it prints is the text that the failure message repeats.
    writeTestFile(script,
                  "#!/bin/sh\n"
                  "[ \"$1\" = l ] && exec cat \"$FAKE7Z_LISTING\"\n"
                  "for a in \"$@\"; do case \"$a\" in -o*) d=\"${a#-o}\";; esac; done\n"
                  "mkdir -p \"$d/partial\" && echo half > \"$d/partial/half.txt\"\n"
                  "ln -s '" +
                      outside +
                      "' \"$d/partial/escape\"\n"
                      "echo 'ERROR: disk full'\n"
                      "exit 2\n");
    EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
    return script;
}

// A failed run must leave no trace in any of the three layouts: a new folder is gone, an old one
// keeps just what it had, and the archive's neighbours stay.
TEST_F(ExtractArchiveTest, FailedExtractionRemovesOnlyTheFolderItCreated) {
    const std::string outside = tmp_ / "outside";
    makeTestDirs(outside);
    writeTestFile(outside + "/keep.txt", "keep");
    cfg_.SevenZipPath = writeFailingSevenZip(tmp_.path(), outside);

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string in = tmp / "in";
        const std::string path = in + "/a.zip";
        makeTestDirs(in);
        writeTestFile(path, "archive bytes");
        writeTestFile(in + "/neighbour.txt", "n");
        if (c.existedBefore) {
            makeTestDirs(in + "/a");
            writeTestFile(in + "/a/old.txt", "old");
        }
        setListing(c.listing);
        // Needed for the row with an existing folder, which would otherwise be skipped before
        // 7-Zip ran.
        cfg_.SkipIfExist = false;

        const Status err = extractArchive(ctx_, path, cfg_, state_);
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->message, "7z 解压失败: ERROR: disk full");

        EXPECT_TRUE(pathExists(path));
        EXPECT_EQ(readTestFile(in + "/neighbour.txt"), "n");
        // The partial output holds a link to this folder. Removing that output must delete the
        // link itself and not follow it.
        EXPECT_EQ(readTestFile(outside + "/keep.txt"), "keep");
        // Nothing of the failed run reaches a name the user sees.
        EXPECT_FALSE(pathExists(in + "/partial"));
        EXPECT_FALSE(pathExists(in + "/a/partial"));
        EXPECT_EQ(workFoldersIn(in), Lines{});
        if (c.existedBefore) {
            EXPECT_EQ(readTestFile(in + "/a/old.txt"), "old");
        } else {
            EXPECT_FALSE(pathExists(in + "/a"));
        }
        expectNotInProgress(path);
    }
    // The log is not cleared between the rows, so this covers all three failures at once.
    for (const std::string& line : logged())
        EXPECT_EQ(line.find("解压完成"), std::string::npos);
}

TEST_F(ExtractArchiveTest, RefusedExtractionHasNothingToCleanUp) {
    // A NUL cannot reach 7-Zip: the extraction never starts, so there is no
    // listing for a clean-up and nothing more to say.
    setListing(kFolderListing);
    // The length is given because a plain literal would end at the NUL and leave the valid
    // password "a".
    cfg_.Password = {std::string("a\0b", 3)};
    const std::string path = archive("n.zip");
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message.rfind("7z 解压失败: ", 0), 0u) << err->message;
    EXPECT_EQ(runs(), (std::vector<ArgVector>{{"l", "-ba", path}}));
    // The layout line of an archive with an inner folder is logged before the extraction is tried,
    // so it appears although the extraction was refused.
    EXPECT_EQ(logged(), Lines{"压缩包 n.zip 包含内部目录，直接解压到 " + in_});
}

// Passwords are tried in their configured order until one works, so "c" is never tried. A second
// call for the same archive starts with the one that worked.
TEST_F(ExtractArchiveTest, PasswordsInTurnAndTheOneThatWorkedFirstNextTime) {
    cfg_.Password = {"a", "b", "c"};
    fake_.set("FAKE7Z_PASSWORD", "b");
    // Limits the password to the extraction, so the listing succeeds with empty input. That is the
    // first, empty element in the expected inputs.
    fake_.set("FAKE7Z_PASSWORD_ON", "x");
    // Each password on 7-Zip's standard input, the vector the same.
    const auto x = [&](const std::string& path, const std::string& name) {
        return ArgVector{"x", path, "-o" + partialFolder(in_, name), "-y", "-aos"};
    };
    // Flat: announced once, whatever the number of tries.
    const std::string flat = archive("f.zip");
    EXPECT_EQ(extractArchive(ctx_, flat, cfg_, state_), std::nullopt);
    EXPECT_EQ(runs(),
              (std::vector<ArgVector>{{"l", "-ba", flat}, x(flat, "f.zip"), x(flat, "f.zip")}));
    EXPECT_EQ(fake_.inputs(), (Lines{"", "a\n", "b\n"}));
    EXPECT_EQ(logged(), (Lines{"压缩包 f.zip 无内部目录，创建子目录 " + in_ + "/f",
                               "解压完成: f.zip → " + in_ + "/f"}));
    EXPECT_TRUE(pathExists(in_ + "/f/fake-extracted.txt"));

    // With an inner folder it is extracted on every call: the second starts
    // with the password that worked.
    setListing(kFolderListing);
    const std::string inner = archive("i.zip");
    // In the first round the tries start with "a" again, although "b" has just opened f.zip: the
    // password is remembered for each archive and not for all. In the second round the listing is
    // known as well, which leaves a single run with "b". It still extracts, because the fake never
    // writes the "top/a.txt" of the listing.
    for (int call = 0; call < 2; ++call) {
        // Emptied: the fake writes them through descriptors.
        writeTestFile(fake_.log(), "");
        writeTestFile(fake_.inputLog(), "");
        log_.clear();
        EXPECT_EQ(extractArchive(ctx_, inner, cfg_, state_), std::nullopt);
        EXPECT_EQ(logged(), (Lines{"压缩包 i.zip 包含内部目录，直接解压到 " + in_,
                                   "解压完成: i.zip → " + in_}));
        if (call == 0) {
            EXPECT_EQ(runs(), (std::vector<ArgVector>{
                                  {"l", "-ba", inner}, x(inner, "i.zip"), x(inner, "i.zip")}));
            EXPECT_EQ(fake_.inputs(), (Lines{"", "a\n", "b\n"}));
        } else {
            EXPECT_EQ(runs(), std::vector<ArgVector>{x(inner, "i.zip")});
            EXPECT_EQ(fake_.inputs(), Lines{"b\n"});
        }
        EXPECT_EQ(workFoldersIn(in_), Lines{});
    }
}

TEST_F(ExtractArchiveTest, FailedExtractionIsRetriedOnTheNextCall) {
    const std::string path = archive("a.zip");
    fake_.set("FAKE7Z_FAIL", "x");
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "7z 解压失败: fake failure");
    // This is what makes the retry possible: with the skip rule on, a folder left behind would
    // make the next call skip the archive as already extracted.
    EXPECT_FALSE(pathExists(in_ + "/a"));

    fake_.set("FAKE7Z_FAIL", nullptr);
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_TRUE(pathExists(in_ + "/a/fake-extracted.txt"));
    EXPECT_EQ(logged().back(), "解压完成: a.zip → " + in_ + "/a");
}

TEST_F(ExtractArchiveTest, DirectoriesAndPipesArePassedOverSilently) {
    makeTestDirs(in_ + "/folder.zip");
    // The link is passed over as well, so the check sees what the link points to and not just the
    // link.
    ASSERT_EQ(::symlink((in_ + "/folder.zip").c_str(), (in_ + "/link.zip").c_str()), 0);
    // 7-Zip would wait for a writer on a named pipe forever, and the pass with it.
    ASSERT_EQ(::mkfifo((in_ + "/pipe.zip").c_str(), 0644), 0);
    for (const std::string& path : {in_ + "/folder.zip", in_ + "/link.zip", in_ + "/pipe.zip"}) {
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        expectNotInProgress(path);
    }
    // Not even a skip line is logged: such entries can stay in the directory for good, and each
    // pass would repeat it.
    EXPECT_EQ(logged(), Lines{});
    EXPECT_TRUE(runs().empty());
}

TEST_F(ExtractArchiveTest, MissingArchive) {
    const std::string path = in_ + "/gone.zip";
    const Status err = extractArchive(ctx_, path, cfg_, state_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message.rfind("无法访问压缩包: ", 0), 0u) << err->message;
    // The cause keeps the kind of the failure, so a caller can tell a file that has vanished from
    // one that cannot be read without parsing the message.
    ASSERT_NE(err->cause, nullptr);
    EXPECT_EQ(err->cause->kind, ErrorKind::NotFound);
    EXPECT_EQ(logged(), Lines{});
    EXPECT_TRUE(runs().empty());
    expectNotInProgress(path);
}

TEST_F(ExtractArchiveTest, AlreadyInProgress) {
    const std::string path = archive("a.zip");
    // Claims the path as another running procedure would; false means that it was free and is now
    // taken.
    ASSERT_FALSE(state_.processingArchives.containsElseInsert(path));
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(logged(), Lines{"跳过 " + path + "：该文件当前正在处理中"});
    EXPECT_TRUE(runs().empty());
    // The other procedure still owns it.
    EXPECT_TRUE(state_.processingArchives.containsElseInsert(path));
    state_.processingArchives.remove(path);
}

// Cancelling is reported as an error, unlike a skip, and it comes before any 7-Zip run. The claim
// on the path must still be released, or the archive would stay blocked.
TEST_F(ExtractArchiveTest, CancelledContext) {
    const std::string path = archive("a.zip");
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
    // The hook runs inside the wait, so the file grows exactly between the two readings without
    // any real timing involved.
    clock_.duringWait = [&] { std::ofstream(path, std::ios::app) << "more bytes"; };
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
    EXPECT_EQ(logged(), (Lines{"检查文件是否稳定: a.zip", "跳过 " + path + "：文件可能仍在写入"}));
    EXPECT_TRUE(runs().empty());
    expectNotInProgress(path);
}

TEST_F(ExtractArchiveTest, StableFileIsExtractedAfterTheWait) {
    const std::string path = archive("a.zip");
    cfg_.FileStableSeconds = 1;
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
    EXPECT_EQ(logged(),
              (Lines{"检查文件是否稳定: a.zip", "压缩包 a.zip 无内部目录，创建子目录 " + in_ + "/a",
                     "解压完成: a.zip → " + in_ + "/a"}));
}

// The wait counts from the first reading. With 2000 seconds gone of the 1000 required nothing is
// left to wait, but the check still takes place and logs its line.
TEST_F(ExtractArchiveTest, FirstReadingOldEnoughMeansNoWait) {
    const std::string path = archive("a.zip");
    cfg_.FileStableSeconds = 1000;
    std::optional<FirstReading> first = takeFirstReading(host_, path);
    ASSERT_TRUE(first.has_value());
    clock_.advance(std::chrono::seconds(2000));
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_, first), std::nullopt);
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::nanoseconds>{});
    EXPECT_EQ(logged(),
              (Lines{"检查文件是否稳定: a.zip", "压缩包 a.zip 无内部目录，创建子目录 " + in_ + "/a",
                     "解压完成: a.zip → " + in_ + "/a"}));
}

void setModificationTime(const std::string& path, time_t seconds) {
    // The first element leaves the access time as it is. Setting the modification time also moves
    // the file's change time, which cannot be set by hand; the tests on the listing stamp depend
    // on that.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(ExtractArchiveTest, ChangedSinceTheFirstReadingIsSkipped) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"grown.zip", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"touched.zip", [](const std::string& p) { setModificationTime(p, 1'000'000'000); }},
    };
    cfg_.FileStableSeconds = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const std::string path = archive(c.name);
        std::optional<FirstReading> first = takeFirstReading(host_, path);
        ASSERT_TRUE(first.has_value());
        clock_.advance(std::chrono::seconds(2000));
        c.change(path);
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_, first), std::nullopt);
        EXPECT_EQ(logged(), (Lines{"检查文件是否稳定: " + std::string(c.name),
                                   "跳过 " + path + "：文件可能仍在写入"}));
    }
    EXPECT_TRUE(runs().empty());
}

// A listing is kept for as long as the file's stamp stays the same. The last two rows keep both
// the size and the modification time, to show that the other parts of the stamp count as well.
TEST_F(ExtractArchiveTest, ListedAgainOnlyWhenTheArchiveChanged) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool listedAgain;
    };
    const auto rewriteKeepingTime = [](const std::string& p) {
        const Result<FileStamp> before = stampPath(p);
        // Past the coarse clock tick that file times are taken from.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Exactly as long as "archive bytes", 13 characters, and the old time is put back below,
        // so only the change time gives the rewrite away.
        writeTestFile(p, "ARCHIVE BYTES");
        setModificationTime(p, static_cast<time_t>(before.value.mtimeNs / 1'000'000'000));
    };
    const auto replaceKeepingTime = [](const std::string& p) {
        writeTestFile(p + ".new", "ARCHIVE BYTES");
        setModificationTime(p, 1'000'000'000);
        setModificationTime(p + ".new", 1'000'000'000);
        // The rename puts another file under the old name, with equal size and modification time,
        // so the stamp differs in what identifies the file.
        ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
    };
    const Case cases[] = {
        {"unchanged.zip", [](const std::string&) {}, false},
        {"grown.zip", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; },
         true},
        {"touched.zip", [](const std::string& p) { setModificationTime(p, 1'000'000'000); }, true},
        {"rewritten.zip", rewriteKeepingTime, true},
        {"replaced.zip", replaceKeepingTime, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = archive(c.name);
        // The time is put back in whole seconds only, so it has to start as a whole second; a
        // fraction lost on the way would change the stamp by itself. The names are compared as
        // strings because comparing two char pointers would not compare their text.
        if (c.name == std::string("rewritten.zip") || c.name == std::string("replaced.zip")) {
            setModificationTime(path, 1'000'000'000);
        }
        // Counts only this archive's listings, since the fake's log holds the runs of all earlier
        // rows too.
        const auto listings = [&] {
            size_t n = 0;
            for (const ArgVector& run : runs())
                n += run == ArgVector{"l", "-ba", path};
            return n;
        };
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        // The folder exists by now, so this call ends at the skip rule. It still needs the layout
        // to get that far, and takes it from the kept listing.
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        EXPECT_EQ(listings(), 1u);
        c.change(path);
        EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
        EXPECT_EQ(listings(), c.listedAgain ? 2u : 1u);
    }
}

TEST_F(ExtractArchiveTest, ListingsThatFailOrChangeTheArchiveAreNotKept) {
    const std::string path = archive("a.zip");
    const std::string warning =
        "警告: 无法判断压缩包 " + path + " 的目录结构: 7z 列表命令失败: fake failure";
    fake_.set("FAKE7Z_FAIL", "l");
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    // The second call lists again and then skips, because the first one made the folder: listing,
    // extraction, listing.
    EXPECT_EQ(runs().size(), 3u);  // both listings and the first extraction
    // The first call logs three lines, the warning, the layout and the success, at 0 to 2. Index 3
    // is therefore the second call's own warning.
    EXPECT_EQ(logged().at(3), warning);
    fake_.set("FAKE7Z_FAIL", nullptr);
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(extractArchive(ctx_, path, cfg_, state_), std::nullopt);
    EXPECT_EQ(runs().size(), 4u);  // listed once more, then known

    // A 7-Zip that changes the archive while it lists it: the stamp read
    // before the listing no longer fits, so the next call lists it again.
    // Another program's write, through a descriptor: the listing may write nothing.
    const std::string grown = archive("b.zip");
    const std::string script = tmp_ / "growing7z.sh";
    // Only "l" appends to the archive, and then the listing is printed as usual. An extraction
    // with this script succeeds but writes nothing.
    writeTestFile(script, "#!/bin/sh\n[ \"$1\" = l ] && echo more >&" +
                              std::to_string(support::inheritedAppendFd(grown)) +
                              "\ncat \"$FAKE7Z_LISTING\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    cfg_.SevenZipPath = script;
    EXPECT_EQ(extractArchive(ctx_, grown, cfg_, state_), std::nullopt);
    EXPECT_EQ(readTestFile(grown), "archive bytesmore\n");
    EXPECT_EQ(extractArchive(ctx_, grown, cfg_, state_), std::nullopt);
    // Each listing adds one "more", so the file's content counts the listings: two calls, two
    // lines.
    EXPECT_EQ(readTestFile(grown), "archive bytesmore\nmore\n");
}

TEST(StabilityWaitLeft, Table) {
    using std::chrono::nanoseconds;
    using namespace std::chrono_literals;
    struct Case {
        int64_t seconds;
        nanoseconds elapsed;
        nanoseconds left;
    };
    // The seconds are turned into a 64-bit count of nanoseconds, which can wrap. 9'223'372'037 s
    // is just past the largest count and becomes negative, so there is no wait. 18'446'744'074 s
    // wraps right round: 18'446'744'074'000'000'000 minus 2^64 leaves 290'448'384 ns, which counts
    // as a wait until a full second has passed.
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
    // The five values all differ, so a field compared with the wrong neighbour would show up.
    const FileStamp stamp{1, 2, 3, 4, 5};
    auto entries = std::make_shared<ArchiveEntries>();
    entries->add(EntryKind::File, "a.txt");
    known.keep("/in/a.zip", stamp, {true, entries, 5, nullptr});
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
    // These three fields are signed and the two below are not, so their member pointers have
    // different types and cannot share one list. Each round changes a single field by one, which
    // must be enough to lose the listing.
    const std::vector<int64_t FileStamp::*> signedFields = {&FileStamp::size, &FileStamp::mtimeNs,
                                                            &FileStamp::ctimeNs};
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
    // "/in/c.zip" was never kept, and naming it must not create an entry: only b.zip remains.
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
    const std::string done = "解压完成: a.zip → " + in_ + "/a";
    const std::string layout = "压缩包 a.zip 无内部目录，创建子目录 " + in_ + "/a";
    // The check line depends on the seconds, the wait on their nanosecond count. So 0 and -5 give
    // neither, 3 gives both, and the wrapping value gives the line without a wait.
    const Case cases[] = {
        {0, {}, {layout, done}},
        {-5, {}, {layout, done}},
        {3, {std::chrono::seconds(3)}, {"检查文件是否稳定: a.zip", layout, done}},
        // Seconds whose nanoseconds wrap to a negative count mean no wait.
        {9'223'372'037, {}, {"检查文件是否稳定: a.zip", layout, done}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Without this, the folder made by the previous row would make the skip rule end the call
        // before its layout line.
        removeAll(in_ + "/a");
        log_.clear();
        clock_.waits.clear();
        cfg_.FileStableSeconds = c.seconds;
        EXPECT_EQ(extractArchive(ctx_, archive("a.zip"), cfg_, state_), std::nullopt);
        EXPECT_EQ(clock_.waits, c.waits);
        EXPECT_EQ(logged(), c.lines);
    }
    // A file that cannot be read has no first reading to wait from.
    EXPECT_EQ(takeFirstReading(host_, in_ + "/missing.zip"), std::nullopt);
}

// The return value says whether the path was there already, so false means that the caller now
// holds it and has to remove it later.
TEST(ArchiveSet, InsertIfAbsentAndRemove) {
    ArchiveSet set;
    EXPECT_FALSE(set.containsElseInsert("/in/a.zip"));
    EXPECT_TRUE(set.containsElseInsert("/in/a.zip"));
    EXPECT_FALSE(set.containsElseInsert("/in/A.zip"));  // exact text
    set.remove("/in/a.zip");
    EXPECT_FALSE(set.containsElseInsert("/in/a.zip"));
}

// All threads compete for the same 1000 names, 8000 calls in total. If looking and inserting were
// two separate steps, two threads could both be told that a name was free, and the count would
// exceed 1000.
TEST(ArchiveSet, OneWinnerAcrossThreads) {
    ArchiveSet set;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                if (!set.containsElseInsert("p" + std::to_string(k))) ++winners;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(winners.load(), 1000);
}

// The real 7-Zip: the official one when the tests have it, else Debian's.
std::string real7z() {
    const std::string official = support::official7zipDir();
    if (!official.empty()) return official + "/linux/x64/7zz";
    // The empty string means that no usable 7-Zip was found; the caller then skips its test.
    return ::access("/usr/bin/7z", X_OK) == 0 ? "/usr/bin/7z" : "";
}

TEST(BlockedFolders, ReportedAndNotExtractedAgainWhileTheBlockStays) {
    // The archive's Music folder meets something in its place that is not a
    // real folder on the same device: its subtree was thrown away, "解压完成"
    // logged, and the whole archive extracted and thrown away on every pass.
    const std::string sevenZip = real7z();
    if (sevenZip.empty()) GTEST_SKIP() << "no real 7-Zip";
    const struct {
        const char* name;
        const char* what;
        std::function<std::string(const std::string& music, const std::string& elsewhere)> block;
    } cases[] = {
        {"a link to another folder", "链接",
         [](const std::string& music, const std::string& elsewhere) {
             return ::symlink(elsewhere.c_str(), music.c_str()) == 0 ? "" : "symlink failed";
         }},
        {"a plain file", "文件",
         [](const std::string& music, const std::string&) {
             writeTestFile(music, "in the way");
             return std::string();
         }},
        {"a mount point", "另一个文件系统的挂载点", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        makeTestDirs(tmp / "src/Music/Album");
        writeTestFile(tmp / "src/Music/Album/1.mp3", "song");
        writeTestFile(tmp / "src/readme.txt", "readme");
        makeTestDirs(tmp / "in");
        makeTestDirs(tmp / "elsewhere");
        const std::string path = tmp / "in/a.zip";
        // Stores the Music folder and readme.txt at the top of the archive. Music, Music/Album and
        // Music/Album/1.mp3 are the 3 entries counted in the expected message, while readme.txt
        // has nothing in its way.
        const Result<std::string> made = runProgram(
            sevenZip, {"a", "-bd", path, tmp / "src/Music", tmp / "src/readme.txt"}, true);
        ASSERT_TRUE(made.ok()) << made.err->message;
        const std::string music = tmp / "in/Music";
        // Held by pointer because only one row mounts anything, and because the mount has to go
        // before the folder under it is removed at the end of the row.
        std::unique_ptr<support::ScopedMount> mount;
        if (c.block) {
            ASSERT_EQ(c.block(music, tmp / "elsewhere"), "");
        } else {
            makeTestDirs(music);
            mount = std::make_unique<support::ScopedMount>(music, "tmpfs", "size=1m");
            if (!mount->failure().empty()) {
                // Mounting may not be permitted where the tests run. Only this row is then left
                // out, with its reason printed, and the others still count.
                std::cout << "[  SKIP    ] " << c.name << ": " << mount->failure() << "\n";
                continue;
            }
        }
        // A stand-in that counts the real 7-Zip's runs, through a descriptor:
        // 7-Zip may write into its output folder only.
        const std::string counted = tmp / "7z-counted";
        writeTestFile(counted, "#!/bin/sh\necho \"$1\" >&" +
                                   std::to_string(support::inheritedAppendFd(tmp / "runs")) +
                                   "\nexec '" + sevenZip + "' \"$@\"\n");
        ASSERT_EQ(::chmod(counted.c_str(), 0755), 0);
        Config cfg;
        cfg.SevenZipPath = counted;
        cfg.FileStableSeconds = 0;
        support::RealHost host(tmp.path());
        // One state serves every pass of the row. It carries the known listing and the blocked
        // folders from the first pass to the second, which is why the second reports the same
        // failure without running 7-Zip.
        ExtractionState state{host};
        const std::string in = tmp / "in";
        const Lines layout = {"压缩包 a.zip 包含内部目录，直接解压到 " + in};
        const std::string blocked =
            music + " 是" + c.what + "，不是普通目录，压缩包中的 3 个条目没有解压到其中";
        for (const char* pass : {"first", "second"}) {
            SCOPED_TRACE(pass);
            support::LogCapture log;
            const Status err = extractArchive(RunContext(), path, cfg, state);
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message, blocked);
            // Only the layout line may appear: a pass that left entries out must not log "解压完成".
            EXPECT_EQ(log.lines(), layout);
        }
        // Listed and extracted once; the second pass ran no 7-Zip.
        EXPECT_EQ(readTestFile(tmp / "runs"), "l\nx\n");
        // The block stops only what belongs under Music; the rest of the archive was put in place
        // by the first pass.
        EXPECT_EQ(readTestFile(in + "/readme.txt"), "readme");
        EXPECT_EQ(workFoldersIn(in), Lines{});
        // Nothing was written through the link or onto the other file system.
        std::vector<DirEntry> inside;
        EXPECT_EQ(readDir(c.block ? tmp / "elsewhere" : music, inside), std::nullopt);
        EXPECT_TRUE(inside.empty());

        // The block gone: the next pass extracts what is missing.
        mount.reset();
        // Removes whatever stood in the way: the link, the file or the folder that was the mount
        // point. With overwrite off, readme.txt is left as it is.
        ASSERT_EQ(removeAll(music), std::nullopt);
        support::LogCapture log;
        EXPECT_EQ(extractArchive(RunContext(), path, cfg, state), std::nullopt);
        EXPECT_EQ(log.lines(), (Lines{layout[0], "解压完成: a.zip → " + in}));
        // One more extraction but no new listing: the archive has not changed, so its listing is
        // still known.
        EXPECT_EQ(readTestFile(tmp / "runs"), "l\nx\nx\n");
        EXPECT_EQ(readTestFile(music + "/Album/1.mp3"), "song");
    }
}

}  // namespace
}  // namespace wexlo
