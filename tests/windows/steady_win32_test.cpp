// Passes over archives that are already handled, on Windows: the identity
// stamp read through a file handle decides which archives are listed again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "pass/extract.h"
#include "pass/pass.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/util_win32.h"
#include "support/fake7z_log.h"
#include "support/manual_clock.h"
#include "support/real_host.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ArgVector;
using support::TempDir;

// Sets the file's last-write time, in 100 ns steps since 1601.
void setWriteTime(const std::string& path, uint64_t ticks) {
    HANDLE h = CreateFileW(win32::widen(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A fatal assertion in a void helper returns from the helper only, so after a failed open the
    // calling test goes on with the file's time unset.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    // FILETIME takes the low half first; the cast to DWORD keeps just the lower 32 bits of the
    // ticks.
    const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // The null pointers leave the creation and last-access times as they are.
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
}

// 2026-09-04 00:00:00 UTC.
constexpr uint64_t kOldTime = 134329536000000000ULL;

TEST(WinStamp, SameFileSameStampAnotherFileAnotherStamp) {
    TempDir tmp;
    const std::string file = tmp / "a.zip";
    ASSERT_FALSE(writeFile(file, "archive"));
    setWriteTime(file, kOldTime);
    const Result<FileStamp> first = stampPath(file);
    ASSERT_TRUE(first.ok()) << first.err->message;
    EXPECT_EQ(first.value.size, 7);
    // Unix nanoseconds: 134329536000000000 less the 116444736000000000 ticks from 1601 to 1970 is
    // 17884800000000000, times 100 ns.
    EXPECT_EQ(first.value.mtimeNs, 1788480000'000000000LL);
    EXPECT_NE(first.value.fileId, 0u);
    EXPECT_EQ(stampPath(file).value, first.value);

    // Another file of the same size and time moved into its place.
    ASSERT_FALSE(writeFile(file + ".new", "ARCHIVE"));
    // With size and time both equal, the file id is the one field left to tell the two files
    // apart.
    setWriteTime(file + ".new", kOldTime);
    // The old and the new file exist side by side until this move, so they cannot share an id, and
    // a rename keeps the id of the moved file.
    ASSERT_TRUE(MoveFileExW(win32::widen(file + ".new").c_str(), win32::widen(file).c_str(),
                            MOVEFILE_REPLACE_EXISTING));
    const Result<FileStamp> replaced = stampPath(file);
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(replaced.value.size, first.value.size);
    EXPECT_EQ(replaced.value.mtimeNs, first.value.mtimeNs);
    EXPECT_NE(replaced.value.fileId, first.value.fileId);

    EXPECT_FALSE(stampPath(tmp / "missing.zip").ok());
    EXPECT_FALSE(stampPath("").ok());
}

TEST(WinSteadyState, OnlyChangedArchivesAreListedAgain) {
    TempDir tmp;
    const std::string dir = cleanPath(tmp / "in");
    ASSERT_FALSE(makeDirs(dir));
    for (const char* name : {"a.zip", "b.zip", "c.zip"})
        ASSERT_FALSE(writeFile(dir + "\\" + name, "archive"));
    const support::Fake7zEnv fake(tmp.path());
    Config cfg;
    cfg.ScanDirs = {dir};
    cfg.FileTypes = {".zip"};
    cfg.SevenZipPath = cleanPath(WEXLO_FAKE7Z);
    // The first pass creates the target folders, so in the second a changed archive is listed but
    // then skipped, not extracted.
    cfg.SkipIfExist = true;
    cfg.FileStableSeconds = 1;
    support::LogCapture capture;
    support::ManualClock clock;
    support::RealHost host(clock, tmp.path());
    // Both passes must share this state: what the first one learned about a.zip is what spares it
    // a listing in the second.
    ExtractionState state(host);
    scanAndExtract(RunContext(), cfg, state);
    const size_t firstPass = fake.runs().size();
    ASSERT_EQ(firstPass, 6u) << "a listing and an extraction each";

    // b is rewritten in place; c is replaced by another file of the same size.
    ASSERT_FALSE(writeFile(dir + "\\b.zip", "ARCHIVE"));
    // All contents are seven bytes long, so size alone cannot give away either change.
    ASSERT_FALSE(writeFile(dir + "\\c.new", "ARCHIVE"));
    ASSERT_TRUE(MoveFileExW(win32::widen(dir + "\\c.new").c_str(),
                            win32::widen(dir + "\\c.zip").c_str(), MOVEFILE_REPLACE_EXISTING));
    // Only the log is emptied here; the fake's record keeps growing, so the second pass is cut out
    // of it by the firstPass offset.
    capture.clear();
    scanAndExtract(RunContext(), cfg, state);
    const std::vector<ArgVector> runs = fake.runs();
    // Guards the iterator arithmetic below, which would run past the end if fewer runs were
    // recorded.
    ASSERT_GE(runs.size(), firstPass);
    EXPECT_EQ(std::vector<ArgVector>(runs.begin() + firstPass, runs.end()),
              (std::vector<ArgVector>{{"l", "-ba", verbatimPath(dir + "\\b.zip")},
                                      {"l", "-ba", verbatimPath(dir + "\\c.zip")}}));
    std::vector<std::string> want = {"发现 3 个压缩文件"};
    // a.zip gets the same two messages as the others although it is not listed again.
    for (const char* name : {"a", "b", "c"}) {
        want.push_back(std::string("检查文件是否稳定: ") + name + ".zip");
        want.push_back(std::string("跳过 ") + name + ".zip：目标目录已存在 " + dir + "\\" + name);
    }
    EXPECT_EQ(capture.lines(), want);
    // One stability wait per pass, shared by its archives.
    EXPECT_EQ(clock.waits, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1),
                                                                  std::chrono::seconds(1)}));
}

}  // namespace
}  // namespace wexlo
