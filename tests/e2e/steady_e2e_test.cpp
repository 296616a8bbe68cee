// A folder that only collects archives: passes over archives handled before
// share one stability wait and list nothing again that has not changed.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

using SteadyState = E2E;

// Appends to the files every 100 ms while it lives: downloads still under way.
class Growing {
  public:
    explicit Growing(std::vector<std::string> paths)
        : thread_([this, paths = std::move(paths)] {
              while (!done_) {
                  for (const std::string& p : paths)
                      std::ofstream(p, std::ios::app) << "more";
                  std::this_thread::sleep_for(100ms);
              }
          }) {}
    ~Growing() { stop(); }
    Growing(const Growing&) = delete;
    Growing& operator=(const Growing&) = delete;
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

// The messages of the first pass, from its start line to the ticker's.
Lines firstPass(const Lines& log) {
    const auto begin = std::find(log.begin(), log.end(), "首次执行扫描和解压...");
    const auto end = std::find_if(log.begin(), log.end(),
                                  [](const std::string& m) { return m.rfind(kStartLine, 0) == 0; });
    return begin < end ? Lines(begin, end) : Lines{};
}

TEST_F(SteadyState, OldArchivesShareOneWaitAndGrowingOnesAreStillSkipped) {
    constexpr int kOld = 10;
    constexpr int kStable = 2;
    const std::string scan = path("scan");
    Lines want = {"首次执行扫描和解压...", "发现 " + std::to_string(kOld + 2) + " 个压缩文件",
                  "检查文件是否稳定: a-growing.zip",
                  "跳过 " + scan + "/a-growing.zip：文件可能仍在写入"};
    for (int i = 0; i < kOld; ++i) {
        const std::string name = "old" + std::to_string(i);
        writeTestFile(path("scan/" + name + ".zip"), "old archive");
        makeTestDirs(path("scan/" + name));
        want.push_back("检查文件是否稳定: " + name + ".zip");
        want.push_back("跳过 " + name + ".zip：目标目录已存在 " + scan + "/" + name);
    }
    want.push_back("检查文件是否稳定: z-growing.zip");
    want.push_back("跳过 " + scan + "/z-growing.zip：文件可能仍在写入");
    const std::vector<std::string> growing = {path("scan/a-growing.zip"),
                                              path("scan/z-growing.zip")};
    for (const std::string& p : growing)
        writeTestFile(p, "partial");

    Settings s = fake();
    s.stableSeconds = kStable;
    Growing writer(growing);
    const auto started = std::chrono::steady_clock::now();
    auto child = start(s);
    ASSERT_TRUE(child->waitForErr(kStartLine, 120s)) << child->errSoFar();
    const auto took = std::chrono::steady_clock::now() - started;
    writer.stop();
    child->signal(SIGINT);
    const RunOutput out = child->finish();
    EXPECT_EQ(out.exitCode, 0) << out.err;

    // One wait each would take 24 s; the shared one takes about 2.
    EXPECT_LT(took, std::chrono::seconds((kOld + 2) * kStable / 2)) << out.err;
    EXPECT_EQ(firstPass(logMessages(out.err)), want);
    for (const std::string& p : growing)
        EXPECT_FALSE(pathExists(p.substr(0, p.size() - 4)));
}

// One minute of real time: the second pass comes one period after the first.
TEST_F(SteadyState, SecondPassListsOnlyWhatChanged) {
    for (const char* name : {"a", "b", "c", "d"})
        writeTestFile(path(std::string("scan/") + name + ".zip"), "archive");
    Settings s = fake();
    s.interval = 1;
    s.stableSeconds = 1;
    auto child = start(s);
    ASSERT_TRUE(child->waitForErr(kStartLine, 60s)) << child->errSoFar();
    const size_t firstRuns = fakeRuns().size();
    EXPECT_EQ(firstRuns, 9u);  // the start-up check, then a listing and an extraction each

    // b grows; c keeps its size but gets another modification time.
    std::ofstream(path("scan/b.zip"), std::ios::app) << "more";
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("scan/c.zip").c_str(), times, 0), 0);

    const std::string scan = path("scan");
    const std::string lastLine = "跳过 d.zip：目标目录已存在 " + scan + "/d";
    ASSERT_TRUE(child->waitForErr(lastLine, 120s)) << child->errSoFar();
    child->signal(SIGINT);
    const RunOutput out = child->finish();
    EXPECT_EQ(out.exitCode, 0) << out.err;

    const std::vector<ArgVector> runs = fakeRuns();
    ASSERT_GE(runs.size(), firstRuns);
    EXPECT_EQ(
        std::vector<ArgVector>(runs.begin() + firstRuns, runs.end()),
        (std::vector<ArgVector>{{"l", "-ba", scan + "/b.zip"}, {"l", "-ba", scan + "/c.zip"}}));

    const Lines log = logMessages(out.err);
    const auto tick = std::find(log.begin(), log.end(), "定时触发：开始扫描和解压...");
    ASSERT_NE(tick, log.end()) << out.err;
    Lines want = {"定时触发：开始扫描和解压...", "发现 4 个压缩文件"};
    for (const char* name : {"a", "b", "c", "d"}) {
        want.push_back(std::string("检查文件是否稳定: ") + name + ".zip");
        want.push_back(std::string("跳过 ") + name + ".zip：目标目录已存在 " + scan + "/" + name);
    }
    want.insert(want.end(), {"收到退出信号，正在停止...", "程序已退出"});
    EXPECT_EQ(Lines(tick, log.end()), want);
}

}  // namespace
}  // namespace wexlo::support
