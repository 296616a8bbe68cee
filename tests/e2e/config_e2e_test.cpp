// The configuration file as the built program meets it here: a folder in
// its place, where the defaults name a 7-Zip that Linux does not have.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_wexlo.h"
#include "support/temp_dir.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;

RunOutput runIn(const TempDir& dir) {
    RunOptions options;
    options.cwd = dir.path();
    options.timeout = 30s;
    return runChild(WEXLO_BINARY, options);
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
