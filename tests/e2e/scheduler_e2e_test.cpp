// The running program: its start line, periodic passes and orderly stop.

#include <filesystem>
#include <thread>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;

using Scheduler = E2E;
using LongScheduler = E2E;

// Starts the program, waits until its log or the fake 7-Zip shows the wanted moment, sends a
// signal and compares the end of the log. The moments are the wait between passes, an extraction
// and the directory walk. A signal during a pass does not skip the start line: the program logs
// the stop request, finishes the step at hand, still logs the start line and then exits with code
// 0. The minute-long test has a suite name of its own, though both names stand for the same
// fixture.
TEST_F(Scheduler, StopSignalsWhileWaiting) {
    struct Case {
        const char* name;
        std::vector<int> signals;
    };
    const Case cases[] = {
        {"SIGINT", {SIGINT}},
        {"SIGTERM", {SIGTERM}},
        {"SIGHUP, the terminal closed", {SIGHUP}},
        {"second SIGINT during the stop", {SIGINT, SIGINT, SIGTERM}},
    };
    for (const Case& c : cases) {
        auto child = start(fake());
        ASSERT_TRUE(child->waitForErr(kStartLine, 30s)) << c.name;
        // The last case sends three signals in a row, yet the log must hold a single stop line:
        // with 15 lines in all, the start line is still third from the end.
        for (int sig : c.signals)
            child->signal(sig);
        const RunOutput out = child->finish(30s);
        EXPECT_EQ(out.exitCode, 0) << c.name << out.err;
        const std::vector<std::string> log = logMessages(out.err);
        ASSERT_GE(log.size(), 3u) << c.name;
        EXPECT_EQ(log[log.size() - 3], "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）");
        EXPECT_EQ(log[log.size() - 2], "收到退出信号，正在停止...") << c.name;
        EXPECT_EQ(log[log.size() - 1], "程序已退出") << c.name;
        EXPECT_EQ(log.size(), 15u) << out.err;  // banner, settings, first pass, start line, stop
    }
}

TEST_F(Scheduler, SignalDuringAnExtractionLetsThatArchiveFinish) {
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"term", SIGTERM}, {"hup", SIGHUP}};  // Ctrl+C is a shared scenario
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A folder for each case: the first case leaves its b.zip unextracted, and a shared folder
        // would hand it to the second.
        const std::string scan = std::string("scan-") + cases[i].name;
        makeTestDirs(path(scan));
        writeTestFile(path(scan + "/a.zip"), "x");
        writeTestFile(path(scan + "/b.zip"), "x");
        Settings s = fake();
        s.scanDirs = {scan};
        // The fake sleeps 1.5 seconds at the "x" command, which leaves time for the signal to
        // arrive while the extraction runs.
        auto child = start(s, {{"FAKE7Z_SLEEP_MS", "1500"}, {"FAKE7Z_SLEEP_ON", "x"}});
        // 7-Zip is running when the signal comes.
        ASSERT_TRUE(eventually([&] { return sleepsStarted() == i + 1; }, 30s)) << child->errSoFar();
        child->signal(cases[i].signal);
        const RunOutput out = child->finish(30s);
        EXPECT_EQ(out.exitCode, 0) << out.err;
        const std::vector<std::string> log = logMessages(out.err);
        ASSERT_GE(log.size(), 4u) << out.err;
        const std::vector<std::string> tail(log.end() - 4, log.end());
        // The order is the point: a.zip completes after the stop request, and no line for b.zip
        // follows, although it was waiting in the same pass.
        const std::vector<std::string> want = {
            "收到退出信号，正在停止...",
            "解压完成: a.zip → " + path(scan + "/a"),
            "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
            "程序已退出",
        };
        EXPECT_EQ(tail, want) << out.err;
        EXPECT_TRUE(pathExists(path(scan + "/a/fake-extracted.txt")));
        EXPECT_FALSE(pathExists(path(scan + "/b")));
    }
}

TEST_F(Scheduler, CtrlCReachesSevenZipToo) {
    // Like a terminal's Ctrl+C: the whole process group gets the interrupt.
    writeTestFile(path("scan/a.zip"), "x");
    auto child = start(fake(), {{"FAKE7Z_SLEEP_MS", "3000"}, {"FAKE7Z_SLEEP_ON", "x"}});
    ASSERT_TRUE(child->waitForErr("创建子目录 " + path("scan/a"), 30s));
    // The line just awaited is logged before 7-Zip starts. Without this pause the interrupt could
    // reach the group while 7-Zip is not yet in it; the 3 second sleep leaves ample room after it.
    std::this_thread::sleep_for(300ms);
    child->signalGroup(SIGINT);
    const RunOutput out = child->finish(30s);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::vector<std::string> log = logMessages(out.err);
    // Here 7-Zip dies of the interrupt itself, so the archive counts as failed and leaves no
    // folder, unlike a signal sent to the program alone. The exit code is still 0.
    EXPECT_TRUE(contains(log, "处理 " + path("scan/a.zip") + " 失败: 7z 解压失败: ")) << out.err;
    EXPECT_FALSE(pathExists(path("scan/a")));
    EXPECT_EQ(log.back(), "程序已退出");
}

TEST_F(Scheduler, SignalDuringTheWalkStillCountsThenStops) {
    // A tree large enough that its walk is still running when the signal comes.
    namespace fs = std::filesystem;
    // Makes 100 folders of 100 each, 10,100 in all.
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            fs::create_directories(path("scan/d" + std::to_string(i) + "/e" + std::to_string(j)));
        }
    }
    writeTestFile(path("scan/zz.zip"), "x");
    auto child = start(fake());
    ASSERT_TRUE(child->waitForErr("首次执行扫描和解压...", 30s));
    child->signal(SIGINT);
    const RunOutput out = child->finish(60s);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::vector<std::string> log = logMessages(out.err);
    const std::vector<std::string> tail(log.end() - 4, log.end());
    // The count after the stop request shows that the walk went on to its end. Had it finished
    // before the signal, the two lines would be swapped and the test would fail.
    const std::vector<std::string> want = {
        "收到退出信号，正在停止...",
        "发现 1 个压缩文件",
        "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
        "程序已退出",
    };
    EXPECT_EQ(tail, want) << out.err;
    // Found and counted, but not extracted, since the stop was already requested.
    EXPECT_FALSE(pathExists(path("scan/zz")));
}

// One minute of real time: the second pass comes one period after the first.
TEST_F(LongScheduler, SecondPassOnePeriodLater) {
    Settings s = fake();
    s.interval = 1;
    auto child = start(s);
    ASSERT_TRUE(child->waitForErr("定时任务已启动，每隔 1 分钟执行一次（按 Ctrl+C 退出）", 30s));
    const auto started = std::chrono::steady_clock::now();
    // The limit lies well above the 63 seconds allowed below, so a pass that is a little late
    // fails on the measured time and not as a missing line.
    ASSERT_TRUE(child->waitForErr("定时触发：开始扫描和解压...", 90s));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The period is 60 seconds, but both moments are taken when the test notices the line, so the
    // measured time may fall slightly short of it or run over.
    EXPECT_GT(waited, 58s);
    EXPECT_LT(waited, 63s);
    child->signal(SIGINT);
    EXPECT_EQ(child->finish(30s).exitCode, 0);
}

}  // namespace
}  // namespace wexlo::support
