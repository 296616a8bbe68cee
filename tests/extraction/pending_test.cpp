/*
 * Checks the record a running extraction keeps on disk: its text form, and the scope object that
 * writes the record, completes the extraction and takes the record away again. The scope tests
 * work in a temporary working directory, because the scope is given no folder and uses a relative
 * path. They go from constructing the scope to complete() or to the end of the block, looking at
 * the file after each step. The global unsettledRecords is written along with the scope's own
 * record, so a test that fills it has to empty it again.
 */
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

// Sets the output to the target, as for an extraction straight into its folder. The identities and
// the list of earlier files stay empty; a test that needs them, or a temporary output folder, sets
// them afterwards.
PendingExtraction record(std::string archive, std::string target, bool created, int64_t start) {
    PendingExtraction r{archive, target, created, start, target, {}, {}, {}};
    return r;
}

TEST(PendingRecord, EncodeDecodeRoundTrip) {
    // The start has 19 digits, more than a double can hold exactly, so a decoder that passed
    // numbers through floating point would lose nanoseconds and fail the comparison.
    PendingExtraction full = record("/in/a.zip", "/in/a", true, 1765800000123456789);
    full.output = "/in/.wexlo-partial-a.zip-0123abcd";
    full.archiveId = FileIdentity{2049, 1234567, 4096, 1765800000000000000};
    // The largest unsigned 64-bit value does not fit a signed integer, so it shows that identities
    // keep their whole range.
    full.folderId = FileIdentity{UINT64_MAX, 7, 0, 0};
    full.existedBefore = std::vector<std::string>{"d/a.txt", "\xff.bin"};
    PendingExtraction bytes = record("/in/\xff\xfe \xd6\xd0.zip", "/in/\x80", false, 1);
    bytes.output = bytes.target;
    const std::vector<PendingExtraction> cases = {
        full,
        record("D:\\下载\\压缩包 一.7z", "D:\\下载", false, 0),
        record("/in/\"quoted\"\n.rar", "/in", false, -5),
        // Names in another encoding than UTF-8, as POSIX allows.
        bytes,
    };
    for (const PendingExtraction& r : cases) {
        // A single record also decodes to a list, here of one element, so readers handle one shape
        // whether the text holds one record or several.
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
    // This text is a bare object without a list around it, and it has no output. The decoder then
    // takes the target as the output, which is what record() builds for the comparison.
    const Result<std::vector<PendingExtraction>> got = decodePendingRecords(
        R"({"archive": "/in/a.zip", "target": "/in/a", "created_target": true, "start_ns": 7})");
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got.value.size(), 1u);
    EXPECT_EQ(got.value[0], record("/in/a.zip", "/in/a", true, 7));
}

TEST(PendingRecord, InvalidRecords) {
    // Each text breaks one rule: 9223372036854775808 is one more than a signed 64-bit integer
    // holds, 1.5 is no whole number, "abc" has an odd count of hex digits. In the last case one
    // bad element spoils the list, and the good record before it is not returned.
    const char* cases[] = {
        "",
        "not json",
        "7",
        R"({"target": "/in/a", "created_target": true, "start_ns": 1})",
        R"({"archive": "/a.zip", "target": "/in/a", "created_target": "yes", "start_ns": 1})",
        R"({"archive": "/a.zip", "target": 7, "created_target": true, "start_ns": 1})",
        R"({"archive": "/a.zip", "target": "/in/a", "created_target": true, "start_ns": 1.5})",
        R"({"archive": "/a.zip", "target": "/in/a", "created_target": true,
            "start_ns": 9223372036854775808})",
        R"({"archive": "/a.zip", "target": "/in/a", "created_target": true)",
        R"({"archive": {"hex": "abc"}, "target": "/in/a", "created_target": true, "start_ns": 1})",
        R"({"archive": {"hex": "zz"}, "target": "/in/a", "created_target": true, "start_ns": 1})",
        R"([{"archive": "/a.zip", "target": "/in/a", "created_target": true, "start_ns": 1}, 5])",
    };
    for (const char* text : cases) {
        const Result<std::vector<PendingExtraction>> got = decodePendingRecords(text);
        ASSERT_FALSE(got.ok()) << text;
        EXPECT_EQ(got.err->message, "内容无效");
    }
}

TEST(PendingRecordScope, WrittenWhileInScopeThenRemoved) {
    TempDir dir;
    const ScopedCwd cwd(dir.path());
    const LogCapture log;
    const PendingExtraction r = record(dir / "a.zip", dir / "a", false, 42);
    // Takes the place of a record that settling could not finish. It has to be set before the
    // scope is built, because the constructor writes both.
    unsettledRecords = {record(dir / "old.zip", dir / "old", false, 1)};
    {
        const PendingRecordScope scope(r);
        const Result<std::string> text = readFile(dir / kPendingRecordPath);
        ASSERT_TRUE(text.ok());
        // An unsettled record of an earlier crash stays beside the running one.
        EXPECT_EQ(decodePendingRecords(text.value).value,
                  (std::vector<PendingExtraction>{unsettledRecords[0], r}));
        // The text goes to the ".tmp" name before it gets the real one, so once the record is
        // readable no temporary file may be left.
        EXPECT_FALSE(pathExists(dir / (std::string(kPendingRecordPath) + ".tmp")));
    }
    // The end of the scope takes out its own record and leaves the older one on disk.
    EXPECT_EQ(decodePendingRecords(support::readTestFile(dir / kPendingRecordPath)).value,
              unsettledRecords);
    // With nothing unsettled, the file itself has to disappear instead of staying with an empty
    // list. Clearing also keeps the global from reaching later tests.
    unsettledRecords.clear();
    { const PendingRecordScope scope(r); }
    EXPECT_FALSE(pathExists(dir / kPendingRecordPath));
    EXPECT_TRUE(log.lines().empty());
}

TEST(PendingRecordScope, CompletedRecordIsGoneAtOnce) {
    TempDir dir;
    const ScopedCwd cwd(dir.path());
    const LogCapture log;
    makeTestDirs(dir / "a");
    {
        PendingRecordScope scope(record(dir / "a.zip", dir / "a", false, 42));
        ASSERT_TRUE(pathExists(dir / kPendingRecordPath));
        // The output equals the target here, so there is no folder to rename and complete() just
        // drops the record.
        EXPECT_EQ(scope.complete(), std::nullopt);
        EXPECT_FALSE(pathExists(dir / kPendingRecordPath));
        // A record written again by the next extraction is not the scope's to remove.
        support::writeTestFile(dir / kPendingRecordPath, "next");
    }
    EXPECT_EQ(support::readTestFile(dir / kPendingRecordPath), "next");
    EXPECT_TRUE(log.lines().empty());
}

TEST(PendingRecordScope, CompleteGivesTheTemporaryFolderItsNameNeverAnother) {
    // With the target free, x.txt ends up at a/x.txt. With the target taken, complete() reports
    // Exists, and neither folder is merged into the other or replaced.
    for (const bool targetAppeared : {false, true}) {
        SCOPED_TRACE(targetAppeared ? "the user made the target meanwhile" : "target free");
        TempDir dir;
        const ScopedCwd cwd(dir.path());
        PendingExtraction r = record(dir / "a.zip", dir / "a", true, 42);
        r.output = dir / ".wexlo-partial-a.zip-00000000";
        makeTestDirs(r.output);
        support::writeTestFile(dir / ".wexlo-partial-a.zip-00000000/x.txt", "extracted");
        if (targetAppeared) {
            makeTestDirs(dir / "a");
            support::writeTestFile(dir / "a/mine.txt", "user's");
        }
        PendingRecordScope scope(r);
        const Status err = scope.complete();
        if (targetAppeared) {
            ASSERT_TRUE(err.has_value());
            EXPECT_EQ(err->kind, ErrorKind::Exists);
            EXPECT_EQ(support::readTestFile(dir / "a/mine.txt"), "user's");
            EXPECT_FALSE(pathExists(dir / "a/x.txt"));
            EXPECT_TRUE(pathExists(dir / ".wexlo-partial-a.zip-00000000/x.txt"));
            // The record stays until the scope ends: the caller removes the
            // temporary folder first.
            EXPECT_TRUE(pathExists(dir / kPendingRecordPath));
        } else {
            EXPECT_EQ(err, std::nullopt);
            EXPECT_EQ(support::readTestFile(dir / "a/x.txt"), "extracted");
            EXPECT_FALSE(pathExists(dir / ".wexlo-partial-a.zip-00000000"));
            EXPECT_FALSE(pathExists(dir / kPendingRecordPath));
        }
    }
}

TEST(PendingRecordScope, UnwritableRecordCostsOneWarning) {
    struct Case {
        const char* name;
        PendingExtraction record;
        bool blockTemp;  // a folder where the temporary file would go
        // Just the start of the line; the system's own error text follows the last colon.
        std::string warning;
    };
    const Case cases[] = {
        {"temporary file blocked", record("/in/a.zip", "/in/a", true, 1), true,
         "警告: 无法写入解压记录: open wexlo-pending.json.tmp: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ScopedCwd cwd(dir.path());
        // A folder cannot be opened for writing, whatever rights the user running the test has.
        if (c.blockTemp) makeTestDirs(dir / (std::string(kPendingRecordPath) + ".tmp"));
        const LogCapture log;
        { const PendingRecordScope scope(c.record); }
        const std::vector<std::string> lines = log.lines();
        // One line for the whole life of the scope: its end must not complain a second time about
        // a record that was never written.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.warning.size()), c.warning);
        EXPECT_FALSE(pathExists(dir / kPendingRecordPath));
    }
}

}  // namespace
}  // namespace wexlo
