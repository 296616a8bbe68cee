#include "intake/settle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "intake/pending.h"
#include "platform/path.h"
#include "support/fake7z_log.h"
#include "support/pending_records.h"
#include "support/real_host.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::encodePendingRecords;

using support::makeTestDirs;
using support::pathExists;
using support::readTestFile;
using support::TempDir;
using support::writeTestFile;
using Lines = std::vector<std::string>;

// A crash's record in a working directory, with the archive in "in/".
class SettleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        makeTestDirs(in_);
        writeTestFile(archive_, "archive bytes");
        makeTestDirs(work_ / "outside");
        writeTestFile(work_ / "outside/keep.txt", "keep");
    }

    // The record of an extraction that 7-Zip wrote into a temporary folder,
    // as the procedure writes it; the folder is made here.
    PendingExtraction startRecord(const std::string& target) {
        const std::string output = in_ + "/.wexlo-partial-a.zip-0badf00d";
        makeTestDirs(output);
        PendingExtraction r{archive_, target, output, {}, {}, {}};
        r.archiveId = fileIdentity(stampPath(archive_).value);
        r.outputId = folderIdentity(lstampPath(output).value);
        r.parentId = folderIdentity(lstampPath(in_).value);
        return r;
    }

    void writeRecords(const std::vector<PendingExtraction>& records) {
        writeTestFile(work_ / kPendingRecordName, encodePendingRecords(records));
    }

    Lines settle() {
        log_.clear();
        settlePendingExtraction(host_, cfg_, unsettled_);
        return log_.lines();
    }

    std::vector<PendingExtraction> recordsOnDisk() const {
        if (!pathExists(work_ / kPendingRecordName)) return {};
        return decodePendingRecords(readTestFile(work_ / kPendingRecordName)).value;
    }

    // The names in the working directory besides the archive's folders.
    Lines workFiles() const {
        std::vector<DirEntry> entries;
        EXPECT_EQ(readDir(work_.path(), entries), std::nullopt);
        Lines names;
        for (const DirEntry& e : entries) {
            if (e.name != "in" && e.name != "outside" && !e.name.starts_with("fake7z"))
                names.push_back(e.name);
        }
        return names;
    }

    TempDir work_;
    const support::RealHost host_{work_.path()};
    const std::string in_ = work_ / "in";
    const std::string archive_ = work_ / "in/a.zip";
    support::Fake7zEnv fake_{work_.path()};
    Config cfg_;
    std::vector<PendingExtraction> unsettled_;
    support::LogCapture log_;
};

TEST_F(SettleTest, NoRecordDoesNothing) {
    EXPECT_EQ(settle(), Lines{});
    EXPECT_TRUE(workFiles().empty());
}

// Cut off while 7-Zip wrote: the temporary folder goes, never following a
// link inside it, and whatever the user has at the target stays.
TEST_F(SettleTest, PartialFolderIsRemovedAndTheTargetLeftAlone) {
    const PendingExtraction r = startRecord(in_ + "/a");
    makeTestDirs(r.output + "/sub");
    writeTestFile(r.output + "/sub/half.bin", "ha");
    ASSERT_EQ(::symlink((work_ / "outside").c_str(), (r.output + "/sub/link").c_str()), 0);
    makeTestDirs(in_ + "/a");
    writeTestFile(in_ + "/a/half.bin", "the user's own");
    writeRecords({r});

    EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + in_ + "/a"});
    EXPECT_FALSE(pathExists(r.output));
    EXPECT_EQ(readTestFile(in_ + "/a/half.bin"), "the user's own");
    EXPECT_EQ(readTestFile(work_ / "outside/keep.txt"), "keep");
    EXPECT_TRUE(pathExists(archive_));
    EXPECT_TRUE(workFiles().empty()) << workFiles()[0];
    EXPECT_TRUE(fake_.runs().empty());
}

// Cut off while the finished files were moved in: the move is finished by
// the same rules, whichever way the target looks now.
TEST_F(SettleTest, CompleteFolderIsMovedInTheRestOfTheWay) {
    struct Case {
        const char* name;
        bool innerFolder;  // the target is the archive's own folder
        bool overwrite;
        const char* kept;  // what the user's file of an entry's name holds afterwards
    };
    const Case cases[] = {
        {"new folder, user's file stays", false, false, "mine"},
        {"inner folder, user's file stays", true, false, "mine"},
        {"inner folder, overwrite replaces it", true, true, "from the archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = c.innerFolder ? in_ : in_ + "/a";
        const PendingExtraction r = startRecord(target);
        const std::string complete = completeFolderPath(r.output);
        makeTestDirs(r.output + "/d");
        writeTestFile(r.output + "/d/x.txt", "from the archive");
        writeTestFile(r.output + "/d/new.txt", "new");
        ASSERT_EQ(::rename(r.output.c_str(), complete.c_str()), 0);
        // Part of it was moved in before the crash, and the user has a file
        // of an entry's name.
        const std::string d = c.innerFolder ? in_ + "/d" : in_ + "/a/d";
        makeTestDirs(d);
        writeTestFile(d + "/x.txt", "mine");
        cfg_.Overwrite = c.overwrite;
        writeRecords({r});

        EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + target});
        EXPECT_EQ(readTestFile(d + "/x.txt"), c.kept);
        EXPECT_EQ(readTestFile(d + "/new.txt"), "new");
        EXPECT_FALSE(pathExists(complete));
        EXPECT_TRUE(workFiles().empty());
        removeAll(d);
        removeAll(in_ + "/a");
    }
}

TEST_F(SettleTest, ArchiveGoneOrReplacedKeepsEverything) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "gone");
        const PendingExtraction r = startRecord(in_ + "/a");
        writeTestFile(r.output + "/x.txt", "whole");
        ASSERT_EQ(::unlink(archive_.c_str()), 0);
        if (replaced) writeTestFile(archive_, "another archive");
        writeRecords({r});

        EXPECT_EQ(settle(),
                  Lines{"警告: 压缩包 " + archive_ + " 已不存在或已被替换，保留未完成的解压 " +
                        r.output + " 中的全部文件"});
        EXPECT_EQ(readTestFile(r.output + "/x.txt"), "whole");
        EXPECT_TRUE(workFiles().empty());
        removeAll(r.output);
        writeTestFile(archive_, "archive bytes");
    }
}

// The folder that holds the temporary folder is out of reach (a disk not
// mounted yet) or not the recorded one (a link pointed elsewhere): the record
// stays, with one warning, and is settled at a later pass once it is back.
TEST_F(SettleTest, FolderOutOfReachIsSettledOnceItIsBack) {
    const std::string aside = work_ / "aside";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to another folder in its place" : "folder missing");
        const PendingExtraction r = startRecord(in_ + "/a");
        writeTestFile(r.output + "/x.txt", "half");
        writeRecords({r});
        ASSERT_EQ(::rename(in_.c_str(), aside.c_str()), 0);
        makeTestDirs(work_ / "other/.wexlo-partial-a.zip-0badf00d");
        if (link) {
            ASSERT_EQ(::symlink((work_ / "other").c_str(), in_.c_str()), 0);
        }

        const Lines lines = settle();
        ASSERT_EQ(lines.size(), 1u);
        const std::string warning =
            "警告: 暂时无法清理未完成的解压 " + r.output + "，保留其中的全部文件，稍后重试: ";
        EXPECT_TRUE(lines[0].starts_with(warning)) << lines[0];
        EXPECT_EQ(recordsOnDisk(), std::vector<PendingExtraction>{r});
        EXPECT_TRUE(pathExists(work_ / "other/.wexlo-partial-a.zip-0badf00d"));

        // Still away at the next pass: nothing more is said.
        log_.clear();
        settlePendingAtPass(host_, cfg_, unsettled_);
        EXPECT_EQ(log_.lines(), Lines{});
        EXPECT_EQ(recordsOnDisk(), std::vector<PendingExtraction>{r});

        ASSERT_EQ(::unlink(in_.c_str()) == 0, link);
        ASSERT_EQ(::rename(aside.c_str(), in_.c_str()), 0);
        settlePendingAtPass(host_, cfg_, unsettled_);
        EXPECT_EQ(log_.lines(), Lines{"清理未完成的解压: " + in_ + "/a"});
        EXPECT_FALSE(pathExists(r.output));
        EXPECT_FALSE(pathExists(work_ / kPendingRecordName));
        EXPECT_TRUE(unsettled_.empty());
        removeAll(work_ / "other");
    }
}

// Nothing a record says is trusted beyond what it can show: a folder is
// removed only under a temporary name, as the very folder recorded.
TEST_F(SettleTest, RecordsThatShowNothingRemoveNothing) {
    const PendingExtraction made = startRecord(in_ + "/a");
    writeTestFile(made.output + "/x.txt", "half");
    PendingExtraction otherFolder = made;
    otherFolder.outputId->fileId += 1;
    PendingExtraction usersFolder = made;
    usersFolder.output = in_;
    usersFolder.parentId = folderIdentity(lstampPath(work_.path()).value);
    usersFolder.outputId = folderIdentity(lstampPath(in_).value);
    PendingExtraction finished = made;
    finished.output = in_ + "/.wexlo-partial-a.zip-00000000";
    struct Case {
        const char* name;
        std::string record;
        Lines log;
    };
    const Case cases[] = {
        {"an older version's record",
         R"({"archive": ")" + archive_ + R"(", "target": ")" + in_ +
             R"(", "created_target": false, "start_ns": 1})",
         {"警告: 解压记录中没有压缩包和目录的标识，保留未完成的解压 " + in_ + " 中的全部文件"}},
        {"another folder under the recorded name", encodePendingRecords({otherFolder}), {}},
        {"a folder of the user's",
         encodePendingRecords({usersFolder}),
         {"警告: 解压记录中没有压缩包和目录的标识，保留未完成的解压 " + in_ + " 中的全部文件"}},
        {"an extraction that had finished", encodePendingRecords({finished}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTestFile(work_ / kPendingRecordName, c.record);
        EXPECT_EQ(settle(), c.log);
        EXPECT_EQ(readTestFile(made.output + "/x.txt"), "half");
        EXPECT_TRUE(pathExists(archive_));
        EXPECT_FALSE(pathExists(work_ / kPendingRecordName));
    }
}

// A records' file that cannot be read is set aside under a new name, never
// removed, and one a link stands for is never read through.
TEST_F(SettleTest, UnreadableRecordsAreSetAside) {
    struct Case {
        const char* name;
        bool link;
        std::string reason;
    };
    const Case cases[] = {
        {"damaged", false, "内容无效"},
        {"a link", true, kPendingRecordName + std::string(": 不是普通文件")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string record = work_ / kPendingRecordName;
        if (c.link) {
            ASSERT_EQ(::symlink((work_ / "outside/keep.txt").c_str(), record.c_str()), 0);
        } else {
            writeTestFile(record, "{\"archive\": ");
        }
        const Lines lines = settle();
        ASSERT_EQ(lines.size(), 1u);
        const Lines files = workFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0].starts_with("wexlo-pending.json.") && files[0].ends_with(".bad"))
            << files[0];
        EXPECT_EQ(lines[0],
                  "警告: 无法读取解压记录 wexlo-pending.json，已改名为 wexlo-pending.json" +
                      files[0].substr(18) + ": " + c.reason);
        EXPECT_EQ(readTestFile(work_ / "outside/keep.txt"), "keep");
        removeAll(work_ / files[0]);
    }
}

}  // namespace
}  // namespace wexlo
