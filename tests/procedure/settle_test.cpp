// Settling what a crash left, on the host in memory.
#include "intake/settle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/pending.h"
#include "platform/path.h"
#include "support/memory_host.h"
#include "support/pending_records.h"
#include "support/scoped.h"

namespace wexlo {
namespace {

using support::encodePendingRecords;
using support::MemoryDisk;
using Lines = std::vector<std::string>;

std::string under(const std::string& dir, std::string_view relative) {
    return MemoryDisk::under(dir, relative);
}

// A crash's record in Wexlo's own folder, with the archive in "in/".
class SettleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        disk_.addFile(archive_, "archive bytes");
        disk_.addFile(under(work_, "outside/keep.txt"), "keep");
    }

    // The record of an extraction that 7-Zip wrote into a temporary folder,
    // as the procedure writes it; the folder is made here.
    PendingExtraction startRecord(const std::string& target) {
        const std::string output = under(in_, ".wexlo-partial-a.zip-0badf00d");
        disk_.addFolder(output);
        PendingExtraction r{archive_, target, output, {}, {}, {}};
        r.archiveId = fileIdentity(disk_.stampPath(archive_).value);
        r.outputId = folderIdentity(disk_.lstampPath(output).value);
        r.parentId = folderIdentity(disk_.lstampPath(in_).value);
        return r;
    }

    std::string recordPath() const { return pendingRecordPath(fake_.host); }

    void writeRecords(const std::vector<PendingExtraction>& records) {
        disk_.addFile(recordPath(), encodePendingRecords(records));
    }

    Lines settle() {
        log_.clear();
        settlePendingExtraction(fake_.host, cfg_, unsettled_);
        return log_.lines();
    }

    std::vector<PendingExtraction> recordsOnDisk() const {
        if (!disk_.exists(recordPath())) return {};
        return decodePendingRecords(disk_.read(recordPath())).value;
    }

    // The names in Wexlo's own folder besides the archive's folders.
    Lines workFiles() const {
        Lines names;
        for (const std::string& name : disk_.names(work_)) {
            if (name != "in" && name != "outside") names.push_back(name);
        }
        return names;
    }

    const std::string work_ = MemoryDisk::at("work");
    support::MemoryHost fake_{work_};
    MemoryDisk& disk_ = fake_.disk;
    const std::string in_ = under(work_, "in");
    const std::string archive_ = under(work_, "in/a.zip");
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
    const PendingExtraction r = startRecord(under(in_, "a"));
    disk_.addFile(under(r.output, "sub/half.bin"), "ha");
    disk_.addLink(under(r.output, "sub/link"), under(work_, "outside"));
    disk_.addFile(under(in_, "a/half.bin"), "the user's own");
    writeRecords({r});

    EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + under(in_, "a")});
    EXPECT_FALSE(disk_.exists(r.output));
    EXPECT_EQ(disk_.read(under(in_, "a/half.bin")), "the user's own");
    EXPECT_EQ(disk_.read(under(work_, "outside/keep.txt")), "keep");
    EXPECT_TRUE(disk_.exists(archive_));
    EXPECT_TRUE(workFiles().empty()) << workFiles()[0];
    EXPECT_TRUE(fake_.sevenZip.runs().empty());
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
        const std::string target = c.innerFolder ? in_ : under(in_, "a");
        const PendingExtraction r = startRecord(target);
        const std::string complete = completeFolderPath(r.output);
        disk_.addFile(under(r.output, "d/x.txt"), "from the archive");
        disk_.addFile(under(r.output, "d/new.txt"), "new");
        disk_.rename(r.output, complete);
        // Part of it was moved in before the crash, and the user has a file
        // of an entry's name.
        const std::string d = under(target, "d");
        disk_.addFile(under(d, "x.txt"), "mine");
        cfg_.Overwrite = c.overwrite;
        writeRecords({r});

        EXPECT_EQ(settle(), Lines{"清理未完成的解压: " + target});
        EXPECT_EQ(disk_.read(under(d, "x.txt")), c.kept);
        EXPECT_EQ(disk_.read(under(d, "new.txt")), "new");
        EXPECT_FALSE(disk_.exists(complete));
        EXPECT_TRUE(workFiles().empty());
        disk_.remove(d);
        disk_.remove(under(in_, "a"));
    }
}

TEST_F(SettleTest, ArchiveGoneOrReplacedKeepsEverything) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "gone");
        const PendingExtraction r = startRecord(under(in_, "a"));
        disk_.addFile(under(r.output, "x.txt"), "whole");
        ASSERT_TRUE(disk_.remove(archive_));
        if (replaced) disk_.addFile(archive_, "another archive");
        writeRecords({r});

        EXPECT_EQ(settle(),
                  Lines{"警告: 压缩包 " + archive_ + " 已不存在或已被替换，保留未完成的解压 " +
                        r.output + " 中的全部文件"});
        EXPECT_EQ(disk_.read(under(r.output, "x.txt")), "whole");
        EXPECT_TRUE(workFiles().empty());
        disk_.remove(r.output);
        disk_.remove(archive_);
        disk_.addFile(archive_, "archive bytes");
    }
}

// The folder that holds the temporary folder is out of reach (a disk not
// mounted yet) or not the recorded one (a link pointed elsewhere): the record
// stays, with one warning, and is settled at a later pass once it is back.
TEST_F(SettleTest, FolderOutOfReachIsSettledOnceItIsBack) {
    const std::string aside = under(work_, "aside");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to another folder in its place" : "folder missing");
        const PendingExtraction r = startRecord(under(in_, "a"));
        disk_.addFile(under(r.output, "x.txt"), "half");
        writeRecords({r});
        disk_.rename(in_, aside);
        disk_.addFolder(under(work_, "other/.wexlo-partial-a.zip-0badf00d"));
        if (link) disk_.addLink(in_, under(work_, "other"));

        const Lines lines = settle();
        ASSERT_EQ(lines.size(), 1u);
        const std::string warning =
            "警告: 暂时无法清理未完成的解压 " + r.output + "，保留其中的全部文件，稍后重试: ";
        EXPECT_TRUE(lines[0].starts_with(warning)) << lines[0];
        EXPECT_EQ(recordsOnDisk(), std::vector<PendingExtraction>{r});
        EXPECT_TRUE(disk_.exists(under(work_, "other/.wexlo-partial-a.zip-0badf00d")));

        // Still away at the next pass: nothing more is said.
        log_.clear();
        settlePendingAtPass(fake_.host, cfg_, unsettled_);
        EXPECT_EQ(log_.lines(), Lines{});
        EXPECT_EQ(recordsOnDisk(), std::vector<PendingExtraction>{r});

        ASSERT_EQ(disk_.remove(in_), link);
        disk_.rename(aside, in_);
        settlePendingAtPass(fake_.host, cfg_, unsettled_);
        EXPECT_EQ(log_.lines(), Lines{"清理未完成的解压: " + under(in_, "a")});
        EXPECT_FALSE(disk_.exists(r.output));
        EXPECT_FALSE(disk_.exists(recordPath()));
        EXPECT_TRUE(unsettled_.empty());
        disk_.remove(under(work_, "other"));
    }
}

// Nothing a record says is trusted beyond what it can show: a folder is
// removed only under a temporary name, as the very folder recorded.
TEST_F(SettleTest, RecordsThatShowNothingRemoveNothing) {
    const PendingExtraction made = startRecord(under(in_, "a"));
    disk_.addFile(under(made.output, "x.txt"), "half");
    PendingExtraction otherFolder = made;
    otherFolder.outputId->fileId += 1;
    PendingExtraction usersFolder = made;
    usersFolder.output = in_;
    usersFolder.parentId = folderIdentity(disk_.lstampPath(work_).value);
    usersFolder.outputId = folderIdentity(disk_.lstampPath(in_).value);
    PendingExtraction finished = made;
    finished.output = under(in_, ".wexlo-partial-a.zip-00000000");
    // JSON escapes the separator of Windows' paths.
    const auto json = [](std::string path) {
        for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 2))
            path.insert(at, 1, '\\');
        return path;
    };
    struct Case {
        const char* name;
        std::string record;
        Lines log;
    };
    const Case cases[] = {
        {"an older version's record",
         R"({"archive": ")" + json(archive_) + R"(", "target": ")" + json(in_) +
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
        disk_.addFile(recordPath(), c.record);
        EXPECT_EQ(settle(), c.log);
        EXPECT_EQ(disk_.read(under(made.output, "x.txt")), "half");
        EXPECT_TRUE(disk_.exists(archive_));
        EXPECT_FALSE(disk_.exists(recordPath()));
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
        if (c.link) {
            disk_.addLink(recordPath(), under(work_, "outside/keep.txt"));
        } else {
            disk_.addFile(recordPath(), "{\"archive\": ");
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
        EXPECT_EQ(disk_.read(under(work_, "outside/keep.txt")), "keep");
        disk_.remove(under(work_, files[0]));
    }
}

}  // namespace
}  // namespace wexlo
