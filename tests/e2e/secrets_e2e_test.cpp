// The password never shows: every way the program can log, from the first
// run through each fatal start, every failure and skip of a pass, to the stop
// by signal, runs with a distinctive password, and no byte of standard output
// or standard error may carry it or a recognisable piece of it.

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Quote and backslash test the escaping in config.json; the core is ASCII
// and the rest UTF-8, as 7-Zip's AES takes both.
const std::string kCore = "S3cr3tQx7";
const std::string kPassword = "Pz\"9 秘钥 " + kCore + "\\k";

class Secrets : public E2E {
  protected:
    Settings secret() const {
        Settings s;
        s.sevenZip = WEXLO_FAKE7Z;
        s.password = kPassword;
        return s;
    }

    static void expectNoSecret(const RunOutput& out, const std::string& what) {
        for (const std::string& needle : {kPassword, kCore, std::string("秘钥")}) {
            EXPECT_EQ(out.out.find(needle), std::string::npos) << what << ": " << out.out;
            EXPECT_EQ(out.err.find(needle), std::string::npos) << what << ": " << out.err;
        }
    }

    // Starts the program, lets `during` act once `waitFor` has been logged,
    // then stops it with `sig` after its first pass.
    RunOutput runPass(const Settings& s, std::vector<std::pair<std::string, std::string>> env,
                      int sig, const std::string& waitFor = kStartLine,
                      const std::function<void()>& during = nullptr) {
        writeTestFile(work / "config.json", s.json());
        Child child(WEXLO_BINARY, options(std::move(env)));
        EXPECT_TRUE(child.waitForErr(waitFor, 60s)) << child.errSoFar();
        if (during) during();
        child.signal(sig);  // in the middle of the pass, unless waitFor is the start line
        EXPECT_TRUE(child.waitForErr(kStartLine, 60s)) << child.errSoFar();
        const RunOutput out = child.finish();
        EXPECT_EQ(out.exitCode, 0) << out.err;
        return out;
    }

    // On its standard input, never in an argument vector, which every user
    // of the machine can read.
    bool sevenZipSawPassword() const {
        for (const ArgVector& run : fakeRuns()) {
            for (const std::string& arg : run) {
                if (arg.find(kCore) != std::string::npos) return false;
            }
        }
        const std::vector<std::string> inputs = fakeInputs();
        return std::find(inputs.begin(), inputs.end(), kPassword + "\n") != inputs.end();
    }
};

TEST_F(Secrets, FirstRunAndEveryFatalStart) {
    struct Case {
        const char* name;
        std::string config;  // empty: no config.json at all
        std::string lastLine;
    };
    const std::string pw = jsonText(kPassword);
    Settings missing = secret();
    missing.sevenZip = path("no-such-7z");
    const Case cases[] = {
        {"first run", "", "首次运行已生成配置文件，请修改 config.json 后重新启动程序。"},
        {"password, then a wrong type", "{\"password\": " + pw + ", \"interval\": \"5\"}",
         "配置文件解析失败: "},
        {"password as a wrong type", "{\"interval\": " + pw + "}", "配置文件解析失败: "},
        {"password as a list element", "{\"scan_dirs\": [" + pw + ", 1]}", "配置文件解析失败: "},
        {"password never closed", "{\"password\": \"" + kPassword, "配置文件解析失败: "},
        {"password as a bare word", "{\"password\": " + kCore + "}", "配置文件解析失败: "},
        {"password as a number", "{\"password\": 9" + kCore + "}", "配置文件解析失败: "},
        {"password with a control character", "{\"password\": \"" + kCore + "\x01\"}",
         "配置文件解析失败: "},
        {"password with a bad escape", "{\"password\": \"\\q" + kCore + "\"}",
         "配置文件解析失败: "},
        {"password after the value", "{} " + pw, "配置文件解析失败: "},
        {"password after a NUL", std::string("{}\0", 3) + pw, "配置文件解析失败: "},
        {"password as a key", "{" + pw + ": 1, \"interval\": true}", "配置文件解析失败: "},
        {"password in a list at the top", "[" + pw + "]", "配置文件解析失败: "},
        {"password list with a number", "{\"password\": [" + pw + ", 1]}", "配置文件解析失败: "},
        {"password list with an empty text", "{\"password\": [" + pw + ", \"\"]}",
         "配置文件解析失败: "},
        {"7-Zip missing", missing.json(), "7-Zip 检查失败: "},
        {"7-Zip check fails", secret().json(), "7-Zip 检查失败: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path("config.json").c_str());
        std::remove(path("config.json.md").c_str());
        if (!c.config.empty()) writeTestFile(path("config.json"), c.config);
        const RunOutput out = runChild(WEXLO_BINARY, options({{"FAKE7Z_FAIL", "--help"}}));
        EXPECT_EQ(out.exitCode, c.config.empty() ? 0 : 1) << out.err;
        const std::vector<std::string> log = logMessages(out.err);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().rfind(c.lastLine, 0), 0u) << log.back();
        expectNoSecret(out, c.name);
    }

    // The configuration file cannot be checked at all.
    std::remove(path("config.json").c_str());
    fs::create_symlink("config.json", path("config.json"));
    const RunOutput out = runChild(WEXLO_BINARY, options());
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(logMessages(out.err).back().rfind("初始化配置文件失败: ", 0), 0u) << out.err;
    expectNoSecret(out, "status of config.json fails");
}

TEST_F(Secrets, EveryMessageOfAPassAndTheStop) {
    // Extracted, skipped, vanished, a folder, a missing and a broken scan directory.
    writeTestFile(path("scan/a.zip"), "x");
    writeTestFile(path("scan/exists.zip"), "x");
    makeTestDirs(path("scan/exists"));
    fs::create_symlink("ring.zip", path("scan/ring.zip"));
    makeTestDirs(path("scan/folder.zip"));
    fs::create_symlink("looped", path("looped"));
    Settings s = secret();
    s.scanDirs = {"scan", "missing", "looped"};
    RunOutput out = runPass(s, {}, SIGTERM);
    expectNoSecret(out, "ordinary pass");
    const std::vector<std::string> log = logMessages(out.err);
    EXPECT_TRUE(contains(log, "解压完成: a.zip → " + path("scan/a"))) << out.err;
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/ring.zip") + " 失败: "), 1u);
    EXPECT_EQ(countPrefix(log, "扫描目录 looped 失败: "), 1u);
    EXPECT_TRUE(sevenZipSawPassword());

    // Listing and extraction fail; a file stands where the folder should go.
    writeTestFile(path("scan/b.zip"), "x");
    writeTestFile(path("scan/blocked.zip"), "x");
    writeTestFile(path("scan/blocked"), "in the way");
    s.skipIfExist = false;
    s.scanDirs = {"scan"};
    out = runPass(s, {{"FAKE7Z_FAIL", "l,x"}}, SIGINT);
    expectNoSecret(out, "failing 7-Zip");
    EXPECT_EQ(countPrefix(logMessages(out.err),
                          "处理 " + path("scan/blocked.zip") + " 失败: 创建输出目录失败: "),
              1u)
        << out.err;

    // An inner folder, a file gone during the stability wait, and the stop
    // signal arriving in the middle of the pass.
    writeTestFile(path("listing"), "2024-05-01 10:00:00 ....A 1 1  dir/f.txt\n");
    makeTestDirs(path("late"));
    writeTestFile(path("late/gone.zip"), "x");
    s.scanDirs = {"late"};
    s.stableSeconds = 2;
    out = runPass(s, {{"FAKE7Z_LISTING", path("listing")}}, SIGINT, "检查文件是否稳定: gone.zip",
                  [&] { std::remove(path("late/gone.zip").c_str()); });
    expectNoSecret(out, "stability wait and signal");
    EXPECT_TRUE(
        contains(logMessages(out.err), "跳过 " + path("late/gone.zip") + "：文件可能仍在写入"));

    writeTestFile(path("late/kept.zip"), "x");
    out = runPass(s, {{"FAKE7Z_LISTING", path("listing")}}, SIGTERM);
    expectNoSecret(out, "inner folder");
    EXPECT_TRUE(contains(logMessages(out.err), "解压完成: kept.zip → " + path("late")));
}

TEST_F(Secrets, RealSevenZipOutput) {
    if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
    makeTestDirs(path("src"));
    writeTestFile(path("src/a.txt"), "a\n");
    // Headers encrypted: even the listing needs a password it never gets.
    makeArchive(path("scan/hidden.7z"), {path("src/a.txt")}, {"-pother", "-mhe=on"});
    makeArchive(path("scan/other.7z"), {path("src/a.txt")}, {"-pother"});
    makeArchive(path("scan/right.7z"), {path("src/a.txt")}, {"-p" + kPassword});
    Settings s;
    s.password = kPassword;
    const RunOutput out = runPass(s, {}, SIGTERM);
    expectNoSecret(out, "real 7-Zip");
    const std::vector<std::string> log = logMessages(out.err);
    EXPECT_EQ(countPrefix(log, "警告: 无法判断压缩包 " + path("scan/hidden.7z")), 1u) << out.err;
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/other.7z") + " 失败: 7z 解压失败: "), 1u);
    EXPECT_EQ(readTestFile(path("scan/right/a.txt")), "a\n");
}

TEST_F(Secrets, ListOfPasswordsWithRealSevenZip) {
    if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
    const std::string other = "Wq\"4 口令 Zx9Kd2Lm\\";
    makeTestDirs(path("src"));
    writeTestFile(path("src/a.txt"), "a\n");
    // Opened by the second, by none, and with names encrypted by the first.
    makeArchive(path("scan/right.7z"), {path("src/a.txt")}, {"-p" + kPassword});
    makeArchive(path("scan/none.zip"), {path("src/a.txt")}, {"-pneither", "-mem=AES256"});
    makeArchive(path("scan/hidden.7z"), {path("src/a.txt")}, {"-p" + other, "-mhe=on"});
    Settings s;
    s.passwords = {other, kPassword};
    const RunOutput out = runPass(s, {}, SIGTERM);
    expectNoSecret(out, "real 7-Zip, two passwords");
    for (const std::string& needle : {other, std::string("Zx9Kd2Lm"), std::string("口令")})
        EXPECT_EQ(out.err.find(needle), std::string::npos) << out.err;
    const std::vector<std::string> log = logMessages(out.err);
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/none.zip") + " 失败: 7z 解压失败: "), 1u)
        << out.err;
    EXPECT_EQ(readTestFile(path("scan/right/a.txt")), "a\n");
    EXPECT_EQ(readTestFile(path("scan/hidden/a.txt")), "a\n");
    // Nor in any file Wexlo wrote.
    for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
        if (!entry.is_regular_file() || entry.path().filename() == "config.json") continue;
        const std::string bytes = readTestFile(entry.path());
        EXPECT_EQ(bytes.find(kCore), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("Zx9Kd2Lm"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace wexlo::support
