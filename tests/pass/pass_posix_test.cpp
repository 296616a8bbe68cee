#include "pass/pass.h"
#include "pass/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pass/known_listings.h"
#include "platform/log.h"
#include "platform/path.h"
#include "support/fake7z_log.h"
#include "support/manual_clock.h"
#include "support/rar_headers.h"
#include "support/real_host.h"
#include "support/run_wexlo.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::LogCapture;

using support::ScopedCwd;

using support::ArgVector;
using support::makeTestDirs;
using support::pathExists;
using support::readTestFile;
using support::TempDir;
using support::writeTestFile;
using Lines = std::vector<std::string>;

void makeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// Runs body on a thread that has given up the capabilities that let root
// read any directory, so that permission bits apply to it as to anyone else.
// Capabilities belong to the thread, so the rest of the process keeps them.
void runWithoutOverride(const std::function<void()>& body) {
    bool dropped = false;
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) return;
        dropped = true;
        body();
    });
    worker.join();
    ASSERT_TRUE(dropped) << "could not drop the thread's capabilities";
}

const std::vector<std::string> kTypes = {".zip", ".rar", ".7z", ".gz"};

TEST(ReplaceDatePlaceholder, Table) {
    const LocalTime day{2026, 9, 4, 23, 59, 59};
    const LocalTime early{987, 1, 5, 0, 0, 0};
    struct Case {
        std::string in;
        LocalTime date;
        std::string want;
    };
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

TEST(ReplaceDatePlaceholder, UsesTodaysLocalDate) {
    auto today = [] {
        const LocalTime now = localNow();
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", now.year, now.month, now.day);
        return std::string(text);
    };
    const std::string before = today();
    const std::string got = replaceDatePlaceholder("/d/{yyyymmdd}");
    const std::string after = today();
    EXPECT_TRUE(got == "/d/" + before || got == "/d/" + after) << got;
}

TEST(ScanArchives, WalkOrderAndMatching) {
    TempDir tmp;
    const std::string d = tmp / "d";
    makeTestDirs(d + "/a/deep");
    makeTestDirs(d + "/Z");
    makeTestDirs(d + "/empty");
    for (const char* name : {"a.ZIP", "B.zip", "a/x.Rar", "a/deep/y.7z", "a/note.txt", "Z/DATA.RAR",
                             "b.tar.gz", "b.tar", "\xc3\xa9.zip", "z.zip", "noext", ".zip"}) {
        writeTestFile(d + "/" + name, "");
    }
    const Result<std::vector<std::string>> got = scanArchives(realDisk(), d, kTypes);
    ASSERT_TRUE(got.ok()) << got.err->message;
    // Each directory's entries byte-wise by name, a folder's content when it
    // is reached: "a/..." comes before "a.ZIP", unlike a sort of whole paths.
    const Lines want = {
        d + "/.zip",  d + "/B.zip",    d + "/Z/DATA.RAR", d + "/a/deep/y.7z",  d + "/a/x.Rar",
        d + "/a.ZIP", d + "/b.tar.gz", d + "/z.zip",      d + "/\xc3\xa9.zip",
    };
    EXPECT_EQ(got.value, want);
}

TEST(ScanArchives, FoldersBeingFilledByAnExtractionAreNotWalked) {
    TempDir tmp;
    const std::string d = tmp / "d";
    makeTestDirs(d + "/.wexlo-partial-a.zip-0123abcd/inner");
    makeTestDirs(d + "/.wexlo-partial");
    makeTestDirs(d + "/x.wexlo-partial-y");
    for (const char* name : {".wexlo-partial-a.zip-0123abcd/inner/nested.zip",
                             ".wexlo-partial/kept.zip", "x.wexlo-partial-y/kept.zip"}) {
        writeTestFile(d + "/" + name, "");
    }
    const Result<std::vector<std::string>> got = scanArchives(realDisk(), d, kTypes);
    ASSERT_TRUE(got.ok()) << got.err->message;
    EXPECT_EQ(got.value,
              (Lines{d + "/.wexlo-partial/kept.zip", d + "/x.wexlo-partial-y/kept.zip"}));
}

TEST(ScanArchives, PathsBelowAreJoinedAndCleaned) {
    TempDir tmp;
    makeTestDirs(tmp / "d/sub");
    writeTestFile(tmp / "d/sub/a.zip", "");
    writeTestFile(tmp / "single.zip", "");
    ScopedCwd cwd(tmp.path());
    struct Case {
        std::string dir;
        Lines want;
    };
    const Case cases[] = {
        {"d", {"d/sub/a.zip"}},
        {"./d//", {"d/sub/a.zip"}},
        {"d/sub/..", {"d/sub/a.zip"}},
        {".", {"d/sub/a.zip", "single.zip"}},
        {tmp.path() + "/d/", {tmp / "d/sub/a.zip"}},
        // A single file is its own path, as written.
        {"./d/../single.zip", {"./d/../single.zip"}},
        {"single.zip/", {}},  // no such directory
    };
    for (const Case& c : cases) {
        LogCapture log;
        const Result<std::vector<std::string>> got = scanArchives(realDisk(), c.dir, kTypes);
        EXPECT_TRUE(got.ok()) << c.dir;
        EXPECT_EQ(got.value, c.want) << c.dir;
    }
}

TEST(ScanArchives, LinksAreNeverFollowed) {
    TempDir tmp;
    const std::string target = tmp / "target";
    makeTestDirs(target);
    writeTestFile(target + "/inside.zip", "");
    const std::string d = tmp / "d";
    makeTestDirs(d);
    makeLink(target, d + "/folder.zip");  // tested like a file
    makeLink(target, d + "/folder");      // nothing: no extension, not walked
    makeLink(target + "/inside.zip", d + "/file-link.rar");
    makeLink(tmp / "missing", d + "/dangling.7z");
    makeLink(target, tmp / "scan-link");
    makeLink(target, tmp / "scan-link.zip");

    struct Case {
        std::string dir;
        Lines want;
    };
    const Case cases[] = {
        {d, {d + "/dangling.7z", d + "/file-link.rar", d + "/folder.zip"}},
        {tmp / "scan-link", {}},
        {tmp / "scan-link.zip", {tmp / "scan-link.zip"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const Result<std::vector<std::string>> got = scanArchives(realDisk(), c.dir, kTypes);
        EXPECT_TRUE(got.ok()) << c.dir;
        EXPECT_EQ(got.value, c.want) << c.dir;
        EXPECT_EQ(log.lines(), Lines{}) << c.dir;
    }
}

TEST(ScanArchives, SingleFile) {
    TempDir tmp;
    writeTestFile(tmp / "a.7Z", "");
    writeTestFile(tmp / "a.txt", "");
    EXPECT_EQ(scanArchives(realDisk(), tmp / "a.7Z", kTypes).value, Lines{tmp / "a.7Z"});
    EXPECT_EQ(scanArchives(realDisk(), tmp / "a.txt", kTypes).value, Lines{});
}

TEST(ScanArchives, EmptyTypeMatchesFilesWithoutExtension) {
    TempDir tmp;
    makeTestDirs(tmp / "d.x/sub");
    for (const char* name : {"README", "d.x/Makefile", "d.x/sub/a.zip", "y.txt", "dot."}) {
        writeTestFile(tmp / name, "");
    }
    const Result<std::vector<std::string>> got = scanArchives(realDisk(), tmp.path(), {"", ".zip"});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value, (Lines{tmp / "README", tmp / "d.x/Makefile", tmp / "d.x/sub/a.zip"}));
}

TEST(ScanArchives, MissingDirectory) {
    TempDir tmp;
    writeTestFile(tmp / "file", "");
    for (const std::string& dir : {tmp / "missing", tmp / "missing/deeper", std::string()}) {
        LogCapture log;
        const Result<std::vector<std::string>> got = scanArchives(realDisk(), dir, kTypes);
        EXPECT_TRUE(got.ok()) << dir;
        EXPECT_TRUE(got.value.empty());
        EXPECT_EQ(log.lines(), Lines{"扫描目录不存在: " + dir});
    }
}

TEST(ScanArchives, StatusFailureIsAnError) {
    TempDir tmp;
    makeLink(tmp / "loop", tmp / "loop");
    LogCapture log;
    const Result<std::vector<std::string>> got = scanArchives(realDisk(), tmp / "loop", kTypes);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.err->message.find(tmp / "loop"), std::string::npos) << got.err->message;
    EXPECT_EQ(log.lines(), Lines{});
}

TEST(ScanArchives, UnreadableSubdirectoryIsNamedAndPassedOver) {
    TempDir tmp;
    makeTestDirs(tmp / "b/deeper");
    makeTestDirs(tmp / "c");
    writeTestFile(tmp / "a.zip", "");
    writeTestFile(tmp / "b/inner.zip", "");
    writeTestFile(tmp / "c/d.zip", "");
    writeTestFile(tmp / "e.zip", "");
    ASSERT_EQ(::chmod((tmp / "b").c_str(), 0), 0);
    runWithoutOverride([&] {
        LogCapture log;
        const Result<std::vector<std::string>> got = scanArchives(realDisk(), tmp.path(), kTypes);
        ASSERT_TRUE(got.ok()) << got.err->message;
        EXPECT_EQ(got.value, (Lines{tmp / "a.zip", tmp / "c/d.zip", tmp / "e.zip"}));
        EXPECT_EQ(log.lines(), Lines{"警告: 无法读取目录 " + tmp / "b" + ": open " + tmp / "b" +
                                     ": " + std::strerror(EACCES)});
    });
}

TEST(ScanArchives, DeepTreeNeedsNoDeepStack) {
    // As deep as a Linux path allows; Windows paths go about ten times deeper.
    TempDir tmp;
    std::string deepest = tmp.path();
    while (deepest.size() + 64 < PATH_MAX) {
        deepest += "/a";
        ASSERT_EQ(::mkdir(deepest.c_str(), 0755), 0) << deepest.size();
    }
    writeTestFile(deepest + "/x.zip", "");
    // A walk that took stack for each level would overflow this one.
    Result<std::vector<std::string>> got;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t thread;
    auto walk = [&got, &tmp] { got = scanArchives(realDisk(), tmp.path(), kTypes); };
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* f) -> void* {
                      (*static_cast<decltype(walk)*>(f))();
                      return nullptr;
                  },
                  &walk),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(got.ok()) << got.err->message;
    // Compared as a whole only: the path is 4,000 characters long.
    EXPECT_TRUE(got.value == Lines{deepest + "/x.zip"}) << got.value.size() << " found";
}

// A whole pass with the fake 7-Zip, which records the archives it sees.
class ScanAndExtractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cfg_.SevenZipPath = WEXLO_FAKE7Z;
        cfg_.FileTypes = kTypes;
        cfg_.SkipIfExist = true;
        cfg_.FileStableSeconds = 0;
    }

    // The archives 7-Zip was asked to list, in order.
    Lines listed() const {
        Lines out;
        for (const ArgVector& run : fake_.runs()) {
            if (run.size() == 3 && run[0] == "l") out.push_back(run[2]);
        }
        return out;
    }

    TempDir tmp_;
    support::Fake7zEnv fake_{tmp_.path()};
    RunContext ctx_;
    Config cfg_;
    support::ManualClock clock_;
    support::RealHost host_{clock_, tmp_.path()};
    ExtractionState state_{host_};
};

TEST_F(ScanAndExtractTest, OrderAcrossDirectoriesByAbsolutePath) {
    makeTestDirs(tmp_ / "b");
    makeTestDirs(tmp_ / "a");
    writeTestFile(tmp_ / "b/a.zip", "");
    writeTestFile(tmp_ / "a/z.zip", "");
    writeTestFile(tmp_ / "a/A.zip", "");
    cfg_.ScanDirs = {tmp_ / "b", tmp_ / "a"};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(listed(), (Lines{tmp_ / "a/A.zip", tmp_ / "a/z.zip", tmp_ / "b/a.zip"}));
    const Lines lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "发现 3 个压缩文件");
    EXPECT_TRUE(pathExists(tmp_ / "b/a/fake-extracted.txt"));
}

TEST_F(ScanAndExtractTest, OverlappingDirectoriesYieldEachArchiveOnce) {
    makeTestDirs(tmp_ / "d/sub");
    writeTestFile(tmp_ / "d/a.zip", "");
    writeTestFile(tmp_ / "d/sub/b.rar", "");
    writeTestFile(tmp_ / "top.7z", "");
    ScopedCwd cwd(tmp_.path());
    cfg_.ScanDirs = {"d", "./d", "d/../d", tmp_ / "d", tmp_.path(), "d/sub/", "top.7z"};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(listed(), (Lines{tmp_ / "d/a.zip", tmp_ / "d/sub/b.rar", tmp_ / "top.7z"}));
    EXPECT_EQ(log.lines()[0], "发现 3 个压缩文件");
}

TEST_F(ScanAndExtractTest, DatePlaceholderAndMissingDirectories) {
    const LocalTime now = localNow();
    char today[16];
    std::snprintf(today, sizeof today, "%04d%02d%02d", now.year, now.month, now.day);
    makeTestDirs(tmp_ / (std::string("data/") + today));
    writeTestFile(tmp_ / "data/" + today + "/a.zip", "");
    cfg_.ScanDirs = {tmp_ / "data/{yyyymmdd}", tmp_ / "other/{yyyymmdd}"};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(listed(), Lines{tmp_ / "data/" + today + "/a.zip"});
    const Lines lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "扫描目录不存在: " + tmp_ / "other/" + today);
    EXPECT_EQ(lines[1], "发现 1 个压缩文件");
}

TEST_F(ScanAndExtractTest, NothingFound) {
    makeTestDirs(tmp_ / "d");
    writeTestFile(tmp_ / "d/a.txt", "");
    cfg_.ScanDirs = {tmp_ / "d", tmp_ / "missing"};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(log.lines(), (Lines{"扫描目录不存在: " + tmp_ / "missing", "未找到匹配的压缩文件"}));
    EXPECT_TRUE(listed().empty());
}

TEST_F(ScanAndExtractTest, FailedScanDropsThatDirectoryOnly) {
    makeTestDirs(tmp_ / "bad/locked");
    makeTestDirs(tmp_ / "good");
    writeTestFile(tmp_ / "bad/a.zip", "");  // beside the folder that cannot be read
    writeTestFile(tmp_ / "bad/locked/hidden.zip", "");
    writeTestFile(tmp_ / "good/g.zip", "");
    ASSERT_EQ(::chmod((tmp_ / "bad/locked").c_str(), 0), 0);
    makeLink(tmp_ / "loop", tmp_ / "loop");
    cfg_.ScanDirs = {tmp_ / "bad", tmp_ / "loop", tmp_ / "good"};
    LogCapture log;
    runWithoutOverride([&] { scanAndExtract(ctx_, cfg_, state_); });
    EXPECT_EQ(listed(), (Lines{tmp_ / "bad/a.zip", tmp_ / "good/g.zip"}));
    const Lines lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    const std::string locked = tmp_ / "bad/locked";
    EXPECT_EQ(lines[0],
              "警告: 无法读取目录 " + locked + ": open " + locked + ": " + std::strerror(EACCES));
    const std::string loopPrefix = "扫描目录 " + tmp_ / "loop" + " 失败: ";
    EXPECT_EQ(lines[1].rfind(loopPrefix, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "发现 2 个压缩文件");
}

TEST_F(ScanAndExtractTest, ArchiveErrorIsLoggedAndThePassGoesOn) {
    makeTestDirs(tmp_ / "d");
    writeTestFile(tmp_ / "d/a.zip", "");
    writeTestFile(tmp_ / "d/b.zip", "");
    fake_.set("FAKE7Z_FAIL", "x");
    cfg_.ScanDirs = {tmp_ / "d"};
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 2 个压缩文件",
                               "压缩包 a.zip 无内部目录，创建子目录 " + tmp_ / "d/a",
                               "处理 " + tmp_ / "d/a.zip" + " 失败: 7z 解压失败: fake failure",
                               "压缩包 b.zip 无内部目录，创建子目录 " + tmp_ / "d/b",
                               "处理 " + tmp_ / "d/b.zip" + " 失败: 7z 解压失败: fake failure",
                           }));
}

TEST_F(ScanAndExtractTest, CancelledBeforeThePass) {
    makeTestDirs(tmp_ / "d");
    writeTestFile(tmp_ / "d/a.zip", "");
    cfg_.ScanDirs = {tmp_ / "missing", tmp_ / "d"};
    ctx_.cancel();
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_TRUE(listed().empty());
}

TEST_F(ScanAndExtractTest, CancelledDuringAnArchiveStopsBeforeTheNext) {
    makeTestDirs(tmp_ / "d");
    writeTestFile(tmp_ / "d/a.zip", "");
    writeTestFile(tmp_ / "d/b.zip", "");
    cfg_.ScanDirs = {tmp_ / "d"};
    fake_.set("FAKE7Z_SLEEP_MS", "300");
    fake_.set("FAKE7Z_SLEEP_ON", "l");
    std::thread canceller([&] {
        // Cancel while the first listing runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The fake's record of the sleep it began; the file is there from the start.
        while (readTestFile(fake_.log() + ".started").empty() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ctx_.cancel();
    });
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    canceller.join();
    // The archive under way runs to its end; the next one is never started.
    EXPECT_EQ(listed(), Lines{tmp_ / "d/a.zip"});
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 2 个压缩文件",
                               "压缩包 a.zip 无内部目录，创建子目录 " + tmp_ / "d/a",
                               "解压完成: a.zip → " + tmp_ / "d/a",
                           }));
}

TEST_F(ScanAndExtractTest, OldArchivesShareOneWaitAndGrowingOnesAreStillSkipped) {
    constexpr int kOld = 10;
    const std::string scan = tmp_ / "scan";
    makeTestDirs(scan);
    Lines want = {"发现 " + std::to_string(kOld + 2) + " 个压缩文件",
                  "检查文件是否稳定: a-growing.zip",
                  "跳过 " + scan + "/a-growing.zip：文件可能仍在写入"};
    for (int i = 0; i < kOld; ++i) {
        const std::string name = "old" + std::to_string(i);
        writeTestFile(scan + "/" + name + ".zip", "old archive");
        makeTestDirs(scan + "/" + name);
        want.push_back("检查文件是否稳定: " + name + ".zip");
        want.push_back("跳过 " + name + ".zip：目标目录已存在 " + scan + "/" + name);
    }
    want.push_back("检查文件是否稳定: z-growing.zip");
    want.push_back("跳过 " + scan + "/z-growing.zip：文件可能仍在写入");
    const Lines growing = {scan + "/a-growing.zip", scan + "/z-growing.zip"};
    for (const std::string& p : growing)
        writeTestFile(p, "partial");
    // Downloads still under way while the pass waits.
    clock_.duringWait = [&] {
        for (const std::string& p : growing)
            std::ofstream(p, std::ios::app) << "more";
    };
    cfg_.ScanDirs = {scan};
    cfg_.FileStableSeconds = 2;
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    // One wait for the whole pass, not one for each archive.
    EXPECT_EQ(clock_.waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2)});
    EXPECT_EQ(log.lines(), want);
    EXPECT_EQ(listed().size(), size_t(kOld));  // the growing ones are never listed
    for (const std::string& p : growing)
        EXPECT_FALSE(pathExists(p.substr(0, p.size() - 4)));
}

TEST_F(ScanAndExtractTest, WhatChangesDuringTheWaitWaitsForALaterPass) {
    const std::string scan = tmp_ / "scan";
    makeTestDirs(scan);
    const std::string a = scan + "/a.zip", b = scan + "/b.zip", grow = scan + "/grow.zip";
    for (const std::string& p : {a, b, grow})
        writeTestFile(p, "x");
    cfg_.ScanDirs = {scan};
    cfg_.FileStableSeconds = 2;
    // a goes and grow.zip is still being written while the pass waits.
    clock_.duringWait = [&] {
        ASSERT_EQ(std::remove(a.c_str()), 0);
        std::ofstream(grow, std::ios::app) << "more";
    };
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 3 个压缩文件",
                               "检查文件是否稳定: a.zip",
                               "跳过 " + a + "：文件可能仍在写入",
                               "检查文件是否稳定: b.zip",
                               "压缩包 b.zip 无内部目录，创建子目录 " + scan + "/b",
                               // Its place among the lines is kept from when it joined the batch.
                               "解压完成: b.zip → " + scan + "/b",
                               "检查文件是否稳定: grow.zip",
                               "跳过 " + grow + "：文件可能仍在写入",
                           }));
    EXPECT_EQ(fake_.runs(),
              (std::vector<ArgVector>{
                  {"l", "-ba", b},
                  {"x", b, "-o" + support::partialFolder(scan, "b.zip"), "-y", "-aos"},
              }));
    EXPECT_FALSE(pathExists(scan + "/a"));
    EXPECT_FALSE(pathExists(scan + "/grow"));

    // Unchanged now: the next pass takes it.
    clock_.duringWait = nullptr;
    log.clear();
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 2 个压缩文件",
                               "检查文件是否稳定: b.zip",
                               "跳过 b.zip：目标目录已存在 " + scan + "/b",
                               "检查文件是否稳定: grow.zip",
                               "压缩包 grow.zip 无内部目录，创建子目录 " + scan + "/grow",
                               "解压完成: grow.zip → " + scan + "/grow",
                           }));
}

TEST_F(ScanAndExtractTest, SevenZipRemovedDuringAPass) {
    const std::string sevenZip = tmp_ / "bin/7z";
    makeTestDirs(tmp_ / "bin");
    const auto install = [&] { ASSERT_TRUE(std::filesystem::copy_file(WEXLO_FAKE7Z, sevenZip)); };
    install();
    makeTestDirs(tmp_ / "scan");
    const std::string a = tmp_ / "scan/a.zip";
    writeTestFile(a, "x");
    cfg_.ScanDirs = {tmp_ / "scan"};
    cfg_.SevenZipPath = sevenZip;
    cfg_.FileStableSeconds = 2;
    clock_.duringWait = [&] { ASSERT_EQ(std::remove(sevenZip.c_str()), 0); };
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);
    // A 7-Zip that does not start prints nothing, so nothing follows the colons.
    EXPECT_EQ(log.lines(), (Lines{
                               "发现 1 个压缩文件",
                               "检查文件是否稳定: a.zip",
                               "警告: 无法判断压缩包 " + a + " 的目录结构: 7z 列表命令失败: ",
                               "压缩包 a.zip 无内部目录，创建子目录 " + tmp_ / "scan/a",
                               "处理 " + a + " 失败: 7z 解压失败: ",
                           }));
    EXPECT_FALSE(pathExists(tmp_ / "scan/a"));

    clock_.duringWait = nullptr;
    install();
    log.clear();
    scanAndExtract(ctx_, cfg_, state_);
    EXPECT_TRUE(pathExists(tmp_ / "scan/a/fake-extracted.txt"));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "解压完成: a.zip → " + tmp_ / "scan/a");
}

TEST_F(ScanAndExtractTest, OnlyTheFirstRarVolumeReachesSevenZipInEveryPass) {
    const std::string scan = tmp_ / "scan";
    makeTestDirs(scan);
    const std::string data(2000, 'd');
    writeTestFile(scan + "/a.part1.rar", support::rar5Main(0x0001) + data);
    writeTestFile(scan + "/a.part2.rar", support::rar5Main(0x0003, 1) + data);
    writeTestFile(scan + "/a.part3.rar", support::rar5Main(0x0003, 2) + data);
    writeTestFile(scan + "/b.part01.rar", support::rar4Main(0x0111) + data);
    writeTestFile(scan + "/b.part02.rar", support::rar4Main(0x0011) + data);
    writeTestFile(scan + "/b.part03.rar", support::rar4Main(0x0011) + data);
    // The sets bring their own folder, so 7-Zip writes beside them every pass.
    fake_.setListing("2024-01-01 10:00:00 ....A  5  5  set/a.txt\n");
    cfg_.ScanDirs = {scan};
    cfg_.SkipIfExist = false;
    cfg_.FileStableSeconds = 1;
    const std::string a = scan + "/a.part1.rar";
    const std::string b = scan + "/b.part01.rar";
    const std::vector<ArgVector> want = {
        {"l", "-ba", a},
        {"x", a, "-o" + support::partialFolder(scan, "a.part1.rar"), "-y", "-aos"},
        {"l", "-ba", b},
        {"x", b, "-o" + support::partialFolder(scan, "b.part01.rar"), "-y", "-aos"},
    };
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        const size_t before = fake_.runs().size();
        // As a fresh start runs it: no listing kept from the pass before.
        ExtractionState fresh(host_);
        LogCapture log;
        scanAndExtract(ctx_, cfg_, fresh);
        const std::vector<ArgVector> runs = fake_.runs();
        ASSERT_GE(runs.size(), before);
        EXPECT_EQ(std::vector<ArgVector>(runs.begin() + before, runs.end()), want);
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
    const std::string scan = tmp_ / "scan";
    makeTestDirs(scan);
    for (const char* name : {"a", "b", "c", "d"})
        writeTestFile(scan + "/" + name + ".zip", "archive");
    cfg_.ScanDirs = {scan};
    cfg_.FileStableSeconds = 1;
    scanAndExtract(ctx_, cfg_, state_);
    const size_t firstRuns = fake_.runs().size();
    EXPECT_EQ(firstRuns, 8u);  // a listing and an extraction each

    // b grows; c keeps its size but gets another modification time.
    std::ofstream(scan + "/b.zip", std::ios::app) << "more";
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (scan + "/c.zip").c_str(), times, 0), 0);
    clock_.advance(std::chrono::minutes(1));
    LogCapture log;
    scanAndExtract(ctx_, cfg_, state_);

    const std::vector<ArgVector> runs = fake_.runs();
    ASSERT_GE(runs.size(), firstRuns);
    EXPECT_EQ(
        std::vector<ArgVector>(runs.begin() + firstRuns, runs.end()),
        (std::vector<ArgVector>{{"l", "-ba", scan + "/b.zip"}, {"l", "-ba", scan + "/c.zip"}}));
    Lines want = {"发现 4 个压缩文件"};
    for (const char* name : {"a", "b", "c", "d"}) {
        want.push_back(std::string("检查文件是否稳定: ") + name + ".zip");
        want.push_back(std::string("跳过 ") + name + ".zip：目标目录已存在 " + scan + "/" + name);
    }
    EXPECT_EQ(log.lines(), want);
    EXPECT_EQ(clock_.waits, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1),
                                                                   std::chrono::seconds(1)}));
}

TEST_F(ScanAndExtractTest, ListingsAreKeptForTheArchivesAPassFinds) {
    makeTestDirs(tmp_ / "d");
    writeTestFile(tmp_ / "d/a.zip", "a");
    writeTestFile(tmp_ / "d/b.zip", "b");
    cfg_.ScanDirs = {tmp_ / "d"};
    const auto pass = [&] {
        LogCapture log;
        scanAndExtract(ctx_, cfg_, state_);
        return log.lines();
    };
    pass();
    EXPECT_EQ(listed(), (Lines{tmp_ / "d/a.zip", tmp_ / "d/b.zip"}));
    EXPECT_EQ(state_.knownListings.size(), 2u);

    // Unchanged: nothing listed, the same messages.
    const Lines skipped = {"发现 2 个压缩文件", "跳过 a.zip：目标目录已存在 " + tmp_ / "d/a",
                           "跳过 b.zip：目标目录已存在 " + tmp_ / "d/b"};
    EXPECT_EQ(pass(), skipped);
    EXPECT_EQ(listed().size(), 2u);

    // A pass that no longer finds b forgets it; found again, it is listed again.
    ASSERT_EQ(::rename((tmp_ / "d/b.zip").c_str(), (tmp_ / "b.zip").c_str()), 0);
    pass();
    EXPECT_EQ(state_.knownListings.size(), 1u);
    ASSERT_EQ(::rename((tmp_ / "b.zip").c_str(), (tmp_ / "d/b.zip").c_str()), 0);
    EXPECT_EQ(pass(), skipped);
    EXPECT_EQ(listed(), (Lines{tmp_ / "d/a.zip", tmp_ / "d/b.zip", tmp_ / "d/b.zip"}));

    // A pass that finds nothing keeps nothing.
    cfg_.ScanDirs = {tmp_ / "missing"};
    pass();
    EXPECT_EQ(state_.knownListings.size(), 0u);
}

}  // namespace
}  // namespace wexlo
