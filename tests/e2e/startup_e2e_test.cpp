// Start-up: the settings echo, the 7-Zip check and its fatal paths.

#include <sys/stat.h>

#include <filesystem>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;

// The ASCII part can be searched for by itself, which also catches a password that was cut short
// or had its other characters escaped.
const std::string kSecret = "s3cret-PW 密码";

// Runs a start that is expected to end by itself: no signal is sent, so a program that went on to
// its periodic passes would run into the timeout. Each run also checks that standard output stays
// empty and that the password is not logged.
class Startup : public E2E {
  protected:
    RunOutput runToEnd(const Settings& s,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
        writeTestFile(work / "config.json", s.json());
        RunOptions o = options(std::move(env));
        o.timeout = 30s;
        RunOutput out = wexlo::support::runChild(WEXLO_BINARY, o);
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(out.err.find(kSecret), std::string::npos);
        EXPECT_EQ(out.err.find("s3cret"), std::string::npos);
        return out;
    }
};

TEST_F(Startup, SevenZipCheckFailures) {
    // Cases compare only up to the colon before the cause, whose text differs with the kind of
    // failure.
    const std::string kFatal = "7-Zip 检查失败: 无法执行 7-Zip ";
    struct Case {
        std::string sevenZip;
        std::vector<std::pair<std::string, std::string>> env;
        std::string wantPrefix;
    };
    const Case cases[] = {
        {"/nonexistent/7z", {}, kFatal + "\"/nonexistent/7z\"，请检查 seven_zip_path: "},
        // The Windows default names no program here; %q doubles its backslashes.
        {"C:\\Program Files\\7-Zip\\7z.exe",
         {},
         kFatal + "\"C:\\\\Program Files\\\\7-Zip\\\\7z.exe\"，请检查 seven_zip_path: "},
        {"no-such-7z-anywhere", {}, kFatal + "\"no-such-7z-anywhere\"，请检查 seven_zip_path: "},
        {WEXLO_FAKE7Z,
         {{"FAKE7Z_FAIL", "--help"}},
         kFatal + "\"" + std::string(WEXLO_FAKE7Z) + "\"，请检查 seven_zip_path: "},
        // Found only through a relative PATH entry: refused.
        {"fake7z", {{"PATH", "bin:/usr/bin:/bin"}}, kFatal + "\"fake7z\"，请检查 seven_zip_path: "},
        {"fake7z", {{"PATH", ":/usr/bin:/bin"}}, kFatal + "\"fake7z\"，请检查 seven_zip_path: "},
    };
    // Both copies are real, runnable programs, so the two relative PATH cases fail because the
    // entry is refused and not because nothing is there.
    makeTestDirs(path("bin"));
    std::filesystem::copy_file(WEXLO_FAKE7Z, path("bin/fake7z"));
    std::filesystem::copy_file(WEXLO_FAKE7Z, path("fake7z"));  // for the empty entry
    for (const Case& c : cases) {
        Settings s;
        s.sevenZip = c.sevenZip;
        s.password = kSecret;
        const RunOutput out = runToEnd(s, c.env);
        EXPECT_EQ(out.exitCode, 1) << c.sevenZip << out.err;
        const std::vector<std::string> log = logMessages(out.err);
        // Index 10 is the last line, so the program ends before it announces a first pass.
        ASSERT_EQ(log.size(), 11u) << out.err;  // banner, settings, the fatal line
        // The settings echo the path as configured, while the fatal line quotes and escapes it, as
        // the Windows case shows.
        EXPECT_EQ(log[9], "7-Zip: " + c.sevenZip);
        EXPECT_EQ(log[10].rfind(c.wantPrefix, 0), 0u) << log[10];
    }
}

TEST_F(Startup, InheritedIgnoredChildSignalDoesNotHideSevenZipsStatus) {
    // With SIGCHLD ignored the system reaps every child at once, and waiting
    // for 7-Zip would fail although it ran and succeeded.
    const std::string launcher = path("ignoring-sigchld");
    // perl-base is on every Debian system; dash would not pass the setting on.
    writeTestFile(launcher, "#!/usr/bin/perl\n$SIG{CHLD} = 'IGNORE';\nexec '" +
                                std::string(WEXLO_BINARY) + "' or die;\n");
    // The launcher is started as a program itself, which needs the execute permission.
    ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
    writeTestFile(path("scan/a.zip"), "x");
    writeTestFile(work / "config.json", fake().json());
    // This form takes the program to start, so the launcher can stand in front of the real binary.
    const RunOutput out = support::runOnePass(launcher, options());
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::vector<std::string> log = logMessages(out.err);
    // The completion message needs a successful status from 7-Zip, so it shows that the exit
    // status was not lost.
    EXPECT_TRUE(contains(log, "解压完成: a.zip → " + path("scan/a"))) << out.err;
}

// A working directory Wexlo may write in but not read (mode 0333) stops the
// start, before 7-Zip is looked at: Wexlo holds it open for its own files,
// and going on would fail every archive at its flush instead.
TEST_F(Startup, AWorkingDirectoryThatCannotBeReadStopsTheStart) {
    const std::string program = permissionBoundProgram();
    if (program.empty()) GTEST_SKIP() << "no setpriv to drop root's rights";
    writeTestFile(path("scan/a.zip"), "x");
    writeTestFile(path("config.json"), fake().json());
    RunOptions o = options();
    // A start that went on would run until stopped.
    o.timeout = 10s;
    ASSERT_EQ(::chmod(work.path().c_str(), 0333), 0);
    const RunOutput out = runChild(program, o);
    ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
    EXPECT_EQ(out.exitCode, 1) << out.err;
    EXPECT_EQ(
        logMessages(out.err),
        (std::vector<std::string>{
            "========================================", "Wexlo 自动解压工具",
            "========================================", "扫描目录: [scan]",
            "文件类型: [.zip .rar .7z]", "执行间隔: 5 分钟", "覆盖文件: false",
            "目标存在时跳过: true", "文件稳定时间: 0 秒", std::string("7-Zip: ") + WEXLO_FAKE7Z,
            "无法打开工作目录: open " + work.path() + ": Permission denied"}));
    // No 7-Zip ran, nothing was locked or extracted.
    EXPECT_EQ(fakeRuns(), std::vector<ArgVector>{});
    EXPECT_FALSE(pathExists(path("wexlo-pending.lock")));
    EXPECT_FALSE(pathExists(path("scan/a")));
}

}  // namespace
}  // namespace wexlo::support
