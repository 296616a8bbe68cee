/*
 * Checks the clean-up after an extraction that was cut off: where an archive entry lands below the
 * folder, whether a file found there counts as broken, and the settling as a whole. The fixture
 * writes leftover records into its own working directory, and settling compares the recorded
 * identities of archive and folder with the disk before it removes anything. A temporary folder of
 * the run goes as a whole, while for a folder that was there before, the archive is listed through
 * the fake 7-Zip and its files are judged one by one. A record that cannot be settled yet stays on
 * disk for settlePendingAtPass. The order of writes around startExtraction() matters, since birth
 * times decide.
 */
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
#include "extraction/extract.h"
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

TEST(EntryElements, WhereSevenZipWritesTheEntry) {
    struct Case {
        const char* path;
        // The separators choose the rules: with "/" alone, backslashes and colons are ordinary
        // characters of a name, while with "\\/" a leading drive is dropped and a colon elsewhere
        // makes the place uncertain.
        const char* separators;
        // The names from the folder down to the file, or nullopt when the place cannot be told.
        std::optional<std::vector<std::string>> want;
    };
    using V = std::vector<std::string>;
    // A ".." is dropped by itself and does not take back the name before it: "d/../../x" gives d
    // and x, not x alone. As the last element it leaves no certain name, so "d/.." gives nullopt.
    const Case cases[] = {
        {"a.txt", "/", V{"a.txt"}},
        {"d/sub/名 字.txt", "/", V{"d", "sub", "名 字.txt"}},
        {"./d//a.txt", "/", V{"d", "a.txt"}},
        {"d\\a.txt", "/", V{"d\\a.txt"}},
        {"d\\a.txt", "\\/", V{"d", "a.txt"}},
        {"a:b.txt", "/", V{"a:b.txt"}},
        {"d/", "/", V{"d"}},
        {"..x/y..", "/", V{"..x", "y.."}},
        // 7-Zip drops what would lead out of the folder and writes the rest.
        {"/abs/x.txt", "/", V{"abs", "x.txt"}},
        {"../up.txt", "/", V{"up.txt"}},
        {"d/../../x", "/", V{"d", "x"}},
        {"\\Windows\\x", "\\/", V{"Windows", "x"}},
        {"C:\\x", "\\/", V{"x"}},
        {"c:/d/x", "\\/", V{"d", "x"}},
        // Places that are not certain.
        {"", "/", std::nullopt},
        {".", "/", std::nullopt},
        {"..", "/", std::nullopt},
        {"d/..", "/", std::nullopt},
        {"/", "/", std::nullopt},
        {"a.txt:stream", "\\/", std::nullopt},
        {"d/C:", "\\/", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entryElements(c.path, c.separators), c.want) << c.path << " " << c.separators;
    }
}

// Remove needs everything at once: a regular file with a single name, born at or after the start,
// and shorter than the archive lists it. Equal length leaves the decision to the CRC, and a
// missing birth time gives Unknown, because nothing then shows whose file it is.
TEST(JudgeFile, OnlyFilesBornSinceTheStartCanBeBroken) {
    const int64_t start = 1000;
    FileInfo dir;
    dir.isDir = true;
    FileInfo link;
    link.isLink = true;
    FileInfo pipe;
    pipe.isSpecial = true;
    auto file = [](int64_t size) { return FileInfo{false, false, false, size, 5}; };
    // Modified and changed at any time: only the birth time counts.
    auto bornAt = [](std::optional<int64_t> born, int64_t size) {
        FileStamp stamp;
        stamp.size = size;
        // Both times lie after the start of 1000 in every case, so a judge that relied on them
        // would take the user's changed file for one of the run's.
        stamp.mtimeNs = 3000;
        stamp.ctimeNs = 3000;
        stamp.birthNs = born;
        return stamp;
    };
    // A second link means the same content is also reachable under another name. The file is kept
    // although it was born at 2000 and has 4 of 10 bytes.
    FileStamp secondName = bornAt(2000, 4);
    secondName.links = 2;
    struct Case {
        const char* name;
        ListedFile listed;
        FileInfo found;
        FileStamp stamp;
        FileVerdict want;
    };
    // Traced against the start of 1000: born at 1000 with 4 of 10 bytes is removed, so the limit
    // is inclusive, while born at 999 is kept. With 11 of 10 bytes the file is kept, since a write
    // that was cut short cannot make it longer than listed.
    const Case cases[] = {
        {"cut short", {"a", 10, 1}, file(4), bornAt(2000, 4), FileVerdict::Remove},
        {"born at the start itself", {"a", 10, 1}, file(4), bornAt(1000, 4), FileVerdict::Remove},
        {"longer than listed", {"a", 10, 1}, file(11), bornAt(2000, 11), FileVerdict::Keep},
        {"there before, changed since", {"a", 10, 1}, file(4), bornAt(999, 4), FileVerdict::Keep},
        {"no birth time", {"a", 10, 1}, file(4), bornAt(std::nullopt, 4), FileVerdict::Unknown},
        {"full length, CRC decides",
         {"a", 10, 1},
         file(10),
         bornAt(2000, 10),
         FileVerdict::CompareContent},
        {"full length, no CRC",
         {"a", 10, std::nullopt},
         file(10),
         bornAt(2000, 10),
         FileVerdict::Keep},
        {"a second name of a file", {"a", 10, 1}, file(4), secondName, FileVerdict::Keep},
        {"a folder", {"a", 10, 1}, dir, bornAt(2000, 0), FileVerdict::Keep},
        {"a link", {"a", 10, 1}, link, bornAt(2000, 0), FileVerdict::Keep},
        {"a pipe", {"a", 10, 1}, pipe, bornAt(2000, 0), FileVerdict::Keep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judgeFile(c.listed, c.found, c.stamp, start), c.want) << c.name;
    }
}

// Leftover records in a working directory of their own, settled with the
// fake 7-Zip, whose "l" prints the detailed listing the test gives it.
class SettleTest : public ::testing::Test {
  protected:
    // The archive has to exist before record() stamps it. The global list outlives a test, so it
    // is emptied both here and in TearDown.
    void SetUp() override {
        cfg_.SevenZipPath = WEXLO_FAKE7Z;
        makeTestDirs(work_ / "in");
        writeTestFile(archive_, "archive bytes");
        unsettledRecords.clear();
    }
    void TearDown() override { unsettledRecords.clear(); }

    // The record of an extraction into `output`, as the procedure writes it.
    PendingExtraction record(const std::string& output, bool created) const {
        // For a created folder the target is in/a while the output is the temporary folder beside
        // it; otherwise both are the same existing folder.
        PendingExtraction r{
            archive_, created ? work_ / "in/a" : output, created, startNs_, output, {}, {}, {}};
        // The identities are read from the disk at this moment. Archive and folder must exist when
        // this is called, and a test that deletes, moves or replaces them has to do so afterwards.
        r.archiveId = fileIdentity(stampPath(archive_).value);
        r.folderId = folderIdentity(lstampPath(settlingFolder(r)).value);
        return r;
    }

    void writeRecords(const std::vector<PendingExtraction>& records) {
        writeTestFile(work_ / kPendingRecordPath, encodePendingRecords(records));
    }

    // Files written from now on are born after the start of the extraction.
    void startExtraction() {
        // The start is read first and the wait follows, because file times can come from a coarser
        // clock than this one. Without the wait, a file written next could carry a birth time
        // before the start and be kept.
        startNs_ = wallClockNs();
        std::this_thread::sleep_for(kFileClockTick);
    }

    // One block of the detailed listing, ended by an empty line. Size and CRC come from the
    // content the archive is said to hold, so a test imitates a cut-off file by listing
    // "0123456789" and writing "01".
    static std::string listingEntry(const std::string& path, const std::string& content) {
        // Eight hex digits and the closing NUL.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", crc32Update(0, content));
        return "Path = " + path + "\nSize = " + std::to_string(content.size()) +
               "\nAttributes = A -rw-r--r--\nCRC = " + crc + "\n\n";
    }

    // Settles at start-up; returns the log.
    Lines settle() {
        // Emptied first, so that the returned lines belong to this run alone.
        log_.clear();
        settlePendingExtraction(cfg_);
        return log_.lines();
    }

    // A missing file counts as no records, so callers can compare with a list in both cases.
    std::vector<PendingExtraction> recordsOnDisk() const {
        if (!pathExists(work_ / kPendingRecordPath)) return {};
        return decodePendingRecords(readTestFile(work_ / kPendingRecordPath)).value;
    }

    // Declared first because the members below are built from its path. They are destroyed in
    // reverse order, so the folder outlives them.
    TempDir work_;
    const support::ScopedCwd cwd_{work_.path()};
    const std::string archive_ = work_ / "in/a.zip";
    // A default for tests that judge no file by its birth; the others set it through
    // startExtraction().
    int64_t startNs_ = wallClockNs();
    support::Fake7zEnv fake_{work_.path()};
    Config cfg_;
    support::LogCapture log_;
};

TEST_F(SettleTest, NoRecordDoesNothing) {
    makeTestDirs(work_ / "in/a");
    writeTestFile(work_ / "in/a/keep.txt", "");
    EXPECT_EQ(settle(), Lines{});
    EXPECT_TRUE(pathExists(work_ / "in/a/keep.txt"));
    // Without a record not even the listing is run.
    EXPECT_TRUE(fake_.runs().empty());
}

TEST_F(SettleTest, TemporaryFolderIsRemovedWithoutFollowingLinks) {
    const std::string temp = work_ / "in/.wexlo-partial-a.zip-0badf00d";
    makeTestDirs(work_ / "outside");
    writeTestFile(work_ / "outside/keep.txt", "keep");
    makeTestDirs(temp + "/sub");
    writeTestFile(temp + "/sub/half.bin", "ha");
    // The link has to be removed as a link. Going through it would delete outside/keep.txt, which
    // the run never wrote.
    ASSERT_EQ(::symlink((work_ / "outside").c_str(), (temp + "/sub/link").c_str()), 0);
    // The user made a folder of the target's name after the crash.
    makeTestDirs(work_ / "in/a");
    writeTestFile(work_ / "in/a/mine.txt", "mine");
    // A temporary file left by a crash while the records were written goes as well.
    writeTestFile(work_ / (std::string(kPendingRecordPath) + ".tmp"), "{\"archive");
    // The record says the folder was created by the run, so the tree goes as a whole and no
    // listing is needed to judge its files.
    writeRecords({record(temp, true)});

    // The message names the target in/a, although what goes is the temporary folder. The "/" binds
    // before the "+", so the path is joined first and the text put in front of it.
    EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + work_ / "in/a"});
    EXPECT_FALSE(pathExists(temp));
    EXPECT_EQ(readTestFile(work_ / "in/a/mine.txt"), "mine");
    EXPECT_EQ(readTestFile(work_ / "outside/keep.txt"), "keep");
    EXPECT_TRUE(pathExists(archive_));
    EXPECT_FALSE(pathExists(work_ / kPendingRecordPath));
    EXPECT_FALSE(pathExists(work_ / (std::string(kPendingRecordPath) + ".tmp")));
}

TEST_F(SettleTest, ExistingFolderLosesOnlyBrokenFilesTheRunMade) {
    const std::string in = work_ / "in";
    makeTestDirs(work_ / "outside/d");
    writeTestFile(work_ / "outside/d/x.bin", "x");
    makeTestDirs(in + "/d/sub");
    makeTestDirs(in + "/abs");
    // Both links lead to outside/d/x.bin, which holds 1 byte. The entries linked/x.bin and
    // d/filelink are listed longer than that, so a settling that followed links would take the
    // outside file for a broken one.
    ASSERT_EQ(::symlink((work_ / "outside/d").c_str(), (in + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((work_ / "outside/d/x.bin").c_str(), (in + "/d/filelink").c_str()), 0);
    struct File {
        const char* path;    // below "in"
        std::string listed;  // the archive's content of it
        std::string onDisk;  // what the cut-off run left
        bool before;         // there before the extraction began
        bool removed;
    };
    // short.bin has 4 of 10 bytes and goes by its length. full-length.bin has all 10, but zeros,
    // and goes by its CRC. users-same-size.txt also differs in content, yet it is older than the
    // start and stays, so birth has to be checked before content.
    const std::vector<File> files = {
        {"d/short.bin", "0123456789", "0123", false, true},
        {"d/sub/名 字.txt", "complete", "complete", false, false},
        {"d/full-length.bin", "0123456789", std::string(10, '\0'), false, true},
        // Where 7-Zip writes "/abs/x.txt" and "../up.txt".
        {"abs/x.txt", "absolute", "", false, true},
        {"up.txt", "up", "", false, true},
        {"d/users.txt", "from the archive", "the user's own", true, false},
        {"d/users-same-size.txt", "0123456789", "9876543210", true, false},
    };
    // The first entry has no file on disk, as when the run stopped before reaching it, and must
    // cause neither an error nor a warning. The second carries the archive's absolute path;
    // without its leading "/" it points to a place below the folder and not to the archive.
    std::string listing = listingEntry("d/missing.txt", "never written") +
                          listingEntry(archive_, "x") + listingEntry("linked/x.bin", "longer") +
                          listingEntry("d/filelink", "longer than x") +
                          listingEntry("/abs/x.txt", "absolute") + listingEntry("../up.txt", "up");
    for (const File& f : files) {
        // These two are listed above under the paths the archive stores, "/abs/x.txt" and
        // "../up.txt". The std::string makes the comparison one of text and not of pointers.
        if (f.path != std::string("abs/x.txt") && f.path != std::string("up.txt")) {
            listing += listingEntry(f.path, f.listed);
        }
    }
    // Writes one half of the files. The user's half has to come before startExtraction() and the
    // run's half after it; the other way round, the expected results would change places.
    auto write = [&](bool before) {
        for (const File& f : files) {
            if (f.before == before) writeTestFile(in + "/" + f.path, f.onDisk);
        }
    };
    write(true);
    startExtraction();
    write(false);
    const PendingExtraction r = record(in, false);
    writeRecords({r});
    // What users do after a crash: change their own files, content and rights.
    writeTestFile(in + "/d/users.txt", "the user's own, edited");
    // A change of rights moves the change time past the start and leaves the content alone. The
    // file must still count as older than the run.
    ASSERT_EQ(::chmod((in + "/d/users-same-size.txt").c_str(), 0600), 0);
    // An entry that names the archive itself: the archive is never removed.
    listing += listingEntry("a.zip", "not the archive's bytes");
    fake_.setListing(listing);
    cfg_.Password = "pass word";

    EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + in});
    for (const File& f : files) {
        EXPECT_EQ(pathExists(in + "/" + f.path), !f.removed) << f.path;
    }
    EXPECT_EQ(readTestFile(in + "/d/users.txt"), "the user's own, edited");
    EXPECT_EQ(readTestFile(in + "/d/users-same-size.txt"), "9876543210");
    EXPECT_EQ(readTestFile(in + "/d/sub/名 字.txt"), "complete");
    EXPECT_EQ(readTestFile(work_ / "outside/d/x.bin"), "x");
    EXPECT_EQ(readTestFile(archive_), "archive bytes");
    // One listing serves all entries. The password stays a single argument despite its space, and
    // -sccUTF-8 makes 7-Zip print names in UTF-8, so that they can be matched with those on disk.
    EXPECT_EQ(fake_.runs(),
              (std::vector<ArgVector>{{"l", "-slt", "-ba", "-sccUTF-8", "-ppass word", archive_}}));
    EXPECT_FALSE(pathExists(work_ / kPendingRecordPath));
}

// Without overwrite 7-Zip never touches a file that was there when it
// started: one the user saved meanwhile as a new file (as editors do) stays,
// whatever its birth time and size.
TEST_F(SettleTest, OnlyFilesMissingAtTheStartCanBeTheRuns) {
    const std::string in = work_ / "in";
    makeTestDirs(in + "/d");
    writeTestFile(in + "/d/edited.txt", "from the archive");
    startExtraction();
    writeTestFile(in + "/d/cut.bin", "01");
    // The editor's save: a new file under the old name, shorter than the entry.
    writeTestFile(in + "/d/edited.tmp", "short");
    // After the rename the old name belongs to a file born after the start, with 5 bytes where the
    // archive lists 16. Birth and length alone would have it removed.
    ASSERT_EQ(::rename((in + "/d/edited.tmp").c_str(), (in + "/d/edited.txt").c_str()), 0);
    fake_.setListing(listingEntry("d/edited.txt", "from the archive") +
                     listingEntry("d/cut.bin", "0123456789"));
    PendingExtraction r = record(in, false);
    // The names found at the start outweigh that judgement: edited.txt is on the list and stays,
    // cut.bin is not and goes.
    r.existedBefore = std::vector<std::string>{"d/edited.txt"};
    writeRecords({r});

    EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + in});
    EXPECT_EQ(readTestFile(in + "/d/edited.txt"), "short");
    EXPECT_FALSE(pathExists(in + "/d/cut.bin"));
}

TEST_F(SettleTest, ArchiveGoneOrReplacedRemovesNothing) {
    const std::string temp = work_ / "in/.wexlo-partial-a.zip-0badf00d";
    struct Case {
        const char* name;
        bool created;
        bool replace;  // another file under the archive's name; otherwise it is gone
    };
    const Case cases[] = {
        {"new folder, archive deleted", true, false},
        {"new folder, archive replaced", true, true},
        {"existing folder, archive deleted", false, false},
        {"existing folder, archive rewritten", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round leaves the archive deleted or replaced, so it is written anew before the next
        // record takes its identity.
        writeTestFile(archive_, "archive bytes");
        startExtraction();
        makeTestDirs(temp);
        writeTestFile(temp + "/photo.jpg", "complete photo");
        writeTestFile(work_ / "in/short.bin", "01");
        fake_.setListing(listingEntry("short.bin", "0123456789"));
        const PendingExtraction r = record(c.created ? temp : work_ / "in", c.created);
        writeRecords({r});
        // Deleted after the record was made, so the record holds the old identity. Writing to the
        // free name then makes another file, where writing over the old one would keep part of
        // that identity.
        ASSERT_EQ(::unlink(archive_.c_str()), 0);
        if (c.replace) writeTestFile(archive_, "other bytes");
        const std::string output = c.created ? temp : work_ / "in";
        // Without the archive the files could not be extracted again, so even a temporary folder
        // that is wholly the run's own is kept, with its complete photo.
        EXPECT_EQ(settle(),
                  Lines{"警告: 压缩包 " + archive_ + " 已不存在或已被替换，保留未完成的解压 " +
                        output + " 中的全部文件"});
        EXPECT_EQ(readTestFile(temp + "/photo.jpg"), "complete photo");
        EXPECT_EQ(readTestFile(work_ / "in/short.bin"), "01");
        // The record goes all the same, as a later pass could learn nothing new.
        EXPECT_FALSE(pathExists(work_ / kPendingRecordPath));
    }
    // No run in any of the four cases: the archive's identity is checked before 7-Zip is asked for
    // a listing.
    EXPECT_TRUE(fake_.runs().empty());
}

// The folder is out of reach (a disk not mounted yet) or not the recorded one
// (a link pointed elsewhere): the record stays, with one warning, and is
// settled at a later pass once the folder is back.
TEST_F(SettleTest, FolderOutOfReachIsSettledOnceItIsBack) {
    const std::string in = work_ / "in";
    const std::string aside = work_ / "aside";
    fake_.setListing(listingEntry("short.bin", "0123456789"));
    struct Case {
        const char* name;
        bool link;  // a link to another folder in its place; otherwise nothing there
        // How the reason begins, right after the fixed text. It is empty for the link, where the
        // check covers the fixed text alone.
        const char* reason;
    };
    const Case cases[] = {
        {"folder missing", false, "lstat "},
        {"a link to another folder in its place", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startExtraction();
        writeTestFile(in + "/short.bin", "01");
        const PendingExtraction r = record(in, false);
        writeRecords({r});
        // Moving the folder keeps its identity, so it is recognised as the recorded one when it is
        // moved back below.
        ASSERT_EQ(::rename(in.c_str(), aside.c_str()), 0);
        makeTestDirs(work_ / "other");
        // As short as the run's own file and born after the start, so it would be lost if settling
        // worked through the link.
        writeTestFile(work_ / "other/short.bin", "01");
        if (c.link) {
            ASSERT_EQ(::symlink((work_ / "other").c_str(), in.c_str()), 0);
        }

        const Lines lines = settle();
        ASSERT_EQ(lines.size(), 1u);
        const std::string warning =
            "警告: 暂时无法清理未完成的解压 " + in + "，保留其中的全部文件，稍后重试: " + c.reason;
        EXPECT_EQ(lines[0].substr(0, warning.size()), warning);
        EXPECT_EQ(recordsOnDisk(), std::vector<PendingExtraction>{r});
        EXPECT_EQ(readTestFile(work_ / "other/short.bin"), "01");

        // Still away at the next pass: nothing more is said.
        log_.clear();
        settlePendingAtPass(cfg_);
        EXPECT_EQ(log_.lines(), Lines{});
        EXPECT_EQ(recordsOnDisk(), std::vector<PendingExtraction>{r});

        // The unlink succeeds when the case put a link there and fails when the name is free, so
        // its success has to equal c.link. Either way the name is free for the rename.
        ASSERT_EQ(::unlink(in.c_str()) == 0, c.link);
        ASSERT_EQ(::rename(aside.c_str(), in.c_str()), 0);
        settlePendingAtPass(cfg_);
        EXPECT_EQ(log_.lines(), Lines{"清理未完成的解压: " + in});
        EXPECT_FALSE(pathExists(in + "/short.bin"));
        EXPECT_FALSE(pathExists(work_ / kPendingRecordPath));
        EXPECT_TRUE(unsettledRecords.empty());
        // The cases share one working directory, and the next one makes this folder again.
        removeAll(work_ / "other");
    }
}

TEST_F(SettleTest, ListingThatFailsKeepsTheRecordForALaterPass) {
    const std::string in = work_ / "in";
    startExtraction();
    writeTestFile(in + "/short.bin", "01");
    fake_.setListing(listingEntry("short.bin", "0123456789"));
    const PendingExtraction r = record(in, false);
    writeRecords({r});
    {
        // The fake fails its "l" command until the end of this block, so the pass after it gets a
        // listing. A failed listing may be temporary, which is why the record stays.
        const ScopedEnv fail("FAKE7Z_FAIL", "l");
        EXPECT_EQ(settle(), Lines{"警告: 暂时无法清理未完成的解压 " + in +
                                  "，保留其中的全部文件，稍后重试: 7z 列表命令失败: fake failure"});
        EXPECT_EQ(readTestFile(in + "/short.bin"), "01");
        EXPECT_EQ(recordsOnDisk(), std::vector<PendingExtraction>{r});
    }
    log_.clear();
    settlePendingAtPass(cfg_);
    EXPECT_EQ(log_.lines(), Lines{"清理未完成的解压: " + in});
    EXPECT_FALSE(pathExists(in + "/short.bin"));
    EXPECT_FALSE(pathExists(work_ / kPendingRecordPath));
}

TEST_F(SettleTest, RecordsThatCannotShowAnythingRemoveNothing) {
    const std::string in = work_ / "in";
    startExtraction();
    writeTestFile(in + "/short.bin", "01");
    // With 2 of 10 bytes, short.bin would be removed if settling went on without the identities.
    // The older record's start of 1 lies before the file's birth, so that would not save it.
    fake_.setListing(listingEntry("short.bin", "0123456789"));
    struct Case {
        const char* name;
        std::string record;
        Lines log;
    };
    const Case cases[] = {
        {"an older version's record",
         R"({"archive": ")" + archive_ + R"(", "target": ")" + in +
             R"(", "created_target": false, "start_ns": 1})",
         {"警告: 解压记录中没有压缩包和目录的标识，保留未完成的解压 " + in + " 中的全部文件"}},
        {"record damaged",
         "{\"archive\": ",
         {"警告: 无法读取解压记录 wexlo-pending.json: 内容无效"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTestFile(work_ / kPendingRecordPath, c.record);
        EXPECT_EQ(settle(), c.log);
        EXPECT_EQ(readTestFile(in + "/short.bin"), "01");
        // Neither record can become more useful by waiting, so both are dropped after one warning
        // and the next start is quiet.
        EXPECT_FALSE(pathExists(work_ / kPendingRecordPath));
    }
    EXPECT_TRUE(fake_.runs().empty());
}

}  // namespace
}  // namespace wexlo
