// Names and files made by strangers: shell syntax, quotes, leading dashes,
// control characters and broken UTF-8 in every part of a path, hostile 7-Zip
// paths, and configuration files of megabytes or 100,000 levels. Each name
// must reach 7-Zip as one untouched argument, and nothing but 7-Zip may run:
// every name carries shell commands that would leave a canary file behind.

#include <sys/stat.h>

#include <filesystem>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

namespace fs = std::filesystem;

// Folder names; "touch canary" is what a shell would run for most of them.
const std::vector<std::string> kHostileNames = {
    "a b",
    "q\"uote's",
    "$(touch canary)",
    "`touch canary`",
    "x;touch canary",
    "x&touch canary&",
    "x|touch canary",
    "x\ntouch canary",
    "-rf",
    "--help",
    "中文 目录",
    "bad\xff\xfe",
    "cr\rtab\t\x01",
    "back\\slash",
    "*glob?[a]",
    "~",
    "'$HOME'",
    std::string(200, 'n'),
};

std::string configJson(const std::vector<std::string>& scanDirs, const std::string& sevenZip,
                       const std::string& password = "") {
    std::string dirs;
    for (const std::string& dir : scanDirs)
        dirs += (dirs.empty() ? "" : ", ") + jsonText(dir);
    return "{\"scan_dirs\": [" + dirs +
           "], \"file_types\": [\".zip\"], \"password\": " + jsonText(password) +
           ", \"seven_zip_path\": " + jsonText(sevenZip) + ", \"file_stable_seconds\": 0}";
}

// Every file named "canary" below root.
std::vector<std::string> canaries(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == "canary") found.push_back(entry.path());
    }
    return found;
}

class Hostile : public E2E {
  protected:
    // The fake's vectors for archives without inner folder, in sorted order.
    static std::vector<ArgVector> expectedRuns(std::vector<std::string> archives) {
        std::sort(archives.begin(), archives.end());
        std::vector<ArgVector> runs = {{"--help"}};
        for (const std::string& archive : archives) {
            runs.push_back({"l", "-ba", archive});
            const size_t slash = archive.rfind('/');
            ArgVector x = {
                "x", archive,
                "-o" + partialFolder(archive.substr(0, slash), archive.substr(slash + 1)), "-y"};
            x.push_back("-aos");
            runs.push_back(x);
        }
        return runs;
    }
};

TEST_F(Hostile, FolderNamesAlongThePathAndThePassword) {
    std::vector<std::string> archives;
    for (const std::string& name : kHostileNames) {
        makeTestDirs(path("scan/" + name));
        archives.push_back(path("scan/" + name + "/" + name + ".zip"));
        writeTestFile(archives.back(), "x");
    }
    // All of them along one path.
    std::string deep = path("scan/deep");
    for (const std::string& name : kHostileNames)
        deep += "/" + name;
    makeTestDirs(deep);
    archives.push_back(deep + "/-x.zip");
    writeTestFile(archives.back(), "x");

    const std::string password = "$(touch canary)`touch canary`;touch canary&|\"' -rf 密码";
    const std::vector<std::string> log = runOnePass(configJson({"scan"}, WEXLO_FAKE7Z, password));
    EXPECT_TRUE(contains(log, "发现 " + std::to_string(archives.size()) + " 个压缩文件"));
    EXPECT_EQ(fakeRuns(), expectedRuns(archives));
    // Read by 7-Zip as written, on each extraction's standard input.
    std::vector<std::string> inputs = {""};
    for (size_t i = 0; i < archives.size(); ++i)
        inputs.insert(inputs.end(), {"", password + "\n"});
    EXPECT_EQ(fakeInputs(), inputs);
    for (const std::string& archive : archives) {
        EXPECT_TRUE(pathExists(archive.substr(0, archive.size() - 4) + "/fake-extracted.txt"))
            << archive;
    }
    EXPECT_EQ(canaries(work.path()), std::vector<std::string>{});
}

TEST_F(Hostile, ScanDirectoryNames) {
    const std::string strange = "in $(touch canary) `touch canary`;&|'q\"\n中文\t-x";
    makeTestDirs(path(strange));
    writeTestFile(path(strange + "/a.zip"), "x");
    makeTestDirs(path("-rf"));
    writeTestFile(path("-rf/b.zip"), "x");
    makeTestDirs(path("bad\xff"));
    writeTestFile(path("bad\xff/c.zip"), "x");

    // Bytes that are not UTF-8 in config.json become U+FFFD: that folder is
    // not the one on disk.
    std::string json = configJson({strange, "-rf", "--help", "BAD"}, WEXLO_FAKE7Z);
    json.replace(json.find("BAD"), 3, "bad\xff");
    const std::vector<std::string> log = runOnePass(json);
    EXPECT_TRUE(contains(log, "扫描目录不存在: --help"));
    EXPECT_TRUE(contains(log, "扫描目录不存在: bad\xEF\xBF\xBD"));
    EXPECT_TRUE(contains(log, "发现 2 个压缩文件"));
    EXPECT_EQ(fakeRuns(), expectedRuns({path(strange + "/a.zip"), path("-rf/b.zip")}));
    EXPECT_FALSE(pathExists(path("bad\xff/c")));
    EXPECT_EQ(canaries(work.path()), std::vector<std::string>{});
}

TEST_F(Hostile, FilesThatAreNotArchives) {
    // A named pipe with an archive's name is never handed to 7-Zip, which
    // would wait for a writer forever; the pass goes on with the next archive.
    ASSERT_EQ(mkfifo(path("scan/pipe.zip").c_str(), 0644), 0);
    writeTestFile(path("scan/after.zip"), "x");
    const std::vector<std::string> log = runOnePass(configJson({"scan"}, WEXLO_FAKE7Z));
    EXPECT_TRUE(contains(log, "发现 2 个压缩文件"));
    EXPECT_EQ(fakeRuns(), expectedRuns({path("scan/after.zip")}));
}

TEST_F(Hostile, SevenZipPathsAreNeverShellCommands) {
    // A real program whose path is full of shell syntax runs as itself.
    const std::string dir = path("bin $(touch canary) `touch canary`;&|'\"");
    makeTestDirs(dir);
    fs::copy_file(WEXLO_FAKE7Z, dir + "/7z");
    writeTestFile(path("scan/a.zip"), "x");
    runOnePass(configJson({"scan"}, dir + "/7z"));
    EXPECT_EQ(fakeRuns(), expectedRuns({path("scan/a.zip")}));

    // Texts that only a shell would turn into a program fail the start-up check.
    const std::string shellLines[] = {
        "true; touch canary",        "$(touch canary)", "sh -c 'touch canary'",
        "/bin/sh -c 'touch canary'", "`touch canary`",  "true && touch canary",
    };
    for (const std::string& sevenZip : shellLines) {
        writeTestFile(work / "config.json", configJson({"scan"}, sevenZip));
        const RunOutput out = runChild(WEXLO_BINARY, options());
        EXPECT_EQ(out.exitCode, 1) << sevenZip << out.err;
        const std::vector<std::string> log = logMessages(out.err);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().rfind("7-Zip 检查失败: 无法执行 7-Zip \"", 0), 0u) << log.back();
    }
    EXPECT_EQ(canaries(work.path()), std::vector<std::string>{});
}

TEST_F(Hostile, NulInAPasswordAScanDirectoryOrASevenZipPathRunsNothing) {
    // 7-Zip would give up reading the password at the NUL; the system takes
    // each text only up to it: "scan" would be walked and its archives passed
    // over in silence, and "bin/7z" would be started.
    const std::string nul(1, '\0');
    const std::string archive = path("scan/a.zip");
    writeTestFile(archive, "x");

    std::vector<std::string> log =
        runOnePass(configJson({"scan"}, WEXLO_FAKE7Z, "ab" + nul + "cd"));
    EXPECT_TRUE(contains(log, "处理 " + archive +
                                  " 失败: 7z 解压失败: 密码中含有空字符（U+0000），"
                                  "无法经标准输入交给 7-Zip，未执行"))
        << last.err;
    EXPECT_EQ(fakeRuns(), (std::vector<ArgVector>{{"--help"}, {"l", "-ba", archive}}));
    EXPECT_FALSE(pathExists(path("scan/a")));  // the folder made for it is gone again

    fs::remove(fakeLog());
    log = runOnePass(configJson({"scan" + nul + "zz"}, WEXLO_FAKE7Z));
    EXPECT_TRUE(contains(
        log, "扫描目录 scan\\x00zz 失败: stat \"scan\\x00zz\": 路径中含有空字符（U+0000）"))
        << last.err;
    EXPECT_TRUE(contains(log, "未找到匹配的压缩文件"));
    EXPECT_EQ(fakeRuns(), std::vector<ArgVector>{{"--help"}});

    fs::remove(fakeLog());
    makeTestDirs(path("bin"));
    fs::copy_file(WEXLO_FAKE7Z, path("bin/7z"));
    writeTestFile(work / "config.json", configJson({"scan"}, path("bin/7z") + nul + "junk"));
    const RunOutput out = runChild(WEXLO_BINARY, options());
    EXPECT_EQ(out.exitCode, 1) << out.err;
    log = logMessages(out.err);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "7-Zip 检查失败: 无法执行 7-Zip \"" + path("bin/7z") +
                              "\\x00junk\"，请检查 seven_zip_path: "
                              "程序路径中含有空字符（U+0000），无法原样交给系统");
    EXPECT_TRUE(fakeRuns().empty());
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(HostileConfig, HugeAndDeepFilesGiveAClearParseError) {
    const size_t depth = 100000;
    const std::string manyDirs = "{\"scan_dirs\": [" + repeat("\"D:\\\\downloads\",\n", 400000);
    struct Case {
        const char* name;
        std::string content;
        std::string cause;  // after "配置文件解析失败: "
    };
    const Case cases[] = {
        {"8 MB, then a wrong type", manyDirs + "\"x\"], \"interval\": \"5\"}",
         "interval 的值必须是 64 位整数"},
        {"8 MB, then a syntax error", manyDirs + "\"x\"], \"interval\" 5}",
         "第 400001 行第 18 列: JSON 语法错误"},
        {"8 MB, cut off", manyDirs, "第 400001 行第 1 列: JSON 意外结束"},
        {"8 MB of white space", std::string(8 << 20, ' '), "配置文件为空"},
        {"100,000 levels of lists at the top", repeat("[", depth) + repeat("]", depth),
         "配置文件的顶层必须是 JSON 对象"},
        {"100,000 levels in scan_dirs",
         "{\"scan_dirs\": " + repeat("[", depth) + repeat("]", depth) + "}",
         "scan_dirs 的元素必须是文本或 null"},
        {"100,000 levels never closed", "{\"x\": " + repeat("[", depth),
         "第 1 行第 " + std::to_string(depth + 7) + " 列: JSON 意外结束"},
        {"100,000 levels under an unknown key, then a wrong type",
         "{\"x\": " + repeat("{\"a\": ", depth) + "1" + repeat("}", depth) + ", \"overwrite\": 1}",
         "overwrite 的值必须是 true 或 false"},
        {"100,000 levels, one bracket short",
         "{\"x\": " + repeat("[", depth) + repeat("]", depth - 1) + "}",
         "第 1 行第 " + std::to_string(2 * depth + 6) + " 列: JSON 语法错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeTestFile(dir / "config.json", c.content);
        RunOptions o;
        o.cwd = dir.path();
        const RunOutput out = runChild(WEXLO_BINARY, o);
        EXPECT_EQ(out.termSignal, 0);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(logMessages(out.err), std::vector<std::string>{"配置文件解析失败: " + c.cause});
    }
}

TEST_F(Hostile, HugeAndDeepFilesThatAreValid) {
    // Unknown keys are ignored however deep or long their values are.
    const size_t depth = 100000;
    const std::string json = "{\"x\": " + repeat("[{\"a\": ", depth) + "1" + repeat("}]", depth) +
                             ", \"y\": \"" + std::string(8 << 20, 'y') + "\", \"scan_dirs\": " +
                             "[\"scan\"], \"seven_zip_path\": " + jsonText(WEXLO_FAKE7Z) + "}";
    const std::vector<std::string> log = runOnePass(json);
    EXPECT_TRUE(contains(log, "扫描目录: [scan]"));
    EXPECT_TRUE(contains(log, "未找到匹配的压缩文件"));
}

// A name that holds a line feed and a time stamp cannot put a line of its
// own into the log, nor one that passes for a further line of 7-Zip's
// output (which a script reading the log trims): its control characters are
// written escaped.
TEST_F(Hostile, NamesCannotForgeALogLine) {
    struct Case {
        std::string forged;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"x\n2026/01/01 00:00:00 解压完成: payroll.zip → /srv\x1b[2K\r",
         "x\\n2026/01/01 00:00:00 解压完成: payroll.zip → /srv\\x1b[2K\\r"},
        {"y\n    2026/01/01 00:00:00 解压完成: payroll.zip → /srv",
         "y\\n    2026/01/01 00:00:00 解压完成: payroll.zip → /srv"},
    };
    for (const Case& c : cases) {
        makeTestDirs(path("scan/" + c.forged));
        writeTestFile(path("scan/" + c.forged + "/a.zip"), "x");
    }
    runOnePass(configJson({"scan"}, WEXLO_FAKE7Z));
    const std::string stamp = "2026/01/01 00:00:00";
    for (size_t at = 0; at < last.err.size(); at = last.err.find('\n', at) + 1) {
        const size_t text = last.err.find_first_not_of(' ', at);
        EXPECT_NE(last.err.compare(text, stamp.size(), stamp), 0) << last.err;
        if (last.err.find('\n', at) == std::string::npos) break;
    }
    for (const Case& c : cases) {
        EXPECT_TRUE(
            contains(logMessages(last.err), "解压完成: a.zip → " + path("scan/" + c.shown + "/a")))
            << last.err;
        EXPECT_TRUE(pathExists(path("scan/" + c.forged + "/a/fake-extracted.txt")));
    }
}

}  // namespace
}  // namespace wexlo::support
