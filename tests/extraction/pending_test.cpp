#include "extraction/pending.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::LogCapture;
using support::makeTestDirs;
using support::pathExists;
using support::ScopedCwd;
using support::TempDir;

TEST(PendingRecord, EncodeDecodeRoundTrip) {
    const PendingExtraction cases[] = {
        {"/in/a.zip", "/in/a", true, 1765800000123456789},
        {"D:\\下载\\压缩包 一.7z", "D:\\下载", false, 0},
        {"/in/\"quoted\"\n.rar", "/in", false, -5},
    };
    for (const PendingExtraction& record : cases) {
        const Result<std::string> text = encodePendingRecord(record);
        ASSERT_TRUE(text.ok()) << record.archive;
        const Result<PendingExtraction> back = decodePendingRecord(text.value);
        ASSERT_TRUE(back.ok()) << text.value;
        EXPECT_EQ(back.value, record) << text.value;
    }
}

TEST(PendingRecord, InvalidRecords) {
    const char* cases[] = {
        "",
        "not json",
        "[]",
        R"({"target": "/in/a", "created_target": true, "start_ns": 1})",
        R"({"archive": "/a.zip", "target": "/in/a", "created_target": "yes", "start_ns": 1})",
        R"({"archive": "/a.zip", "target": 7, "created_target": true, "start_ns": 1})",
        R"({"archive": "/a.zip", "target": "/in/a", "created_target": true, "start_ns": 1.5})",
        R"({"archive": "/a.zip", "target": "/in/a", "created_target": true,
            "start_ns": 9223372036854775808})",
        R"({"archive": "/a.zip", "target": "/in/a", "created_target": true)",
    };
    for (const char* text : cases) {
        const Result<PendingExtraction> got = decodePendingRecord(text);
        ASSERT_FALSE(got.ok()) << text;
        EXPECT_EQ(got.err->message, "内容无效");
    }
}

TEST(PendingRecord, PathThatIsNotUtf8CannotBeEncoded) {
    const Result<std::string> text = encodePendingRecord({"/in/\xff.zip", "/in", false, 1});
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.err->message, "路径不是有效的 UTF-8");
}

TEST(PendingRecordScope, WrittenWhileInScopeThenRemoved) {
    TempDir dir;
    const ScopedCwd cwd(dir.path());
    const LogCapture log;
    const PendingExtraction record{dir / "a.zip", dir / "a", true, 42};
    {
        const PendingRecordScope scope(record);
        const Result<std::string> text = readFile(dir / kPendingRecordPath);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(decodePendingRecord(text.value).value, record);
        EXPECT_FALSE(pathExists(dir / (std::string(kPendingRecordPath) + ".tmp")));
    }
    EXPECT_FALSE(pathExists(dir / kPendingRecordPath));
    EXPECT_TRUE(log.lines().empty());
}

TEST(PendingRecordScope, CompletedRecordIsGoneAtOnce) {
    TempDir dir;
    const ScopedCwd cwd(dir.path());
    const LogCapture log;
    makeTestDirs(dir / "a");
    {
        PendingRecordScope scope({dir / "a.zip", dir / "a", true, 42});
        ASSERT_TRUE(pathExists(dir / kPendingRecordPath));
        scope.complete();
        EXPECT_FALSE(pathExists(dir / kPendingRecordPath));
        // A record written again by the next extraction is not the scope's to remove.
        support::writeTestFile(dir / kPendingRecordPath, "next");
    }
    EXPECT_EQ(support::readTestFile(dir / kPendingRecordPath), "next");
    EXPECT_TRUE(log.lines().empty());
}

TEST(PendingRecordScope, UnwritableRecordCostsOneWarning) {
    struct Case {
        const char* name;
        PendingExtraction record;
        bool blockTemp;  // a folder where the temporary file would go
        std::string warning;
    };
    const Case cases[] = {
        {"temporary file blocked",
         {"/in/a.zip", "/in/a", true, 1},
         true,
         "警告: 无法写入解压记录: open wexlo-pending.json.tmp: "},
        {"name not UTF-8",
         {"/in/\xfe.zip", "/in", false, 1},
         false,
         "警告: 无法写入解压记录: 路径不是有效的 UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ScopedCwd cwd(dir.path());
        if (c.blockTemp) makeTestDirs(dir / (std::string(kPendingRecordPath) + ".tmp"));
        const LogCapture log;
        { const PendingRecordScope scope(c.record); }
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.warning.size()), c.warning);
        EXPECT_FALSE(pathExists(dir / kPendingRecordPath));
    }
}

}  // namespace
}  // namespace wexlo
