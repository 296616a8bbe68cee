// The first-run template and guide, and reading config.json from disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_print.h"
#include "core/text.h"
#include "platform/log.h"
#include "support/scoped.h"
#include "support/temp_dir.h"
#include "support/template_bytes.h"

namespace wexlo {
namespace {

using support::kTemplate;

using support::makeTestDirs;
using support::pathExists;
using support::readTestFile;
using support::TempDir;
using support::writeTestFile;

// Holds the process umask at 022 while a test runs, because the permission bits of new files
// depend on it, and puts the old mask back afterwards. GoogleTest builds a new fixture object for
// each test, so the folder, the captured output and the log start afresh every time.
class ConfigFiles : public ::testing::Test {
  protected:
    void SetUp() override { oldMask_ = ::umask(022); }
    void TearDown() override { ::umask(oldMask_); }

    // Runs ensureConfigFile with standard output captured.
    Result<bool> ensure(const std::string& path) {
        ::testing::internal::CaptureStdout();
        Result<bool> r = ensureConfigFile(path);
        // Replaces what the previous call printed, so a test that calls ensure() twice sees only
        // the second call's output. The log is different: it keeps its lines until clear() is
        // called.
        stdout_ = ::testing::internal::GetCapturedStdout();
        return r;
    }

    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    // If stat fails, the expectation is recorded, the test goes on and the zeroed struct gives 0.
    static unsigned mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    TempDir dir;
    std::string stdout_;
    support::LogCapture log_;

  private:
    mode_t oldMask_ = 0;
};

TEST(Template, ExactBytes) {
    const std::string t = serializeConfig(defaultConfig).value;
    // The default configuration is pinned byte for byte, so a changed default, field order or
    // indent means updating both this count and kTemplate. Parsing the same text back then shows
    // that the reader agrees with the writer.
    EXPECT_EQ(t.size(), 277u);
    EXPECT_EQ(t, kTemplate);
    const Result<Config> back = parseConfig(t);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value, defaultConfig);
}

TEST(Template, WriterEscapesWhatTheReaderReadsBack) {
    Config c = defaultConfig;
    // Covers the characters JSON must escape (quote, backslash and those below 0x20) next to ones
    // it may leave as they are: 0x7F and multi-byte UTF-8.
    c.ScanDirs = {"D:\\a \"b\"", "\t\x01\x1F\x7F", "中文/{yyyymmdd}"};
    c.FileTypes = {};
    c.Password = {"p\\w\"\n\r\b\f"};
    c.Interval = INT64_MIN;
    // INT64_MAX needs 63 significant bits and a double holds 53, so a reader that went through a
    // double would return another number and fail the comparison below.
    c.FileStableSeconds = INT64_MAX;
    c.Overwrite = true;
    c.SkipIfExist = false;
    const Result<std::string> text = serializeConfig(c);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text.value.find("\"file_types\": [],\n"), std::string::npos) << text.value;
    // An empty list written as [] reads back as empty, not as the default.
    const Result<Config> back = parseConfig(text.value);
    ASSERT_TRUE(back.ok()) << back.err->message << "\n" << text.value;
    EXPECT_EQ(back.value, c);
}

TEST(Template, PasswordsWrittenInTheShapeTheyAreRead) {
    struct Case {
        std::vector<std::string> passwords;
        std::string member;
    };
    // The number of passwords decides the form: none is written as an empty string, one as a plain
    // string, two as an indented list. Reading back must undo this exactly; the empty string has
    // to become an empty list, not a list with one empty password.
    const std::vector<Case> cases = {
        {{}, "    \"password\": \"\",\n"},
        {{"one"}, "    \"password\": \"one\",\n"},
        {{"a b", "\"c\""},
         "    \"password\": [\n        \"a b\",\n        \"\\\"c\\\"\"\n    ],\n"},
    };
    for (const Case& c : cases) {
        Config cfg = defaultConfig;
        cfg.Password = c.passwords;
        const Result<std::string> text = serializeConfig(cfg);
        ASSERT_TRUE(text.ok());
        EXPECT_NE(text.value.find(c.member), std::string::npos) << text.value;
        const Result<Config> back = parseConfig(text.value);
        ASSERT_TRUE(back.ok()) << back.err->message;
        EXPECT_EQ(back.value, cfg);
    }
}

TEST(Guide, PasswordListExampleIsValid) {
    const std::string guide(commentContent);
    const size_t section = guide.find("## 多个密码");
    ASSERT_NE(section, std::string::npos);
    const size_t open = guide.find("```json\n", section);
    ASSERT_NE(open, std::string::npos);
    // Skips the opening fence: three backticks, "json" and the line feed make 8 characters.
    const size_t start = open + 8;
    const size_t close = guide.find("```", start);
    ASSERT_NE(close, std::string::npos);
    // The guide shows the password member alone, without the object around it, so braces are added
    // to make a whole JSON document. The fields left out must not make parsing fail.
    const Result<Config> parsed = parseConfig("{" + guide.substr(start, close - start) + "}");
    ASSERT_TRUE(parsed.ok()) << parsed.err->message;
    EXPECT_EQ(parsed.value.Password.size(), 2u);
}

TEST(Template, InvalidUtf8CannotBeSerialised) {
    Config c = defaultConfig;
    // The byte 0xFF occurs nowhere in valid UTF-8. One bad entry after a good one is enough to
    // fail the whole call, and the message names the JSON field rather than the entry.
    c.ScanDirs = {"ok", "bad\xFF"};
    const Result<std::string> text = serializeConfig(c);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.err->message, "scan_dirs 含有无效的 UTF-8 文本");
}

TEST(Guide, RequiredContentInOrder) {
    const std::string guide(commentContent);
    ASSERT_FALSE(guide.empty());
    EXPECT_EQ(guide.back(), '\n');
    EXPECT_EQ(guide.find('\r'), std::string::npos);
    EXPECT_TRUE(isValidUtf8(guide));

    // These are C++ literals of JSON text, so backslashes are escaped twice: four here stand for
    // two in the guide, which a JSON reader turns into one.
    const std::vector<std::string> wantLines = {
        "# Wexlo 配置文件说明",
        "## 字段说明",
        "| 字段 | 类型 | 默认值 | 说明 |",
        "|------|------|--------|------|",
        "| scan_dirs | []string | [\".\"] | 要扫描的目录列表 |",
        "| file_types | []string | [\".rar\", \".zip\"] | 要处理的压缩包扩展名 |",
        "| interval | int | 5 | 扫描间隔，单位：分钟 |",
        "| overwrite | bool | false | 是否覆盖已经存在的文件 |",
        "| password | string 或 []string | \"\" | 压缩包密码，可选；多个密码写成列表，依次尝试 |",
        "| seven_zip_path | string | \"7z\" | 7-Zip 可执行文件路径 |",
        "| skip_if_exist | bool | true | 目标目录已经存在时是否跳过 |",
        "| file_stable_seconds | int | 10 | 文件至少保持不变多少秒后才开始处理 |",
        "## 日期变量",
        "## 多目录扫描",
        "    \"D:\\\\downloads\",",
        "    \"D:\\\\data\\\\{yyyymmdd}\",",
        "    \"E:\\\\incoming\"",
        "## 多个密码",
        "\"password\": [",
        "## 7-Zip",
        "\"seven_zip_path\": \"7z\"",
        "\"seven_zip_path\": \"C:\\\\Program Files\\\\7-Zip\\\\7z.exe\"",
        "## 注意事项",
    };
    // Whole lines, in this order, with the table rows directly after each other.
    std::vector<std::string> lines;
    for (size_t start = 0; start < guide.size();) {
        const size_t end = guide.find('\n', start);
        lines.push_back(guide.substr(start, end - start));
        start = end + 1;
    }
    size_t at = 0;
    for (const std::string& want : wantLines) {
        // The position only moves forward. A wanted line that stands before the previous match is
        // therefore not found, and the search runs to the end and fails the assertion.
        while (at < lines.size() && lines[at] != want)
            ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << want;
    }
    // The search above allows other lines in between; this comparison does not. Ten lines are the
    // table's header, its rule and eight field rows, entries 2 to 11 of the wanted list. The loop
    // has already found the header and later lines after it, so header + 10 stays inside the
    // vector.
    const auto header = std::find(lines.begin(), lines.end(), wantLines[2]);
    EXPECT_EQ(std::vector<std::string>(header, header + 10),
              std::vector<std::string>(wantLines.begin() + 2, wantLines.begin() + 12));

    // The date example and the three numbered notes.
    const size_t dates = guide.find("## 日期变量");
    const size_t notes = guide.find("## 注意事项");
    // Searching from the section's heading keeps an earlier mention from counting.
    EXPECT_NE(guide.find("{yyyymmdd}", dates), std::string::npos);
    EXPECT_NE(guide.find("./downloads/{yyyymmdd}", dates), std::string::npos);
    EXPECT_NE(guide.find("./downloads/20260904", dates), std::string::npos);
    const std::string noteText = guide.substr(notes);
    // The leading line feed ties each number to the start of a line, so "1. " inside a sentence
    // does not match.
    const size_t n1 = noteText.find("\n1. ");
    const size_t n2 = noteText.find("\n2. ");
    const size_t n3 = noteText.find("\n3. ");
    // These must stop the test rather than just record a failure: the positions are used below as
    // offsets and lengths for substr, which throws when given npos as a start.
    ASSERT_NE(n1, std::string::npos);
    ASSERT_NE(n2, std::string::npos);
    ASSERT_NE(n3, std::string::npos);
    EXPECT_LT(n1, n2);
    EXPECT_LT(n2, n3);
    EXPECT_NE(noteText.substr(n1, n2 - n1).find("file_stable_seconds"), std::string::npos);
    EXPECT_NE(noteText.substr(n2, n3 - n2).find("明文"), std::string::npos);
    EXPECT_NE(noteText.substr(n3).find("skip_if_exist=true"), std::string::npos);
}

TEST_F(ConfigFiles, FirstCallWritesTemplateAndGuide) {
    const std::string path = dir / "config.json";
    const Result<bool> first = ensure(path);
    ASSERT_TRUE(first.ok()) << first.err->message;
    // True means the template was written by this call; false, as in the second call below, means
    // something was already at the path.
    EXPECT_TRUE(first.value);
    EXPECT_EQ(readTestFile(path), kTemplate);
    EXPECT_EQ(readTestFile(path + ".md"), commentContent);
#ifndef _WIN32  // no permission bits on Windows
    EXPECT_EQ(mode(path), 0644u);
    EXPECT_EQ(mode(path + ".md"), 0644u);
#endif
    EXPECT_EQ(stdout_, "\n配置文件模板已生成: " + path + "\n配置说明: " + path + ".md\n");
    EXPECT_EQ(log_.lines(),
              std::vector<std::string>{"配置文件 " + path + " 不存在，正在生成默认模板..."});

    // Once it exists nothing is written again, and a missing guide is not restored.
    writeTestFile(path, "{}");
    std::filesystem::remove(path + ".md");
    // Drops the first call's notice, so the empty log at the end speaks for the second call alone.
    log_.clear();
    const Result<bool> second = ensure(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second.value);
    EXPECT_EQ(readTestFile(path), "{}");
    EXPECT_FALSE(pathExists(path + ".md"));
    EXPECT_EQ(stdout_, "");
    EXPECT_TRUE(log_.lines().empty());
}

// Anything at the path counts as present, whatever its kind: a folder there gives false without an
// error, and neither guide nor message is produced.
TEST_F(ConfigFiles, ExistingDirectoryCountsAsPresent) {
    const std::string path = dir / "config.json";
    makeTestDirs(path);
    const Result<bool> r = ensure(path);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value);
    EXPECT_FALSE(pathExists(path + ".md"));
    EXPECT_EQ(stdout_, "");
}

TEST_F(ConfigFiles, UnwritableGuideOnlyWarns) {
    const std::string path = dir / "config.json";
    // A folder in the guide's place makes writing it fail for every user, whereas permission bits
    // would not stop root.
    makeTestDirs(path + ".md");
    const Result<bool> r = ensure(path);
    ASSERT_TRUE(r.ok()) << r.err->message;
    EXPECT_TRUE(r.value);
    EXPECT_EQ(readTestFile(path), kTemplate);
    // The message on standard output still names the guide; only the log tells that it could not
    // be written.
    EXPECT_EQ(stdout_, "\n配置文件模板已生成: " + path + "\n配置说明: " + path + ".md\n");
    ASSERT_EQ(log_.lines().size(), 2u);
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The
    // reason after it comes from the system and is not pinned.
    EXPECT_EQ(log_.lines()[1].rfind("警告: 无法生成配置说明文件: ", 0), 0u) << log_.lines()[1];
    EXPECT_NE(log_.lines()[1].find(path + ".md"), std::string::npos) << log_.lines()[1];
}

TEST_F(ConfigFiles, Failures) {
#ifndef _WIN32  // the Windows tests run under Wine, which has no symbolic links
    // A link that points to itself cannot be examined at all.
    const std::string loop = dir / "loop.json";
    // The target is relative to the link's own folder, so the link resolves to itself without end.
    // That is an error distinct from "does not exist", and it must be reported instead of leading
    // to a new template.
    std::filesystem::create_symlink("loop.json", loop);
    Result<bool> looped = ensure(loop);
    ASSERT_FALSE(looped.ok());
    EXPECT_FALSE(looped.value);
    EXPECT_EQ(looped.err->message.rfind("检查配置文件失败: ", 0), 0u) << looped.err->message;
    ASSERT_NE(looped.err->cause, nullptr);
#endif

    // Missing, but its folder is missing too: the template cannot be written.
    const std::string orphan = dir / "no-such-dir/config.json";
    Result<bool> r = ensure(orphan);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.err->message.rfind("写入配置文件失败: ", 0), 0u) << r.err->message;
    ASSERT_NE(r.err->cause, nullptr);
    // The notice about the missing file is logged before the write is tried, while the message on
    // standard output appears only after it succeeds. The single log line also shows that the
    // looping link above logged nothing.
    EXPECT_EQ(stdout_, "");
    EXPECT_EQ(log_.lines(),
              std::vector<std::string>{"配置文件 " + orphan + " 不存在，正在生成默认模板..."});
}

TEST_F(ConfigFiles, LoadReadsRepairsAndNormalises) {
    const std::string path = dir / "config.json";
    // Each member needs a different repair: " ZIP" is trimmed, lowercased and given its dot, an
    // interval of 0 falls back to the default, and "Scan_Dirs" is matched regardless of case. None
    // of this logs a warning.
    writeTestFile(path, R"({"file_types": [" ZIP"], "interval": 0, "Scan_Dirs": ["in"]})");
    Config want = defaultConfig;
    want.FileTypes = {".zip"};
    want.ScanDirs = {"in"};
    EXPECT_EQ(loadConfig(path), want);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ConfigFiles, UnreadableFileGivesDefaults) {
    const std::string path = dir / "config.json";
    // A folder exists at the path but cannot be read as a file, which gives a warning and the
    // defaults, not the end of the process as with text that does not parse.
    makeTestDirs(path);
    EXPECT_EQ(loadConfig(path), defaultConfig);
    ASSERT_EQ(log_.lines().size(), 1u);
    const std::string prefix = "警告: 无法读取配置文件 " + path + "，使用默认配置: ";
    EXPECT_EQ(log_.lines()[0].rfind(prefix, 0), 0u) << log_.lines()[0];
    // Some reason must follow the prefix; its wording depends on the system.
    EXPECT_GT(log_.lines()[0].size(), prefix.size());
}

TEST(ConfigLoadDeath, UnparsableFileEndsTheProcess) {
    // In this style the child process runs the test again from its start up to EXPECT_EXIT, so the
    // folder and file are set up there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir / "config.json";
    // 5.0 equals a whole number but is not written as an integer, and that is enough to refuse it.
    // The expected message is looked for in the child's standard error.
    writeTestFile(path, R"({"interval": 5.0, "password": "secret"})");
    EXPECT_EXIT(loadConfig(path), ::testing::ExitedWithCode(1),
                "配置文件解析失败: interval 的值必须是 64 位整数");
}

}  // namespace
}  // namespace wexlo
