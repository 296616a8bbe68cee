#include "extraction/settle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "extraction/pending.h"
#include "support/fake7z_log.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ArgVector;
using support::makeTestDirs;
using support::pathExists;
using support::readTestFile;
using support::ScopedEnv;
using support::TempDir;
using support::writeTestFile;
using Lines = std::vector<std::string>;

TEST(EntryElements, OnlyPathsThatStayBelowTheTarget) {
    struct Case {
        const char* path;
        const char* separators;
        std::optional<std::vector<std::string>> want;
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {"a.txt", "/", V{"a.txt"}},
        {"d/sub/名 字.txt", "/", V{"d", "sub", "名 字.txt"}},
        {"./d//a.txt", "/", V{"d", "a.txt"}},
        {"d\\a.txt", "/", V{"d\\a.txt"}},
        {"d\\a.txt", "\\/", V{"d", "a.txt"}},
        {"a:b.txt", "/", V{"a:b.txt"}},
        {"", "/", std::nullopt},
        {".", "/", std::nullopt},
        {"d/", "/", V{"d"}},
        {"/etc/passwd", "/", std::nullopt},
        {"\\Windows\\x", "\\/", std::nullopt},
        {"C:\\x", "\\/", std::nullopt},
        {"a.txt:stream", "\\/", std::nullopt},
        {"..", "/", std::nullopt},
        {"../x", "/", std::nullopt},
        {"d/../../x", "/", std::nullopt},
        {"d/../x", "/", std::nullopt},
        {"d\\..\\x", "\\/", std::nullopt},
        {"..x/y..", "/", V{"..x", "y.."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entryElements(c.path, c.separators), c.want) << c.path << " " << c.separators;
    }
}

TEST(JudgeFile, OnlyFilesChangedSinceTheStartCanBeBroken) {
    const int64_t start = 1000;
    FileInfo dir;
    dir.isDir = true;
    FileInfo link;
    link.isLink = true;
    FileInfo pipe;
    pipe.isSpecial = true;
    auto file = [](int64_t size) { return FileInfo{false, false, false, size, 5}; };
    // Modified long ago: 7-Zip stamps even a file it stops writing with the
    // archive's time. Changed at `changed`.
    auto changedAt = [](int64_t changed, int64_t size) {
        FileStamp stamp;
        stamp.size = size;
        stamp.mtimeNs = 5;
        stamp.ctimeNs = changed;
        return stamp;
    };
    FileStamp noChangeTime = changedAt(0, 4);  // FAT keeps none
    noChangeTime.mtimeNs = 2000;
    FileStamp secondName = changedAt(2000, 4);
    secondName.links = 2;
    struct Case {
        const char* name;
        ListedFile listed;
        FileInfo found;
        FileStamp stamp;
        FileVerdict want;
    };
    const Case cases[] = {
        {"cut short", {"a", 10, 1}, file(4), changedAt(2000, 4), FileVerdict::Remove},
        {"cut short at the start itself",
         {"a", 10, 1},
         file(4),
         changedAt(1000, 4),
         FileVerdict::Remove},
        {"cut short, no change time", {"a", 10, 1}, file(4), noChangeTime, FileVerdict::Remove},
        {"longer than listed", {"a", 10, 1}, file(11), changedAt(2000, 11), FileVerdict::Remove},
        {"not changed since the start",
         {"a", 10, 1},
         file(4),
         changedAt(999, 4),
         FileVerdict::Keep},
        {"full length, CRC decides",
         {"a", 10, 1},
         file(10),
         changedAt(2000, 10),
         FileVerdict::CompareContent},
        {"full length, no CRC",
         {"a", 10, std::nullopt},
         file(10),
         changedAt(2000, 10),
         FileVerdict::Keep},
        {"a second name of a file", {"a", 10, 1}, file(4), secondName, FileVerdict::Keep},
        {"a folder", {"a", 10, 1}, dir, changedAt(2000, 0), FileVerdict::Keep},
        {"a link", {"a", 10, 1}, link, changedAt(2000, 0), FileVerdict::Keep},
        {"a pipe", {"a", 10, 1}, pipe, changedAt(2000, 0), FileVerdict::Keep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judgeFile(c.listed, c.found, c.stamp, start), c.want) << c.name;
    }
}

// A leftover record in a working directory of its own, settled with the fake
// 7-Zip, whose "l" prints the detailed listing the test gives it.
class SettleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cfg_.SevenZipPath = WEXLO_FAKE7Z;
        makeTestDirs(work_ / "in");
        writeTestFile(archive_, "archive bytes");
        setOld(archive_);
    }

    void writeRecord(const std::string& target, bool created) {
        const PendingExtraction record{archive_, target, created, startNs_};
        writeTestFile(work_ / kPendingRecordPath, encodePendingRecord(record).value);
    }

    // The file's time, well before the record's start.
    static void setOld(const std::string& path) {
        const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    static std::string listingEntry(const std::string& path, const std::string& content) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", crc32Update(0, content));
        return "Path = " + path + "\nSize = " + std::to_string(content.size()) +
               "\nAttributes = A -rw-r--r--\nCRC = " + crc + "\n\n";
    }

    Lines settle() {
        settlePendingExtraction(cfg_);
        EXPECT_FALSE(pathExists(work_ / kPendingRecordPath));
        return log_.lines();
    }

    TempDir work_;
    const support::ScopedCwd cwd_{work_.path()};
    const std::string archive_ = work_ / "in/a.zip";
    int64_t startNs_ = wallClockNs() - 60'000'000'000;
    support::Fake7zEnv fake_{work_.path()};
    Config cfg_;
    support::LogCapture log_;
};

TEST_F(SettleTest, NoRecordDoesNothing) {
    makeTestDirs(work_ / "in/a");
    writeTestFile(work_ / "in/a/keep.txt", "");
    EXPECT_EQ(settle(), Lines{});
    EXPECT_TRUE(pathExists(work_ / "in/a/keep.txt"));
    EXPECT_TRUE(fake_.runs().empty());
}

TEST_F(SettleTest, CreatedFolderIsRemovedWithoutFollowingLinks) {
    makeTestDirs(work_ / "outside");
    writeTestFile(work_ / "outside/keep.txt", "keep");
    makeTestDirs(work_ / "in/a/sub");
    writeTestFile(work_ / "in/a/sub/half.bin", "ha");
    ASSERT_EQ(::symlink((work_ / "outside").c_str(), (work_ / "in/a/sub/link").c_str()), 0);
    // A temporary record left by a crash while it was written goes as well.
    writeTestFile(work_ / (std::string(kPendingRecordPath) + ".tmp"), "{\"archive");
    writeRecord(work_ / "in/a", true);

    EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + work_ / "in/a"});
    EXPECT_FALSE(pathExists(work_ / "in/a"));
    EXPECT_EQ(readTestFile(work_ / "outside/keep.txt"), "keep");
    EXPECT_TRUE(pathExists(archive_));
    EXPECT_FALSE(pathExists(work_ / (std::string(kPendingRecordPath) + ".tmp")));
}

TEST_F(SettleTest, ExistingFolderLosesOnlyTheBrokenFilesOfTheArchive) {
    const std::string in = work_ / "in";
    makeTestDirs(work_ / "outside/d");
    writeTestFile(work_ / "outside/d/x.bin", "x");
    makeTestDirs(in + "/d/sub");
    ASSERT_EQ(::symlink((work_ / "outside/d").c_str(), (in + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((work_ / "outside/d/x.bin").c_str(), (in + "/d/filelink").c_str()), 0);
    struct File {
        const char* path;    // below "in"
        std::string listed;  // the archive's content of it
        std::string onDisk;  // what the cut-off run left
        bool before;         // written before the extraction began
        bool removed;
    };
    // Every file carries an old modification time: the user's own, and those
    // 7-Zip stamps with the archive's time, even when it stops half-way.
    const std::vector<File> files = {
        {"d/short.bin", "0123456789", "0123", false, true},
        {"d/sub/名 字.txt", "complete", "complete", false, false},
        {"d/full-length.bin", "0123456789", std::string(10, '\0'), false, true},
        {"d/users.txt", "from the archive", "the user's own", true, false},
        {"d/users-changed.txt", "0123456789", "0123", true, false},
    };
    std::string listing = listingEntry("d/missing.txt", "never written") +
                          listingEntry("../a.zip", "x") + listingEntry(archive_, "x") +
                          listingEntry("linked/x.bin", "longer than x") +
                          listingEntry("d/filelink", "longer than x");
    for (const File& f : files)
        listing += listingEntry(f.path, f.listed);
    auto write = [&](bool before) {
        for (const File& f : files) {
            if (f.before != before) continue;
            writeTestFile(in + "/" + f.path, f.onDisk);
            setOld(in + "/" + f.path);
        }
    };
    write(true);
    // Past the tenth of a second by which the start may be moved back for
    // the file system's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    startNs_ = wallClockNs();
    writeRecord(in, false);
    // A record file that looks far older than its start must not pull the
    // start back over the files written before it.
    setOld(work_ / kPendingRecordPath);
    write(false);
    // An entry that names the archive itself, which changed since the start:
    // the archive is never removed.
    ASSERT_EQ(::chmod(archive_.c_str(), 0600), 0);
    listing += listingEntry("a.zip", "not the archive's bytes");
    fake_.setListing(listing);
    cfg_.Password = "pass word";

    EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + in});
    for (const File& f : files) {
        EXPECT_EQ(pathExists(in + "/" + f.path), !f.removed) << f.path;
        if (!f.removed) {
            EXPECT_EQ(readTestFile(in + "/" + f.path), f.onDisk) << f.path;
        }
    }
    EXPECT_EQ(readTestFile(work_ / "outside/d/x.bin"), "x");
    EXPECT_EQ(readTestFile(archive_), "archive bytes");
    EXPECT_EQ(fake_.runs(),
              (std::vector<ArgVector>{{"l", "-slt", "-ba", "-sccUTF-8", "-ppass word", archive_}}));
}

TEST_F(SettleTest, RecordThatNoLongerLeadsToItsFolderRemovesNothing) {
    makeTestDirs(work_ / "elsewhere");
    writeTestFile(work_ / "elsewhere/a.bin", "ab");
    fake_.setListing(listingEntry("a.bin", "abcdef"));
    struct Case {
        const char* name;
        bool created;
        bool link;  // the folder is now a link to "elsewhere"; otherwise it is gone
    };
    const Case cases[] = {
        {"created folder removed by the user", true, false},
        {"existing folder removed by the user", false, false},
        {"created folder now a link", true, true},
        {"existing folder now a link", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const std::string target = work_ / "in/a";
        if (c.link) {
            ASSERT_EQ(::symlink((work_ / "elsewhere").c_str(), target.c_str()), 0);
        }
        writeRecord(target, c.created);
        EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + target});
        EXPECT_EQ(readTestFile(work_ / "elsewhere/a.bin"), "ab");
        EXPECT_EQ(pathExists(target), c.link);
        ::unlink(target.c_str());
    }
    EXPECT_TRUE(fake_.runs().empty());
}

TEST_F(SettleTest, FailuresRemoveNothingAndClearTheRecord) {
    const std::string in = work_ / "in";
    writeTestFile(in + "/short.bin", "01");
    fake_.setListing(listingEntry("short.bin", "0123456789"));
    struct Case {
        const char* name;
        std::string record;  // empty: a valid record for "in"
        const char* fail;
        Lines log;
    };
    const Case cases[] = {
        {"listing fails",
         "",
         "l",
         {"清理未完成的解压: " + in, "警告: 清理未完成的解压失败: 7z 列表命令失败: fake failure"}},
        {"record damaged",
         "{\"archive\": ",
         "",
         {"警告: 无法读取解压记录 wexlo-pending.json: 内容无效"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        if (c.record.empty()) {
            writeRecord(in, false);
        } else {
            writeTestFile(work_ / kPendingRecordPath, c.record);
        }
        const ScopedEnv fail("FAKE7Z_FAIL", c.fail);
        EXPECT_EQ(settle(), c.log);
        EXPECT_EQ(readTestFile(in + "/short.bin"), "01");
    }
}

}  // namespace
}  // namespace wexlo
