// The walk and whole passes, on the host in memory.
#include "pass/pass.h"
#include "pass/walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pass/known_listings.h"
#include "platform/log.h"
#include "platform/path.h"
#include "procedure/on_memory_host.h"
#include "support/fake7z_log.h"
#include "support/memory_host.h"
#include "support/rar_headers.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ArgVector;
using support::LogCapture;
using support::MemoryDisk;
using support::ScriptedArchive;
using support::ScriptedFailure;
using Lines = std::vector<std::string>;

// Written in lower case with the dot. Names such as a.ZIP and x.Rar are expected to match them, so
// the scan must ignore letter case.
const std::vector<std::string> kTypes = {".zip", ".rar", ".7z", ".gz"};

std::string under(const std::string& dir, std::string_view relative) {
    return MemoryDisk::under(dir, relative);
}

// Every path under `dir`.
Lines allUnder(const std::string& dir, const std::vector<const char*>& relative) {
    // The order given is kept, so the result serves as an expected sequence and not just as a set.
    Lines out;
    for (const char* r : relative)
        out.push_back(under(dir, r));
    return out;
}

TEST(ReplaceDatePlaceholder, Table) {
    const LocalTime day{2026, 9, 4, 23, 59, 59};
    // A year of three digits shows the padding: 987, 1, 5 must become 09870105, or the date would
    // be shorter than eight digits.
    const LocalTime early{987, 1, 5, 0, 0, 0};
    struct Case {
        std::string in;
        LocalTime date;
        std::string want;
    };
    // Every exact occurrence is replaced and anything else is left as it is: capitals, a missing
    // brace or a space before the brace. In the doubled braces the inner pair is the placeholder,
    // so the outer pair remains around the date.
    const Case cases[] = {
        {"D:/data/{yyyymmdd}", day, "D:/data/20260904"},
        {"{yyyymmdd}/x/{yyyymmdd}{yyyymmdd}", day, "20260904/x/2026090420260904"},
        {"/in/{yyyymmdd}", early, "/in/09870105"},
        {"/in/{YYYYMMDD}", day, "/in/{YYYYMMDD}"},
        {"/in/{yyyymmdd/{yyyymmdd }", day, "/in/{yyyymmdd/{yyyymmdd }"},
        {"{{yyyymmdd}}", day, "{20260904}"},
        {"", day, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaceDatePlaceholder(c.in, c.date), c.want) << c.in;
    }
}

// Builds the expected date apart from the code under test, with the same zero padding, from the
// local time and not UTC.
std::string todaysDate() {
    const LocalTime now = localNow();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", now.year, now.month, now.day);
    return text;
}

TEST(ReplaceDatePlaceholder, UsesTodaysLocalDate) {
    // The date is read on both sides of the call because midnight may pass in between. If before
    // is 20260904 and after is 20260905, either is a right answer; with one reading the test would
    // fail now and then.
    const std::string before = todaysDate();
    const std::string got = replaceDatePlaceholder("/d/{yyyymmdd}");
    const std::string after = todaysDate();
    EXPECT_TRUE(got == "/d/" + before || got == "/d/" + after) << got;
}

class ScanArchivesTest : public ::testing::Test {
  protected:
    Result<std::vector<std::string>> scan(const std::string& dir,
                                          const std::vector<std::string>& types = kTypes) {
        return scanArchives(disk_, dir, types);
    }

    MemoryDisk disk_;
    const std::string d_ = MemoryDisk::at("d");
};

TEST_F(ScanArchivesTest, WalkOrderAndMatching) {
    disk_.addFolder(under(d_, "a/deep"));
    disk_.addFolder(under(d_, "Z"));
    disk_.addFolder(under(d_, "empty"));
    // Nine of these twelve names match. b.tar.gz counts by its last extension, while b.tar,
    // a/note.txt and noext have none of the types. A name that is nothing but an extension, .zip,
    // matches too. Bytes put the dot first, then capitals, then small letters, and the two-byte
    // letter last.
    for (const char* name : {"a.ZIP", "B.zip", "a/x.Rar", "a/deep/y.7z", "a/note.txt", "Z/DATA.RAR",
                             "b.tar.gz", "b.tar", "\xc3\xa9.zip", "z.zip", "noext", ".zip"}) {
        disk_.addFile(under(d_, name), "");
    }
    const Result<std::vector<std::string>> got = scan(d_);
    ASSERT_TRUE(got.ok()) << got.err->message;
    // Each directory's entries byte-wise by name, a folder's content when it
    // is reached: "a/..." comes before "a.ZIP", unlike a sort of whole paths.
    EXPECT_EQ(got.value, allUnder(d_, {".zip", "B.zip", "Z/DATA.RAR", "a/deep/y.7z", "a/x.Rar",
                                       "a.ZIP", "b.tar.gz", "z.zip", "\xc3\xa9.zip"}));
}

TEST_F(ScanArchivesTest, FoldersBeingFilledByAnExtractionAreNotWalked) {
    // Only the first folder is a partial one. The second lacks the dash after the prefix and the
    // third does not begin with it, so both are ordinary folders and their archives must still be
    // found.
    for (const char* name : {".wexlo-partial-a.zip-0123abcd/inner/nested.zip",
                             ".wexlo-partial/kept.zip", "x.wexlo-partial-y/kept.zip"}) {
        disk_.addFile(under(d_, name), "");
    }
    const Result<std::vector<std::string>> got = scan(d_);
    ASSERT_TRUE(got.ok()) << got.err->message;
    EXPECT_EQ(got.value, allUnder(d_, {".wexlo-partial/kept.zip", "x.wexlo-partial-y/kept.zip"}));
}

TEST_F(ScanArchivesTest, PathsBelowAreJoinedAndCleaned) {
    // Relative paths are the working directory's: the disk's files lie
    // under its path.
    support::TempDir tmp;
    // Declared after tmp and so destroyed before it, while the folder still exists.
    const support::ScopedCwd cwd(tmp.path());
    disk_.addFile(under(tmp.path(), "d/sub/a.zip"), "");
    disk_.addFile(under(tmp.path(), "single.zip"), "");
    const std::string inD = under("d", "sub/a.zip");
    struct Case {
        std::string dir;
        Lines want;
    };
    // The form of the argument carries over to the result: a relative one gives relative paths, an
    // absolute one absolute paths. Dots and doubled slashes are cleaned from what the walk finds,
    // so "d/sub/.." gives d/sub/a.zip, and "." adds no prefix at all.
    const Case cases[] = {
        {"d", {inD}},
        {"./d//", {inD}},
        {"d/sub/..", {inD}},
        {".", {inD, "single.zip"}},
        {tmp.path() + "/d/", {under(tmp.path(), "d/sub/a.zip")}},
        // A single file is its own path, as written.
        {"./d/../single.zip", {"./d/../single.zip"}},
        {"single.zip/", {}},  // no such directory
    };
    for (const Case& c : cases) {
        LogCapture log;
        const Result<std::vector<std::string>> got = scan(c.dir);
        EXPECT_TRUE(got.ok()) << c.dir;
        EXPECT_EQ(got.value, c.want) << c.dir;
    }
}

TEST_F(ScanArchivesTest, LinksAreNeverFollowed) {
    const std::string target = MemoryDisk::at("target");
    disk_.addFile(under(target, "inside.zip"), "");
    disk_.addLink(under(d_, "folder.zip"), target);  // tested like a file
    disk_.addLink(under(d_, "folder"), target);      // nothing: no extension, not walked
    disk_.addLink(under(d_, "file-link.rar"), under(target, "inside.zip"));
    // The target does not exist, yet the link is in the result: its own name decides and the
    // target plays no part.
    disk_.addLink(under(d_, "dangling.7z"), MemoryDisk::at("missing"));
    disk_.addLink(MemoryDisk::at("scan-link"), target);
    disk_.addLink(MemoryDisk::at("scan-link.zip"), target);

    struct Case {
        std::string dir;
        Lines want;
    };
    // A link given as the folder to scan is treated like one met on the way: it is judged by its
    // extension and not entered. So scan-link gives nothing and scan-link.zip gives itself, and
    // inside.zip appears in neither.
    const Case cases[] = {
        {d_, allUnder(d_, {"dangling.7z", "file-link.rar", "folder.zip"})},
        {MemoryDisk::at("scan-link"), {}},
        {MemoryDisk::at("scan-link.zip"), {MemoryDisk::at("scan-link.zip")}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const Result<std::vector<std::string>> got = scan(c.dir);
        EXPECT_TRUE(got.ok()) << c.dir;
        EXPECT_EQ(got.value, c.want) << c.dir;
        // A link to a folder is not the same as a missing directory, so nothing may be logged
        // about it.
        EXPECT_EQ(log.lines(), Lines{}) << c.dir;
    }
}

TEST_F(ScanArchivesTest, SingleFile) {
    disk_.addFile(MemoryDisk::at("a.7Z"), "");
    disk_.addFile(MemoryDisk::at("a.txt"), "");
    EXPECT_EQ(scan(MemoryDisk::at("a.7Z")).value, Lines{MemoryDisk::at("a.7Z")});
    // A single file of another type gives an empty result and not an error.
    EXPECT_EQ(scan(MemoryDisk::at("a.txt")).value, Lines{});
}

TEST_F(ScanArchivesTest, EmptyTypeMatchesFilesWithoutExtension) {
    // The dot in d.x belongs to a folder, so Makefile still counts as having no extension. The
    // name "dot." does not count as such, and it must stay out of the result.
    for (const char* name : {"README", "d.x/Makefile", "d.x/sub/a.zip", "y.txt", "dot."}) {
        disk_.addFile(under(d_, name), "");
    }
    const Result<std::vector<std::string>> got = scan(d_, {"", ".zip"});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value, allUnder(d_, {"README", "d.x/Makefile", "d.x/sub/a.zip"}));
}

TEST_F(ScanArchivesTest, MissingDirectory) {
    disk_.addFile(MemoryDisk::at("file"), "");
    // A missing directory is an everyday case: the result is ok and empty, and a single log line
    // names the directory as it was given.
    for (const std::string& dir :
         {MemoryDisk::at("missing"), MemoryDisk::at("missing/deeper"), std::string()}) {
        LogCapture log;
        const Result<std::vector<std::string>> got = scan(dir);
        EXPECT_TRUE(got.ok()) << dir;
        EXPECT_TRUE(got.value.empty());
        EXPECT_EQ(log.lines(), Lines{"扫描目录不存在: " + dir});
    }
}

TEST_F(ScanArchivesTest, StatusFailureIsAnError) {
    const std::string loop = MemoryDisk::at("loop");
    // A link to itself makes the status call fail in another way than by absence. The scan must
    // then return an error that names the path, and leave the logging to its caller.
    disk_.addLink(loop, loop);
    LogCapture log;
    const Result<std::vector<std::string>> got = scan(loop);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.err->message.find(loop), std::string::npos) << got.err->message;
    EXPECT_EQ(log.lines(), Lines{});
}

// A whole pass with the scripted 7-Zip, which records the archives it sees.
class ScanAndExtractTest : public OnMemoryHost {
  protected:
    void SetUp() override {
        // An empty listing, and one file extracted, as the end-to-end tests' fake 7-Zip does.
        ScriptedArchive archive;
        archive.listing = "";
        archive.entries = {support::fileEntry("fake-extracted.txt", "extracted\n")};
        sevenZip_.setDefault(archive);
        cfg_.SevenZipPath = sevenZip_.program();
        cfg_.FileTypes = kTypes;
        // On by default here, so that a later pass leaves alone what an earlier one extracted. The
        // test of RAR volumes turns it off to see the commands again.
        cfg_.SkipIfExist = true;
        // Zero means no wait and no line about a stability check. Tests that are about waiting set
        // a number of seconds themselves.
        cfg_.FileStableSeconds = 0;
    }

    // The archives 7-Zip was asked to list, in order.
    Lines listed() const {
        Lines out;
        for (const ArgVector& run : sevenZip_.argVectors()) {
            // A listing is run with three arguments, the path last. An extraction starts with x
            // and has more; the size is checked first so that reading run[2] stays in range.
            if (run.size() == 3 && run[0] == "l") out.push_back(run[2]);
        }
        return out;
    }
    // 7-Zip is given its paths in the form verbatimPath makes, while the log shows them plain.
    // Expected arguments must go through here, expected log lines must not.
    Lines verbatim(const Lines& paths) const {
        Lines out;
        for (const std::string& path : paths)
            out.push_back(verbatimPath(path));
        return out;
    }
    // The bytes may stay empty because the scripted 7-Zip answers from its script and not from the
    // file. They matter where a test needs a RAR header or a certain size.
    std::string archive(const std::string& relative, const std::string& bytes = "") {
        const std::string path = under(top_, relative);
        disk_.addFile(path, bytes);
        return path;
    }

    const std::string top_ = MemoryDisk::at("top");
};

TEST_F(ScanAndExtractTest, OrderAcrossDirectoriesByAbsolutePath) {
    archive("b/a.zip");
    archive("a/z.zip");
    archive("a/A.zip");
    // The folders are given in the reverse of the expected order, so the test fails if archives
    // are handled folder by folder. Capitals sort first, which puts A.zip before z.zip.
    cfg_.ScanDirs = {under(top_, "b"), under(top_, "a")};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(listed(), verbatim(allUnder(top_, {"a/A.zip", "a/z.zip", "b/a.zip"})));
    const Lines lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "发现 3 个压缩文件");
    EXPECT_TRUE(disk_.exists(under(top_, "b/a/fake-extracted.txt")));
}

TEST_F(ScanAndExtractTest, OverlappingDirectoriesYieldEachArchiveOnce) {
    // Relative paths are the working directory's: the disk's files lie
    // under its path.
    support::TempDir tmp;
    const support::ScopedCwd cwd(tmp.path());
    const std::string work = tmp.path();
    disk_.addFile(under(work, "d/a.zip"), "");
    disk_.addFile(under(work, "d/sub/b.rar"), "");
    disk_.addFile(under(work, "top.7z"), "");
    // Seven spellings reach three archives, most of them several times over. They can be
    // recognised as the same only once they are absolute, and the count in the log must already be
    // free of repeats.
    cfg_.ScanDirs = {"d", "./d", "d/../d", under(work, "d"), work, "d/sub/", "top.7z"};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(listed(), verbatim(allUnder(work, {"d/a.zip", "d/sub/b.rar", "top.7z"})));
    EXPECT_EQ(log.lines()[0], "发现 3 个压缩文件");
}

TEST_F(ScanAndExtractTest, DatePlaceholderAndMissingDirectories) {
    const std::string today = todaysDate();
    archive("data/" + today + "/a.zip");
    // The placeholder is filled in before the scan, so the line about the missing directory shows
    // today's date and not the braces. That line comes before the count, since the count needs all
    // the directories scanned.
    cfg_.ScanDirs = {under(top_, "data/{yyyymmdd}"), under(top_, "other/{yyyymmdd}")};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(listed(), verbatim({under(top_, "data/" + today + "/a.zip")}));
    const Lines lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "扫描目录不存在: " + under(top_, "other/" + today));
    EXPECT_EQ(lines[1], "发现 1 个压缩文件");
}

TEST_F(ScanAndExtractTest, NothingFound) {
    archive("d/a.txt");
    cfg_.ScanDirs = {under(top_, "d"), under(top_, "missing")};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    // The line about nothing found takes the place of the count. The missing directory is reported
    // as well, and 7-Zip is not started at all.
    EXPECT_EQ(log.lines(),
              (Lines{"扫描目录不存在: " + under(top_, "missing"), "未找到匹配的压缩文件"}));
    EXPECT_TRUE(listed().empty());
}

TEST_F(ScanAndExtractTest, ArchiveErrorIsLoggedAndThePassGoesOn) {
    const std::string a = archive("d/a.zip"), b = archive("d/b.zip");
    // Set on the default archive, so that both extractions fail alike.
    sevenZip_.defaultArchive().extractFails = ScriptedFailure{};
    cfg_.ScanDirs = {under(top_, "d")};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    // The failure of a.zip costs one line, with its full path and what 7-Zip said, and b.zip then
    // runs its whole course.
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 2 个压缩文件",
                               "压缩包 a.zip 无内部目录，创建子目录 " + under(top_, "d/a"),
                               "处理 " + a + " 失败: 7z 解压失败: fake failure",
                               "压缩包 b.zip 无内部目录，创建子目录 " + under(top_, "d/b"),
                               "处理 " + b + " 失败: 7z 解压失败: fake failure",
                           }));
}

TEST_F(ScanAndExtractTest, CancelledBeforeThePass) {
    archive("d/a.zip");
    // The missing directory comes first on purpose: a pass that scanned before looking at the
    // cancellation would log a line for it.
    cfg_.ScanDirs = {under(top_, "missing"), under(top_, "d")};
    ctx_.cancel();
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_TRUE(listed().empty());
}

TEST_F(ScanAndExtractTest, CancelledDuringAnArchiveStopsBeforeTheNext) {
    const std::string a = archive("d/a.zip");
    archive("d/b.zip");
    cfg_.ScanDirs = {under(top_, "d")};
    // Cancelled while the first listing runs.
    sevenZip_.defaultArchive().whileListing = [&](std::chrono::milliseconds) { ctx_.cancel(); };
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    // The archive under way runs to its end; the next one is never started.
    EXPECT_EQ(listed(), verbatim({a}));
    // b.zip is counted but has no line of its own, and the cancellation is not logged either.
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 2 个压缩文件",
                               "压缩包 a.zip 无内部目录，创建子目录 " + under(top_, "d/a"),
                               "解压完成: a.zip → " + under(top_, "d/a"),
                           }));
}

TEST_F(ScanAndExtractTest, OldArchivesShareOneWaitAndGrowingOnesAreStillSkipped) {
    // At most ten keeps the numbers to one digit. With eleven, old10.zip would sort before
    // old2.zip and the expected lines, built in the order of the loop, would no longer fit.
    constexpr int kOld = 10;
    const std::string scan = under(top_, "scan");
    // The expected lines are put together in byte order of the names: a-growing, old0 to old9,
    // z-growing. The growing files stand at both ends, so skipping the first must not disturb
    // those after it.
    Lines want = {"发现 " + std::to_string(kOld + 2) + " 个压缩文件",
                  "检查文件是否稳定: a-growing.zip",
                  "跳过 " + under(scan, "a-growing.zip") + "：文件可能仍在写入"};
    for (int i = 0; i < kOld; ++i) {
        const std::string name = "old" + std::to_string(i);
        disk_.addFile(under(scan, name + ".zip"), "old archive");
        // The target folder is already there, so each old archive passes the stability check, is
        // listed, and is then skipped without an extraction.
        disk_.addFolder(under(scan, name));
        want.push_back("检查文件是否稳定: " + name + ".zip");
        want.push_back("跳过 " + name + ".zip：目标目录已存在 " + under(scan, name));
    }
    want.push_back("检查文件是否稳定: z-growing.zip");
    want.push_back("跳过 " + under(scan, "z-growing.zip") + "：文件可能仍在写入");
    const Lines growing = {under(scan, "a-growing.zip"), under(scan, "z-growing.zip")};
    for (const std::string& p : growing)
        disk_.addFile(p, "partial");
    // Downloads still under way while the pass waits.
    clock_.duringWait = [&] {
        // Runs inside the wait, so the size differs between the look before it and the look after
        // it.
        for (const std::string& p : growing)
            disk_.appendFile(p, "more");
    };
    cfg_.ScanDirs = {scan};
    cfg_.FileStableSeconds = 2;
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    // One wait for the whole pass, not one for each archive.
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2)});
    EXPECT_EQ(log.lines(), want);
    EXPECT_EQ(listed().size(), size_t(kOld));  // the growing ones are never listed
    // Cutting the four characters of ".zip" gives the folder an extraction would have made, so
    // a-growing.zip must have left no a-growing behind.
    for (const std::string& p : growing)
        EXPECT_FALSE(disk_.exists(p.substr(0, p.size() - 4)));
}

TEST_F(ScanAndExtractTest, WhatChangesDuringTheWaitWaitsForALaterPass) {
    const std::string scan = under(top_, "scan");
    const std::string a = archive("scan/a.zip", "x"), b = archive("scan/b.zip", "x"),
                      grow = archive("scan/grow.zip", "x");
    cfg_.ScanDirs = {scan};
    cfg_.FileStableSeconds = 2;
    // a goes and grow.zip is still being written while the pass waits.
    clock_.duringWait = [&] {
        // The file vanishes between the two looks. It can no longer be found unchanged, so it gets
        // the same line as a file still being written and does not fail the pass. A failed ASSERT
        // here would leave just the lambda.
        ASSERT_TRUE(disk_.remove(a));
        disk_.appendFile(grow, "more");
    };
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 3 个压缩文件",
                               "检查文件是否稳定: a.zip",
                               "跳过 " + a + "：文件可能仍在写入",
                               "检查文件是否稳定: b.zip",
                               "压缩包 b.zip 无内部目录，创建子目录 " + under(scan, "b"),
                               // Its place among the lines is kept from when it joined the batch.
                               "解压完成: b.zip → " + under(scan, "b"),
                               "检查文件是否稳定: grow.zip",
                               "跳过 " + grow + "：文件可能仍在写入",
                           }));
    // Only b.zip reaches 7-Zip, first for its listing and then for the extraction. The output goes
    // to a partial folder beside the archive, not straight to b.
    EXPECT_EQ(sevenZip_.argVectors(),
              (std::vector<ArgVector>{
                  {"l", "-ba", verbatimPath(b)},
                  {"x", verbatimPath(b), "-o" + verbatimPath(support::partialFolder(scan, "b.zip")),
                   "-y", "-aos"},
              }));
    EXPECT_FALSE(disk_.exists(under(scan, "a")));
    EXPECT_FALSE(disk_.exists(under(scan, "grow")));

    // Unchanged now: the next pass takes it.
    clock_.duringWait = nullptr;
    log.clear();
    // Runs on the same state as the first pass: having been skipped once must not keep grow.zip
    // from being taken, while b.zip is now held back by its own folder.
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 2 个压缩文件",
                               "检查文件是否稳定: b.zip",
                               "跳过 b.zip：目标目录已存在 " + under(scan, "b"),
                               "检查文件是否稳定: grow.zip",
                               "压缩包 grow.zip 无内部目录，创建子目录 " + under(scan, "grow"),
                               "解压完成: grow.zip → " + under(scan, "grow"),
                           }));
}

TEST_F(ScanAndExtractTest, SevenZipRemovedDuringAPass) {
    const std::string a = archive("scan/a.zip", "x");
    cfg_.ScanDirs = {under(top_, "scan")};
    cfg_.FileStableSeconds = 2;
    // Removed during the wait, when the pass has already begun, so both the listing and the
    // extraction meet the missing program.
    clock_.duringWait = [&] { ASSERT_TRUE(disk_.remove(sevenZip_.program())); };
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    // A 7-Zip that does not start prints nothing, so nothing follows the colons.
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 1 个压缩文件",
                               "检查文件是否稳定: a.zip",
                               "警告: 无法判断压缩包 " + a + " 的目录结构: 7z 列表命令失败: ",
                               "压缩包 a.zip 无内部目录，创建子目录 " + under(top_, "scan/a"),
                               "处理 " + a + " 失败: 7z 解压失败: ",
                           }));
    // The log speaks of creating the subfolder, yet after the failure none may remain; with
    // SkipIfExist on, a leftover would make the next pass skip the archive.
    EXPECT_FALSE(disk_.exists(under(top_, "scan/a")));

    clock_.duringWait = nullptr;
    disk_.addFile(sevenZip_.program(), "7-Zip");
    log.clear();
    // The state of the failed pass is used again, so nothing kept from it may stand in the way
    // once the program is back.
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_TRUE(disk_.exists(under(top_, "scan/a/fake-extracted.txt")));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "解压完成: a.zip → " + under(top_, "scan/a"));
}

TEST_F(ScanAndExtractTest, OnlyTheFirstRarVolumeReachesSevenZipInEveryPass) {
    const std::string scan = under(top_, "scan");
    const std::string data(2000, 'd');
    archive("scan/a.part1.rar", support::rar5Main(0x0001) + data);
    archive("scan/a.part2.rar", support::rar5Main(0x0003, 1) + data);
    archive("scan/a.part3.rar", support::rar5Main(0x0003, 2) + data);
    archive("scan/b.part01.rar", support::rar4Main(0x0111) + data);
    archive("scan/b.part02.rar", support::rar4Main(0x0011) + data);
    archive("scan/b.part03.rar", support::rar4Main(0x0011) + data);
    // The sets bring their own folder, so 7-Zip writes beside them every pass.
    sevenZip_.defaultArchive().listing = "2024-01-01 10:00:00 ....A  5  5  set/a.txt\n";
    cfg_.ScanDirs = {scan};
    // Otherwise the folder left by the first pass could make the second one skip the sets, and
    // there would be no commands to compare.
    cfg_.SkipIfExist = false;
    cfg_.FileStableSeconds = 1;
    const std::string a = under(scan, "a.part1.rar");
    const std::string b = under(scan, "b.part01.rar");
    // The partial folder is named after the archive's base name and lies in the scanned folder, so
    // the expected output path can be worked out from the archive path alone.
    const auto x = [&](const std::string& path) {
        return ArgVector{"x", verbatimPath(path),
                         "-o" + verbatimPath(support::partialFolder(scan, baseName(path))), "-y",
                         "-aos"};
    };
    // Two commands for each set, always on its first volume. 7-Zip finds the other volumes by
    // itself, so running it on them would extract the same set again.
    const std::vector<ArgVector> want = {
        {"l", "-ba", verbatimPath(a)},
        x(a),
        {"l", "-ba", verbatimPath(b)},
        x(b),
    };
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        sevenZip_.clearRuns();
        // As a fresh start runs it: no listing kept from the pass before.
        ExtractionState fresh(fake_.host);
        LogCapture log;
        scanAndExtract(ctx_, cfg_, fresh);
        EXPECT_EQ(sevenZip_.argVectors(), want);
        // All six files are counted, but the later volumes have no line of their own, not even a
        // stability check.
        EXPECT_EQ(log.lines(), (Lines{
                                   "发现 6 个压缩文件",
                                   "检查文件是否稳定: a.part1.rar",
                                   "压缩包 a.part1.rar 包含内部目录，直接解压到 " + scan,
                                   "解压完成: a.part1.rar → " + scan,
                                   "检查文件是否稳定: b.part01.rar",
                                   "压缩包 b.part01.rar 包含内部目录，直接解压到 " + scan,
                                   "解压完成: b.part01.rar → " + scan,
                               }));
    }
}

TEST_F(ScanAndExtractTest, SecondPassListsOnlyWhatChanged) {
    const std::string scan = under(top_, "scan");
    for (const char* name : {"a", "b", "c", "d"})
        archive(std::string("scan/") + name + ".zip", "archive");
    cfg_.ScanDirs = {scan};
    cfg_.FileStableSeconds = 1;
    {
        // Takes the lines of the first pass and ends with the block, so that the capture below
        // holds those of the second pass alone.
        const LogCapture first;
        scanAndExtract(ctx_, cfg_, state_);
    }
    EXPECT_EQ(sevenZip_.argVectors().size(), 8u);  // a listing and an extraction each

    // b grows; c keeps its size but gets another modification time.
    disk_.appendFile(under(scan, "b.zip"), "more");
    // The size stays the same, so only the time can show that c.zip is no longer the file whose
    // listing was kept.
    disk_.setModificationTime(under(scan, "c.zip"), 1'000'000'000'000'000'000);
    clock_.advance(std::chrono::minutes(1));
    sevenZip_.clearRuns();
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);

    // The changed archives are listed again and a and d are not, although a minute has gone by. No
    // extraction follows, because all four target folders exist from the first pass.
    EXPECT_EQ(sevenZip_.argVectors(),
              (std::vector<ArgVector>{{"l", "-ba", verbatimPath(under(scan, "b.zip"))},
                                      {"l", "-ba", verbatimPath(under(scan, "c.zip"))}}));
    Lines want = {"发现 4 个压缩文件"};
    for (const char* name : {"a", "b", "c", "d"}) {
        want.push_back(std::string("检查文件是否稳定: ") + name + ".zip");
        want.push_back(std::string("跳过 ") + name + ".zip：目标目录已存在 " + under(scan, name));
    }
    // The lines are the same for all four, so the log does not show whether a listing was kept or
    // made anew.
    EXPECT_EQ(log.lines(), want);
    // The clock adds up over both passes: one wait of a second for each, even when most listings
    // are already known.
    EXPECT_EQ(clock_.waits, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1),
                                                                   std::chrono::seconds(1)}));
}

TEST_F(ScanAndExtractTest, ListingsAreKeptForTheArchivesAPassFinds) {
    const std::string a = archive("d/a.zip", "a"), b = archive("d/b.zip", "b");
    cfg_.ScanDirs = {under(top_, "d")};
    // Each call has a capture of its own, so the returned lines belong to that pass. The runs of
    // 7-Zip are not cleared and go on adding up from one pass to the next.
    const auto pass = [&] {
        LogCapture log;
        scanAndExtract(ctx_, cfg_, state_);
        return log.lines();
    };
    pass();
    EXPECT_EQ(listed(), verbatim({a, b}));
    EXPECT_EQ(state_.knownListings.size(), 2u);

    // Unchanged: nothing listed, the same messages.
    const Lines skipped = {"发现 2 个压缩文件", "跳过 a.zip：目标目录已存在 " + under(top_, "d/a"),
                           "跳过 b.zip：目标目录已存在 " + under(top_, "d/b")};
    EXPECT_EQ(pass(), skipped);
    // Still the two listings of the first pass: the second got by with what the state had kept.
    EXPECT_EQ(listed().size(), 2u);

    // A pass that no longer finds b forgets it; found again, it is listed again.
    disk_.rename(b, under(top_, "b.zip"));
    // Listings are kept only for archives found by the latest pass, so the state does not grow
    // with files that come and go.
    pass();
    EXPECT_EQ(state_.knownListings.size(), 1u);
    disk_.rename(under(top_, "b.zip"), b);
    EXPECT_EQ(pass(), skipped);
    // b.zip came back unchanged, yet it is listed a second time because the pass in between
    // dropped it. a.zip, found every time, keeps its single listing.
    EXPECT_EQ(listed(), verbatim({a, b, b}));

    // A pass that finds nothing keeps nothing.
    cfg_.ScanDirs = {under(top_, "missing")};
    // Even a pass that ends early for lack of archives must clear what was kept before.
    pass();
    EXPECT_EQ(state_.knownListings.size(), 0u);
}

}  // namespace
}  // namespace wexlo
