// The configuration file as the built program meets it: the first run that
// writes the template, and files it refuses to start with.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_wexlo.h"
#include "support/temp_dir.h"
#include "support/template_bytes.h"

namespace wexlo::support {
namespace {

using support::kTemplate;

using namespace std::chrono_literals;
using namespace std::string_literals;

RunOutput runIn(const TempDir& dir) {
    RunOptions options;
    options.cwd = dir.path();
    options.timeout = 30s;
    return runChild(WEXLO_BINARY, options);
}

TEST(ConfigE2E, FirstRunWithUnwritableGuide) {
    TempDir dir;
    makeTestDirs(dir / "config.json.md");
    const RunOutput out = runIn(dir);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(out.out, "\n配置文件模板已生成: config.json\n配置说明: config.json.md\n");
    const std::vector<std::string> log = logMessages(out.err);
    ASSERT_EQ(log.size(), 3u) << out.err;
    EXPECT_EQ(log[1].rfind("警告: 无法生成配置说明文件: ", 0), 0u) << log[1];
    EXPECT_EQ(log[2], "首次运行已生成配置文件，请修改 config.json 后重新启动程序。");
    EXPECT_EQ(readTestFile(dir / "config.json"), kTemplate);
}

TEST(ConfigE2E, UnparsableFilesStopTheStart) {
    struct Case {
        const char* name;
        std::string content;
        std::string cause;  // after "配置文件解析失败: "; empty: any
    };
    const Case cases[] = {
        {"interval as text", R"({"interval": "5"})", "interval 的值必须是 64 位整数"},
        {"interval 5.5", R"({"interval": 5.5})", "interval 的值必须是 64 位整数"},
        {"interval 5.0", R"({"interval": 5.0})", "interval 的值必须是 64 位整数"},
        {"byte-order mark", "\xEF\xBB\xBF{}", ""},
        {"empty file", "", "配置文件为空"},
        {"top level list", R"(["."])", "配置文件的顶层必须是 JSON 对象"},
        {"text after the value", "{}\n{}", "第 2 行第 1 列: JSON 值之后还有多余的内容"},
        {"NUL after the value", "{}\0x"s, ""},
        {"syntax error", "{\n  \"interval\": 5\n  \"x\": 1}", "第 3 行第 5 列: JSON 语法错误"},
        {"broken password", R"({"password": "s3cret\x"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeTestFile(dir / "config.json", c.content);
        const RunOutput out = runIn(dir);
        EXPECT_EQ(out.exitCode, 1) << out.err;
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(out.err.find("s3cret"), std::string::npos) << out.err;
        const std::vector<std::string> log = logMessages(out.err);
        ASSERT_FALSE(log.empty());
        const std::string prefix = "配置文件解析失败: ";
        EXPECT_EQ(log.back().rfind(prefix, 0), 0u) << log.back();
        if (!c.cause.empty()) {
            EXPECT_EQ(log.back(), prefix + c.cause);
        }
        EXPECT_EQ(log.size(), 1u) << out.err;  // nothing shown before it, no banner
    }
}

TEST(ConfigE2E, DirectoryNamedConfigJsonGivesDefaults) {
    TempDir dir;
    makeTestDirs(dir / "config.json");
    const RunOutput out = runIn(dir);
    const std::vector<std::string> log = logMessages(out.err);
    ASSERT_GE(log.size(), 2u) << out.err;
    EXPECT_EQ(log[0].rfind("警告: 无法读取配置文件 config.json，使用默认配置: ", 0), 0u) << log[0];
    EXPECT_NE(std::find(log.begin(), log.end(), "文件类型: [.rar .zip]"), log.end()) << out.err;
    // The defaults name the Windows 7-Zip path, which does not exist here.
    EXPECT_EQ(log.back().rfind("7-Zip 检查失败: ", 0), 0u) << log.back();
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_FALSE(pathExists(dir / "config.json.md"));
}

}  // namespace
}  // namespace wexlo::support
