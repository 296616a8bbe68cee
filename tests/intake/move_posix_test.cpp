/*
 * Checks on a real disk how a finished extraction is moved into a destination. The cases fill two
 * sibling folders, move one entry with moveInto or a folder's contents with moveEntriesInto, then
 * judge the result by file contents, inode numbers and what stayed behind. Two answers are kept
 * apart: placed tells whether an entry got its name, err whether something failed, so an entry
 * that moveInto keeps out because of a taken name has placed false and no error. MoveRules carries
 * overwrite, the archive's stamp and the stamp of a working directory in which some names are
 * reserved.
 */
#include "intake/move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/dir_handle.h"
#include "support/rar_sets.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::makeTestDirs;
using support::openTestDir;
using support::pathExists;
using support::readTestFile;
using support::TempDir;
using support::writeTestFile;

// lstat looks at a link itself, not at what it points to, so an unchanged number shows that the
// link was left in place. A failed lstat is reported without stopping the test, and the zeroed
// struct then yields 0.
ino_t inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// A finished extraction in "work" and a destination "dest" holding the
// user's things; each case moves one entry of it.
class MoveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        makeTestDirs(work_);
        makeTestDirs(dest_);
    }

    // The entry keeps its name on both sides. archive_ is unset unless a case fills it, and the
    // last rule stays empty, so dest_ is not treated as Wexlo's working directory here.
    MoveOutcome move(const std::string& name, bool overwrite = false) {
        return moveInto(realDisk(), openTestDir(work_), name, openTestDir(dest_), name,
                        MoveRules{overwrite, archive_, std::nullopt});
    }

    TempDir tmp_;
    // work_ and dest_ are built from tmp_, so tmp_ has to be declared before them: members are
    // initialised in declaration order.
    const std::string work_ = tmp_ / "work";
    const std::string dest_ = tmp_ / "dest";
    std::optional<FileStamp> archive_;
};

TEST_F(MoveTest, AFreeNameIsTakenWholeInOneRename) {
    makeTestDirs(work_ + "/d/sub");
    writeTestFile(work_ + "/d/sub/x.txt", "x");
    writeTestFile(work_ + "/f.txt", "f");
    // Taken before the move, since the path is gone afterwards. Finding the same inode under dest_
    // shows that the folder was renamed, not rebuilt from copies.
    const ino_t folder = inode(work_ + "/d");
    for (const char* name : {"d", "f.txt"}) {
        const MoveOutcome moved = move(name);
        EXPECT_TRUE(moved.placed) << name;
        EXPECT_EQ(moved.err, std::nullopt) << name;
        EXPECT_FALSE(pathExists(work_ + "/" + name)) << name;
    }
    EXPECT_EQ(inode(dest_ + "/d"), folder);
    EXPECT_EQ(readTestFile(dest_ + "/d/sub/x.txt"), "x");
    EXPECT_EQ(readTestFile(dest_ + "/f.txt"), "f");
}

TEST_F(MoveTest, ARealFolderIsMergedAndTakenNamesKeepWhatTheyHold) {
    makeTestDirs(work_ + "/d/sub");
    writeTestFile(work_ + "/d/new.txt", "new");
    writeTestFile(work_ + "/d/mine.txt", "the archive's");
    writeTestFile(work_ + "/d/sub/y.txt", "y");
    makeTestDirs(dest_ + "/d/sub");
    writeTestFile(dest_ + "/d/mine.txt", "the user's");
    const ino_t userFolder = inode(dest_ + "/d");

    // A merged folder counts as placed even when a name inside it was taken, so placed does not
    // mean that work/d is gone.
    const MoveOutcome moved = move("d");
    EXPECT_TRUE(moved.placed);
    EXPECT_EQ(moved.err, std::nullopt);
    EXPECT_EQ(inode(dest_ + "/d"), userFolder);
    EXPECT_EQ(readTestFile(dest_ + "/d/new.txt"), "new");
    EXPECT_EQ(readTestFile(dest_ + "/d/sub/y.txt"), "y");
    EXPECT_EQ(readTestFile(dest_ + "/d/mine.txt"), "the user's");
    // What stayed out stays in the work folder, for its owner to remove.
    EXPECT_EQ(readTestFile(work_ + "/d/mine.txt"), "the archive's");
}

// What is in the way of an entry, and whether overwrite replaces it.
TEST_F(MoveTest, WhatOverwriteMayReplace) {
    writeTestFile(tmp_ / "elsewhere.txt", "elsewhere");
    makeTestDirs(tmp_ / "elsewhere");
    writeTestFile(tmp_ / "archive.zip", "archive bytes");
    // The archive is recognised by this stamp and not by its path, which is how its hard link can
    // be matched under an unrelated name such as e4.
    archive_ = stampPath(tmp_ / "archive.zip").value;
    struct Case {
        const char* name;
        bool entryIsFolder;
        std::function<void(const std::string&)> inTheWay;
        bool overwrite;
        bool replaced;
    };
    const auto file = [](const std::string& p) { writeTestFile(p, "the user's"); };
    const auto folder = [](const std::string& p) { makeTestDirs(p); };
    const auto linkToFile = [&](const std::string& p) {
        ASSERT_EQ(::symlink((tmp_ / "elsewhere.txt").c_str(), p.c_str()), 0);
    };
    const auto linkToFolder = [&](const std::string& p) {
        ASSERT_EQ(::symlink((tmp_ / "elsewhere").c_str(), p.c_str()), 0);
    };
    // A hard link is a regular file, just like the one that overwrite does replace, so only the
    // archive's identity tells the two apart.
    const auto theArchive = [&](const std::string& p) {
        ASSERT_EQ(::link((tmp_ / "archive.zip").c_str(), p.c_str()), 0);
    };
    const Case cases[] = {
        {"file over file, no overwrite", false, file, false, false},
        {"file over file, overwrite", false, file, true, true},
        {"file over folder", false, folder, true, false},
        {"file over link to a file", false, linkToFile, true, false},
        {"file over the archive itself", false, theArchive, true, false},
        {"folder over file", true, file, true, false},
        {"folder over link to a folder", true, linkToFolder, true, false},
    };
    // Each case gets a name of its own, e0 to e6, so what a refused case leaves on either side
    // cannot get in the way of the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "e" + std::to_string(n++);
        if (c.entryIsFolder) {
            makeTestDirs(work_ + "/" + name);
            writeTestFile(work_ + "/" + name + "/inside.txt", "archive");
        } else {
            writeTestFile(work_ + "/" + name, "archive");
        }
        c.inTheWay(dest_ + "/" + name);
        struct stat before {};
        // A failed ASSERT inside an inTheWay lambda returns only from that lambda. This check is
        // what ends the test if nothing was put in the way.
        ASSERT_EQ(::lstat((dest_ + "/" + name).c_str(), &before), 0);

        const MoveOutcome moved = move(name, c.overwrite);
        EXPECT_EQ(moved.err, std::nullopt);
        EXPECT_EQ(moved.placed, c.replaced);
        // A refused entry must still be in the work folder: it is neither moved nor lost.
        EXPECT_EQ(pathExists(work_ + "/" + name), !c.replaced);
        if (c.replaced) {
            EXPECT_EQ(readTestFile(dest_ + "/" + name), "archive");
        } else {
            EXPECT_EQ(inode(dest_ + "/" + name), before.st_ino);
        }
    }
    EXPECT_EQ(readTestFile(tmp_ / "elsewhere.txt"), "elsewhere");
    // Had the folder entry been merged through linkToFolder, its inside.txt would turn up here.
    EXPECT_FALSE(pathExists(tmp_ / "elsewhere/inside.txt"));
    EXPECT_EQ(readTestFile(tmp_ / "archive.zip"), "archive bytes");
}

TEST_F(MoveTest, EntriesOfAFolderGoIntoAnother) {
    writeTestFile(work_ + "/a.txt", "a");
    makeTestDirs(work_ + "/d");
    writeTestFile(dest_ + "/a.txt", "the user's");
    // With default rules overwrite is off, so a.txt stays behind while d moves. The result for the
    // whole folder is still placed, without an error.
    const MoveOutcome moved =
        moveEntriesInto(realDisk(), openTestDir(work_), openTestDir(dest_), MoveRules{});
    EXPECT_TRUE(moved.placed);
    EXPECT_EQ(moved.err, std::nullopt);
    EXPECT_EQ(readTestFile(dest_ + "/a.txt"), "the user's");
    EXPECT_TRUE(pathExists(dest_ + "/d"));
    EXPECT_TRUE(pathExists(work_ + "/a.txt"));
}

TEST_F(MoveTest, AFailedMoveIsReportedAndTheRestStillMoves) {
    makeTestDirs(work_ + "/d");
    writeTestFile(work_ + "/d/x.txt", "x");
    writeTestFile(work_ + "/e.txt", "e");
    makeTestDirs(dest_ + "/d");
    // A folder the move cannot write into (root ignores modes, so the test
    // makes the name unreachable instead).
    ASSERT_EQ(::rmdir((dest_ + "/d").c_str()), 0);
    writeTestFile(dest_ + "/d", "a file now");
    const MoveOutcome moved =
        moveEntriesInto(realDisk(), openTestDir(work_), openTestDir(dest_), MoveRules{});
    // The folder d meets a plain file, which is a taken name and not a failure, so err stays empty
    // and e.txt still goes in. The absent source below is what gives an error.
    EXPECT_EQ(moved.err, std::nullopt);
    EXPECT_EQ(readTestFile(dest_ + "/d"), "a file now");
    EXPECT_EQ(readTestFile(dest_ + "/e.txt"), "e");
    const MoveOutcome missing =
        moveInto(realDisk(), openTestDir(work_), "gone", openTestDir(dest_), "gone", MoveRules{});
    EXPECT_FALSE(missing.placed);
    ASSERT_TRUE(missing.err);
    EXPECT_EQ(missing.err->kind, ErrorKind::NotFound);
}

// Folders swapped for links once the move holds them: the held ones are
// moved into and from, the links never followed.
TEST_F(MoveTest, AFolderSwappedForALinkOnceHeldIsNeverFollowed) {
    makeTestDirs(work_ + "/d");
    writeTestFile(work_ + "/d/x.txt", "x");
    makeTestDirs(dest_ + "/d");
    makeTestDirs(tmp_ / "outside");
    // Both handles have to be opened before the loop below swaps the paths. A handle stays with
    // the folder it was opened on, so after the renames they refer to the d-away folders, while
    // the path d leads to outside.
    const DirHandle dest = openTestDir(dest_ + "/d");
    const DirHandle work = openTestDir(work_ + "/d");
    for (const std::string& path : {dest_ + "/d", work_ + "/d"}) {
        ASSERT_EQ(::rename(path.c_str(), (path + "-away").c_str()), 0);
        ASSERT_EQ(::symlink((tmp_ / "outside").c_str(), path.c_str()), 0);
    }
    const MoveOutcome moved = moveEntriesInto(realDisk(), work, dest, MoveRules{});
    EXPECT_EQ(moved.err, std::nullopt);
    EXPECT_EQ(readTestFile(dest_ + "/d-away/x.txt"), "x");
    // x.txt would show up here if the destination had been looked up again by its path.
    EXPECT_EQ(support::filesUnder(tmp_ / "outside"), (std::map<std::string, std::string>{}));
    // A link met by name is a taken name, never entered.
    makeTestDirs(work_ + "/e");
    writeTestFile(work_ + "/e/y.txt", "y");
    ASSERT_EQ(::symlink((tmp_ / "outside").c_str(), (dest_ + "/e").c_str()), 0);
    EXPECT_FALSE(
        moveInto(realDisk(), openTestDir(work_), "e", openTestDir(dest_), "e", MoveRules{}).placed);
    EXPECT_FALSE(pathExists(tmp_ / "outside/y.txt"));
}

// In Wexlo's working directory its own files are neither replaced nor made
// by a move, whatever overwrite says; elsewhere the names are plain names.
TEST_F(MoveTest, WexlosOwnFilesAreNeverReplacedNorCreated) {
    // Besides plain names the list holds one with a further suffix, one in another letter case and
    // a temporary name, so comparing with a few exact strings would not be enough.
    const char* own[] = {"config.json",        "config.json.md", "wexlo-pending.json",
                         "wexlo-pending.lock", "Config.JSON",    "wexlo-pending.json.0badf00d.tmp"};
    // Of the reserved names only this one exists beforehand: it covers replacing, the others cover
    // creating.
    writeTestFile(dest_ + "/config.json", "the user's config");
    for (const char* name : own)
        writeTestFile(work_ + "/" + name, "the archive's");
    writeTestFile(work_ + "/plain.txt", "plain");
    // The third rule is the stamp of dest_ itself, which makes dest_ the working directory.
    // Overwrite is on, to show that it does not lift the protection.
    MoveRules rules{true, std::nullopt, stampPath(dest_).value};
    EXPECT_EQ(moveEntriesInto(realDisk(), openTestDir(work_), openTestDir(dest_), rules).err,
              std::nullopt);
    EXPECT_EQ(support::filesUnder(dest_),
              (std::map<std::string, std::string>{{"config.json", "the user's config"},
                                                  {"plain.txt", "plain"}}));
    makeTestDirs(dest_ + "/sub");
    // The move above left config.json.md in the work folder, so it can be moved now. The stamp of
    // sub is not the one in the rules, so the name is an ordinary one there, although sub lies
    // inside the working directory.
    EXPECT_TRUE(moveInto(realDisk(), openTestDir(work_), "config.json.md",
                         openTestDir(dest_ + "/sub"), "config.json.md", rules)
                    .placed);
}

}  // namespace
}  // namespace wexlo
