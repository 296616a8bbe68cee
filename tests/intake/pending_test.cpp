/*
 * Checks the records of pending extractions, first as text and then on disk. Encoding and decoding
 * must give back equal records, an older layout must still be read, and damaged text must be
 * refused as a whole. PendingRecordScope then runs in a temporary directory: while it lives, the
 * file holds the waiting records followed by the running one, and its end takes the running one
 * out again.
 */
#include "intake/pending.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/path.h"
#include "support/pending_records.h"
#include "support/real_host.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::encodePendingRecords;

using support::LogCapture;
using support::makeTestDirs;
using support::pathExists;
using support::TempDir;

PendingExtraction record(std::string archive, std::string target, std::string output) {
    // The empty braces leave the three identities unset; a case that needs them fills them in
    // afterwards.
    return PendingExtraction{archive, target, output, {}, {}, {}};
}

TEST(PendingRecord, EncodeDecodeRoundTrip) {
    PendingExtraction full = record("/in/a.zip", "/in/a", "/in/.wexlo-partial-a.zip-0123abcd");
    full.archiveId = FileIdentity{2049, 1234567, 4096, 1765800000000000000};
    // UINT64_MAX does not fit a signed 64-bit integer, nor a double exactly, so a decoder that
    // reads numbers as either would lose it.
    full.outputId = FileIdentity{UINT64_MAX, 7, 0, 0};
    full.parentId = FileIdentity{2049, 2, 0, 0};
    full.moving = true;
    const std::vector<PendingExtraction> cases = {
        full,
        record("D:\\下载\\压缩包 一.7z", "D:\\下载", "D:\\下载\\.wexlo-partial-压缩包 一.7z-1"),
        record("/in/\"quoted\"\n.rar", "/in", "/in/.wexlo-partial-x"),
        // Names in another encoding than UTF-8, as POSIX allows.
        record("/in/\xff\xfe \xd6\xd0.zip", "/in/\x80", "/in/.wexlo-partial-\xff"),
    };
    for (const PendingExtraction& r : cases) {
        // The decoder takes a lone record as well as a list, and gives back a list of one for it.
        const Result<std::vector<PendingExtraction>> one =
            decodePendingRecords(encodePendingRecord(r));
        ASSERT_TRUE(one.ok()) << encodePendingRecord(r);
        EXPECT_EQ(one.value, std::vector<PendingExtraction>{r}) << encodePendingRecord(r);
    }
    const std::string text = encodePendingRecords(cases);
    const Result<std::vector<PendingExtraction>> all = decodePendingRecords(text);
    ASSERT_TRUE(all.ok()) << text;
    EXPECT_EQ(all.value, cases) << text;
}

TEST(PendingRecord, OlderVersionsRecordReadsWithoutIdentities) {
    // Without an output key the target serves as the output too. The other old keys are passed
    // over, so even the folder_id given here sets no identity.
    const Result<std::vector<PendingExtraction>> got = decodePendingRecords(
        R"({"archive": "/in/a.zip", "target": "/in/a", "created_target": false, "start_ns": 7,
            "folder_id": {"device": 1, "file": 2, "size": 0, "mtime_ns": 0}})");
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got.value.size(), 1u);
    // 7-Zip wrote into the target itself then: nothing marks anything as Wexlo's.
    EXPECT_EQ(got.value[0], record("/in/a.zip", "/in/a", "/in/a"));
}

TEST(PendingRecord, InvalidRecords) {
    // The hex form needs whole bytes: "abc" has an odd number of digits, and "zz" has no
    // hexadecimal ones. In the last row the stray 5 rejects the entire list, including the valid
    // record before it.
    const char* cases[] = {
        "",
        "not json",
        "7",
        R"({"target": "/in/a"})",
        R"({"archive": "/a.zip", "target": 7})",
        R"({"archive": "/a.zip", "target": "/in/a", "output": 1})",
        R"({"archive": "/a.zip", "target": "/in/a")",
        R"({"archive": {"hex": "abc"}, "target": "/in/a"})",
        R"({"archive": {"hex": "zz"}, "target": "/in/a"})",
        R"([{"archive": "/a.zip", "target": "/in/a"}, 5])",
    };
    for (const char* text : cases) {
        const Result<std::vector<PendingExtraction>> got = decodePendingRecords(text);
        ASSERT_FALSE(got.ok()) << text;
        EXPECT_EQ(got.err->message, "内容无效");
    }
}

TEST(CompleteFolderPath, SameFolderOtherPrefix) {
    // Joined with the platform's own separator.
    EXPECT_EQ(completeFolderPath(joinPath("in", ".wexlo-partial-a.zip-0123abcd")),
              joinPath("in", ".wexlo-complete-a.zip-0123abcd"));
}

TEST(PendingRecordScope, WrittenWhileInScopeThenRemoved) {
    TempDir dir;
    const support::RealHost host(dir.path());
    const LogCapture log;
    const PendingExtraction r = record(dir / "a.zip", dir / "a", dir / ".wexlo-partial-a");
    const std::vector<PendingExtraction> waiting = {record(dir / "o.zip", dir / "o", dir / "o")};
    {
        const PendingRecordScope scope(host, waiting, r);
        const Result<std::string> text = readFile(dir / kPendingRecordName);
        ASSERT_TRUE(text.ok());
        // An unsettled record of an earlier crash stays beside the running one.
        EXPECT_EQ(decodePendingRecords(text.value).value,
                  (std::vector<PendingExtraction>{waiting[0], r}));
    }
    // The file outlives the scope because a waiting record is left to keep. The next scope has
    // none, so its end removes the file.
    EXPECT_EQ(decodePendingRecords(support::readTestFile(dir / kPendingRecordName)).value, waiting);
    { const PendingRecordScope scope(host, {}, r); }
    EXPECT_FALSE(pathExists(dir / kPendingRecordName));
    std::vector<DirEntry> left;
    ASSERT_EQ(readDir(dir.path(), left), std::nullopt);
    // The streamed message is evaluated only when the check fails, so left[0] is not read from an
    // empty list.
    EXPECT_TRUE(left.empty()) << left[0].name;
    EXPECT_TRUE(log.lines().empty());
}

TEST(PendingRecordScope, UnwritableRecordCostsOneWarning) {
    TempDir dir;
    const support::RealHost host(dir.path());
    // A folder under the record's name is never replaced.
    makeTestDirs(dir / kPendingRecordName);
    const LogCapture log;
    { const PendingRecordScope scope(host, {}, record("/in/a.zip", "/in/a", "/in/a")); }
    const std::vector<std::string> lines = log.lines();
    // The scope can neither write its record nor remove one here, yet a single warning is expected
    // for its whole life. ASSERT also keeps lines[0] from being read when nothing was logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("警告: 无法写入解压记录: rename wexlo-pending.json."))
        << lines[0];
    EXPECT_TRUE(statPath(dir / kPendingRecordName).value.isDir);
}

}  // namespace
}  // namespace wexlo
