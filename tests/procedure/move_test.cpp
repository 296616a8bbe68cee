// The move into place, on the disk in memory.
#include "intake/move.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/memory_disk.h"

namespace wexlo {
namespace {

using support::MemoryDisk;
using Files = std::map<std::string, std::string>;

std::string under(const std::string& dir, std::string_view relative) {
    return MemoryDisk::under(dir, relative);
}

// A finished extraction in "work" and a destination "dest" holding the
// user's things; each case moves one entry of it.
class MoveTest : public ::testing::Test {
  protected:
    // Both folders exist before each case, as open() expects; a case then adds just the entries it
    // is about.
    void SetUp() override {
        disk_.addFolder(work_);
        disk_.addFolder(dest_);
    }

    // The function returns a value, so it can only EXPECT success: gtest's ASSERT macros need a
    // void function. Each call opens the folder anew, and the caller owns the handle.
    DirHandle open(const std::string& path) {
        Result<DirHandle> dir = disk_.openDir(path);
        EXPECT_TRUE(dir.ok()) << path;
        return std::move(dir.value);
    }
    // Tells one file or folder from another with the same name or content. The path must exist,
    // since the stamp is taken without looking at the result's error.
    uint64_t fileId(const std::string& path) { return disk_.lstampPath(path).value.fileId; }
    // The files below the folder and what each holds.
    Files filesUnder(const std::string& dir) const {
        // Keys stay relative to the folder, so a whole tree can be compared with a literal map.
        // Names that end in a slash are folders and are left out, so empty folders do not show in
        // the comparison.
        Files files;
        for (const std::string& path : disk_.tree(dir)) {
            if (!path.ends_with("/")) files[path] = disk_.read(under(dir, path));
        }
        return files;
    }

    // The entry keeps its name on both sides. archive_ is read at the time of the call, so a case
    // that wants an archive protected must set it before it moves anything.
    MoveOutcome move(const std::string& name, bool overwrite = false) {
        return moveInto(disk_, open(work_), name, open(dest_), name,
                        MoveRules{overwrite, archive_, std::nullopt});
    }

    MemoryDisk disk_;
    const std::string work_ = MemoryDisk::at("work");
    const std::string dest_ = MemoryDisk::at("dest");
    std::optional<FileStamp> archive_;
};

TEST_F(MoveTest, AFreeNameIsTakenWholeInOneRename) {
    disk_.addFile(under(work_, "d/sub/x.txt"), "x");
    disk_.addFile(under(work_, "f.txt"), "f");
    // Taken before the move, because afterwards the name is gone from the work folder. The same id
    // at the destination shows that the folder itself was renamed, not rebuilt and filled with
    // copies.
    const uint64_t folder = fileId(under(work_, "d"));
    for (const char* name : {"d", "f.txt"}) {
        const MoveOutcome moved = move(name);
        EXPECT_TRUE(moved.placed) << name;
        EXPECT_EQ(moved.err, std::nullopt) << name;
        EXPECT_FALSE(disk_.exists(under(work_, name))) << name;
    }
    EXPECT_EQ(fileId(under(dest_, "d")), folder);
    EXPECT_EQ(disk_.read(under(dest_, "d/sub/x.txt")), "x");
    EXPECT_EQ(disk_.read(under(dest_, "f.txt")), "f");
}

TEST_F(MoveTest, ARealFolderIsMergedAndTakenNamesKeepWhatTheyHold) {
    disk_.addFolder(under(work_, "d/sub"));
    disk_.addFile(under(work_, "d/new.txt"), "new");
    disk_.addFile(under(work_, "d/mine.txt"), "the archive's");
    disk_.addFile(under(work_, "d/sub/y.txt"), "y");
    // With d/sub on both sides the merge has to go down two levels: y.txt arrives only if the
    // inner folder is merged as well.
    disk_.addFolder(under(dest_, "d/sub"));
    disk_.addFile(under(dest_, "d/mine.txt"), "the user's");
    const uint64_t userFolder = fileId(under(dest_, "d"));

    const MoveOutcome moved = move("d");
    // placed speaks for the folder as a whole: it is true although mine.txt was kept out.
    EXPECT_TRUE(moved.placed);
    EXPECT_EQ(moved.err, std::nullopt);
    // The user's folder must keep its identity: entries are moved into it, and it is not exchanged
    // for the archive's folder.
    EXPECT_EQ(fileId(under(dest_, "d")), userFolder);
    EXPECT_EQ(disk_.read(under(dest_, "d/new.txt")), "new");
    EXPECT_EQ(disk_.read(under(dest_, "d/sub/y.txt")), "y");
    EXPECT_EQ(disk_.read(under(dest_, "d/mine.txt")), "the user's");
    // What stayed out stays in the work folder, for its owner to remove.
    EXPECT_EQ(disk_.read(under(work_, "d/mine.txt")), "the archive's");
}

// What is in the way of an entry, and whether overwrite replaces it.
TEST_F(MoveTest, WhatOverwriteMayReplace) {
    const std::string elsewhere = MemoryDisk::at("elsewhere");
    const std::string archive = MemoryDisk::at("archive.zip");
    disk_.addFile(elsewhere + ".txt", "elsewhere");
    disk_.addFolder(elsewhere);
    disk_.addFile(archive, "archive bytes");
    // The rules know the archive by its stamp and not by its path. That is what lets the hard link
    // below, the same file under another name, be recognised and spared.
    archive_ = disk_.stampPath(archive).value;
    // inTheWay receives the destination path and puts the obstacle there. replaced is the expected
    // value of placed, and also says whether the entry has left the work folder.
    struct Case {
        const char* name;
        bool entryIsFolder;
        std::function<void(const std::string&)> inTheWay;
        bool overwrite;
        bool replaced;
    };
    MemoryDisk& disk = disk_;
    const auto file = [&](const std::string& p) { disk.addFile(p, "the user's"); };
    const auto folder = [&](const std::string& p) { disk.addFolder(p); };
    const auto linkToFile = [&](const std::string& p) { disk.addLink(p, elsewhere + ".txt"); };
    const auto linkToFolder = [&](const std::string& p) { disk.addLink(p, elsewhere); };
    const auto theArchive = [&](const std::string& p) { disk.addHardLink(p, archive); };
    // Of the seven cases one ends in a replacement: a plain file over a plain file with overwrite
    // set. Folders, links and the archive itself stay where they are even when overwrite is true.
    const Case cases[] = {
        {"file over file, no overwrite", false, file, false, false},
        {"file over file, overwrite", false, file, true, true},
        {"file over folder", false, folder, true, false},
        {"file over link to a file", false, linkToFile, true, false},
        {"file over the archive itself", false, theArchive, true, false},
        {"folder over file", true, file, true, false},
        {"folder over link to a folder", true, linkToFolder, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case works on a name of its own, e0 to e6, so that what a refused case leaves in
        // both folders cannot get in the way of the next.
        const std::string name = "e" + std::to_string(n++);
        if (c.entryIsFolder) {
            // The folder is given a file so that entering the linked folder would leave a trace:
            // inside.txt would turn up in elsewhere, which is checked after the loop.
            disk_.addFile(under(work_, name + "/inside.txt"), "archive");
        } else {
            disk_.addFile(under(work_, name), "archive");
        }
        c.inTheWay(under(dest_, name));
        const uint64_t before = fileId(under(dest_, name));

        const MoveOutcome moved = move(name, c.overwrite);
        // A refusal is not an error. err stays empty in all the cases, and only placed tells the
        // two results apart.
        EXPECT_EQ(moved.err, std::nullopt);
        EXPECT_EQ(moved.placed, c.replaced);
        EXPECT_EQ(disk_.exists(under(work_, name)), !c.replaced);
        if (c.replaced) {
            EXPECT_EQ(disk_.read(under(dest_, name)), "archive");
        } else {
            EXPECT_EQ(fileId(under(dest_, name)), before);
        }
    }
    // Writing through a link or a hard link would leave the id at the destination unchanged, so
    // the targets themselves are checked too.
    EXPECT_EQ(disk_.read(elsewhere + ".txt"), "elsewhere");
    EXPECT_FALSE(disk_.exists(under(elsewhere, "inside.txt")));
    EXPECT_EQ(disk_.read(archive), "archive bytes");
}

TEST_F(MoveTest, EntriesOfAFolderGoIntoAnother) {
    disk_.addFile(under(work_, "a.txt"), "a");
    disk_.addFolder(under(work_, "d"));
    disk_.addFile(under(dest_, "a.txt"), "the user's");
    const MoveOutcome moved = moveEntriesInto(disk_, open(work_), open(dest_), MoveRules{});
    // As with a merged folder, a taken name does not make the whole move count as not placed:
    // a.txt stays in the work folder while d goes in.
    EXPECT_TRUE(moved.placed);
    EXPECT_EQ(moved.err, std::nullopt);
    EXPECT_EQ(disk_.read(under(dest_, "a.txt")), "the user's");
    EXPECT_TRUE(disk_.exists(under(dest_, "d")));
    EXPECT_TRUE(disk_.exists(under(work_, "a.txt")));
}

TEST_F(MoveTest, AFailedMoveIsReportedAndTheRestStillMoves) {
    disk_.addFile(under(work_, "d/x.txt"), "x");
    disk_.addFile(under(work_, "e.txt"), "e");
    // A name the move cannot write into.
    disk_.addFile(under(dest_, "d"), "a file now");
    const MoveOutcome moved = moveEntriesInto(disk_, open(work_), open(dest_), MoveRules{});
    // A folder that meets a file is blocked, which is no error, and e.txt, later in the order of
    // names, is still moved.
    EXPECT_EQ(moved.err, std::nullopt);
    EXPECT_EQ(disk_.read(under(dest_, "d")), "a file now");
    EXPECT_EQ(disk_.read(under(dest_, "e.txt")), "e");
    // An entry that is not in the source folder does give an error, unlike a taken name.
    const MoveOutcome missing =
        moveInto(disk_, open(work_), "gone", open(dest_), "gone", MoveRules{});
    EXPECT_FALSE(missing.placed);
    ASSERT_TRUE(missing.err);
    EXPECT_EQ(missing.err->kind, ErrorKind::NotFound);
}

TEST_F(MoveTest, ARenameThatFailsIsReportedAndTheRestStillMoves) {
    // A failure of the system's, which no check beforehand could see.
    disk_.addFile(under(work_, "a.txt"), "a");
    disk_.addFile(under(work_, "b.txt"), "b");
    // The fault is tied to the source path of a.txt, so the rename of b.txt, which comes after it,
    // goes through.
    disk_.failCall({"renameNoReplaceAt", under(work_, "a.txt")});
    const MoveOutcome moved = moveEntriesInto(disk_, open(work_), open(dest_), MoveRules{});
    ASSERT_TRUE(moved.err);
    EXPECT_NE(moved.err->message.find("injected fault"), std::string::npos) << moved.err->message;
    EXPECT_EQ(disk_.read(under(dest_, "b.txt")), "b");
    EXPECT_EQ(disk_.read(under(work_, "a.txt")), "a");
}

// However the file system lists a folder, its entries go in in the order of
// their names: the failure reported and the blocked folder the log names
// (the first) are the same on every disk.
TEST_F(MoveTest, EntriesGoInInTheOrderOfTheirNames) {
    std::vector<std::string> blocked;
    for (const char* name : {"m1", "m2", "m3", "m4", "m5", "m6"}) {
        disk_.addFile(under(work_, std::string(name) + "/x.txt"), "x");
        // A file where a folder should go makes m1 to m6 blocked folders, while the f files below
        // fail in their rename. The two kinds are reported apart, in blocked and in err.
        disk_.addFile(under(dest_, name), "in the way");
        blocked.push_back(under(dest_, name));
    }
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt"}) {
        disk_.addFile(under(work_, name), name);
        // Each fault carries the name of its file, so the message shows which of the three
        // failures was kept.
        disk_.failCall({"renameNoReplaceAt", under(work_, name)}, ErrorKind::Other,
                       std::string("fault of ") + name);
    }
    const MoveOutcome moved = moveEntriesInto(disk_, open(work_), open(dest_), MoveRules{});
    ASSERT_TRUE(moved.err);
    // Three renames fail and one error is returned, that of the first name. The f names also sort
    // before the m names, so the folders are reached only if the move goes on after the failures.
    EXPECT_NE(moved.err->message.find("fault of f1.txt"), std::string::npos) << moved.err->message;
    std::vector<std::string> named;
    for (const BlockedFolder& folder : moved.blocked)
        named.push_back(folder.path);
    EXPECT_EQ(named, blocked);
}

// Folders swapped for links once the move holds them: the held ones are
// moved into and from, the links never followed.
TEST_F(MoveTest, AFolderSwappedForALinkOnceHeldIsNeverFollowed) {
    const std::string outside = MemoryDisk::at("outside");
    disk_.addFile(under(work_, "d/x.txt"), "x");
    disk_.addFolder(under(dest_, "d"));
    disk_.addFolder(outside);
    // Both handles must be opened before the loop swaps the names; opened later, they would be
    // asked for links.
    const DirHandle dest = open(under(dest_, "d"));
    const DirHandle work = open(under(work_, "d"));
    for (const std::string& path : {under(dest_, "d"), under(work_, "d")}) {
        disk_.rename(path, path + "-away");
        disk_.addLink(path, outside);
    }
    const MoveOutcome moved = moveEntriesInto(disk_, work, dest, MoveRules{});
    EXPECT_EQ(moved.err, std::nullopt);
    // The file lands in d-away, the new name of the folder that was held: the handle stays with
    // the folder, not with its path.
    EXPECT_EQ(disk_.read(under(dest_, "d-away/x.txt")), "x");
    EXPECT_EQ(filesUnder(outside), Files{});
    // A link met by name is a taken name, never entered.
    disk_.addFile(under(work_, "e/y.txt"), "y");
    disk_.addLink(under(dest_, "e"), outside);
    EXPECT_FALSE(moveInto(disk_, open(work_), "e", open(dest_), "e", MoveRules{}).placed);
    EXPECT_FALSE(disk_.exists(under(outside, "y.txt")));
}

// In Wexlo's own folder its own files are neither replaced nor made by a
// move, whatever overwrite says; elsewhere the names are plain names.
TEST_F(MoveTest, WexlosOwnFilesAreNeverReplacedNorCreated) {
    // Only config.json exists in the destination. The other names are free there, so they test
    // that such a file is not created, with a different letter case and a longer name among them.
    const char* own[] = {"config.json",        "config.json.md", "wexlo-pending.json",
                         "wexlo-pending.lock", "Config.JSON",    "wexlo-pending.json.0badf00d.tmp"};
    disk_.addFile(under(dest_, "config.json"), "the user's config");
    for (const char* name : own)
        disk_.addFile(under(work_, name), "the archive's");
    disk_.addFile(under(work_, "plain.txt"), "plain");
    // The last rule is the stamp of the destination, which marks it as Wexlo's own folder.
    // Overwrite is on, so config.json is not spared merely for being taken.
    MoveRules rules{true, std::nullopt, disk_.stampPath(dest_).value};
    EXPECT_EQ(moveEntriesInto(disk_, open(work_), open(dest_), rules).err, std::nullopt);
    EXPECT_EQ(filesUnder(dest_),
              (Files{{"config.json", "the user's config"}, {"plain.txt", "plain"}}));
    disk_.addFolder(under(dest_, "sub"));
    // The same rules apply, but sub is not the folder that was stamped, so the name goes in. The
    // entry is still in the work folder because the move above refused it.
    EXPECT_TRUE(moveInto(disk_, open(work_), "config.json.md", open(under(dest_, "sub")),
                         "config.json.md", rules)
                    .placed);
}

}  // namespace
}  // namespace wexlo
