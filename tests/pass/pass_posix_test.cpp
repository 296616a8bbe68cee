#include "pass/pass.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pass/walk.h"
#include "support/fake7z_log.h"
#include "support/manual_clock.h"
#include "support/real_host.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ArgVector;
using support::LogCapture;
using support::makeTestDirs;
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

// A whole pass on the machine's disk with the fake 7-Zip, which records the
// archives it sees: what only the real disk shows (permission bits, a loop
// of real links) and the platform's own words for it.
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

}  // namespace
}  // namespace wexlo
