// The memory disk's own behaviour, where a fault in it would let the tests
// of the procedure pass on a disk unlike the real one.
#include "support/memory_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path.h"

namespace wexlo {
namespace {

using support::CallMatch;
using support::MemoryDisk;
using support::NodeKind;
using Names = std::vector<std::string>;

class MemoryDiskTest : public ::testing::Test {
  protected:
    DirHandle open(const std::string& path) {
        Result<DirHandle> dir = disk_.openDir(path);
        EXPECT_TRUE(dir.ok()) << path << ": " << (dir.ok() ? "" : dir.err->message);
        return std::move(dir.value);
    }

    MemoryDisk disk_;
    const std::string in_ = MemoryDisk::at("in");
};

TEST_F(MemoryDiskTest, RenamesThatNeverReplace) {
    disk_.addFile(in_ + "/a/file", "a");
    disk_.addFile(in_ + "/b", "b");
    disk_.addFolder(in_ + "/empty");
    const DirHandle in = open(in_);
    for (const std::string to : {"b", "empty"}) {
        SCOPED_TRACE(to);
        const Status held = disk_.renameNoReplaceAt(in, "a", in, to);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->kind, ErrorKind::Exists);
    }
    EXPECT_EQ(disk_.read(in_ + "/a/file"), "a");
    EXPECT_EQ(disk_.read(in_ + "/b"), "b");
    EXPECT_EQ(disk_.renameNoReplaceAt(in, "a", in, "c"), std::nullopt);
    EXPECT_EQ(disk_.read(in_ + "/c/file"), "a");
    EXPECT_FALSE(disk_.exists(in_ + "/a"));

    // The replacing one: a file over a file, never over a folder, never a folder.
    disk_.addFile(in_ + "/new", "new");
    EXPECT_EQ(disk_.renameReplaceAt(in, "new", in, "b"), std::nullopt);
    EXPECT_EQ(disk_.read(in_ + "/b"), "new");
    EXPECT_TRUE(disk_.renameReplaceAt(in, "b", in, "empty"));
    EXPECT_TRUE(disk_.renameReplaceAt(in, "c", in, "d"));
    EXPECT_EQ(disk_.read(in_ + "/b"), "new");
    EXPECT_EQ(disk_.names(in_), (Names{"b", "c", "empty"}));
}

TEST_F(MemoryDiskTest, AHeldFolderIsTheFolderWhateverTakesItsName) {
    disk_.addFile(in_ + "/work/x", "x");
    const DirHandle in = open(in_);
    Result<DirHandle> work = disk_.openDirAt(in, "work");
    ASSERT_TRUE(work.ok());
    const FileStamp before = disk_.stampDir(work.value).value;
    // Renamed away by another program, another folder and then a link in its place.
    disk_.rename(in_ + "/work", in_ + "/away");
    disk_.addFolder(in_ + "/work");
    EXPECT_FALSE(disk_.holdsAt(in, "work", work.value));
    std::vector<DirEntry> entries;
    ASSERT_EQ(disk_.readDirAt(work.value, entries), std::nullopt);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "x");
    const FileStamp after = disk_.stampDir(work.value).value;
    EXPECT_EQ(after.fileId, before.fileId);
    EXPECT_NE(disk_.lstampPath(in_ + "/work").value.fileId, before.fileId);
    // Its own rename refuses the name that holds another folder now.
    EXPECT_TRUE(disk_.renameHeldDir(work.value, in, "work", in, "done"));
    EXPECT_TRUE(disk_.exists(in_ + "/work"));
    EXPECT_EQ(disk_.renameHeldDir(work.value, in, "away", in, "done"), std::nullopt);
    EXPECT_EQ(work.value.path(), in_ + kPathSeparator + "done");
    EXPECT_TRUE(disk_.holdsAt(in, "done", work.value));
    // Its removal takes its own name only.
    ASSERT_TRUE(disk_.remove(in_ + "/work"));
    disk_.rename(in_ + "/done", in_ + "/moved");
    disk_.addFolder(in_ + "/done");
    disk_.addFile(in_ + "/done/keep", "keep");
    EXPECT_EQ(disk_.removeHeldDir(in, "done", std::move(work.value)), std::nullopt);
    EXPECT_EQ(disk_.read(in_ + "/done/keep"), "keep");
    EXPECT_EQ(disk_.tree(in_ + "/moved"), Names{});
}

// A folder lists its names in an order of its own, the same every time,
// neither sorted nor as they were made, as a real one does: code that takes
// the listing's order for one fails here as on another file system.
TEST_F(MemoryDiskTest, AFolderListsItsNamesInAnOrderOfItsOwn) {
    const Names made = {"h", "g", "f", "e", "d", "c", "b", "a"};
    for (const std::string& name : made)
        disk_.addFile(in_ + "/" + name, name);
    const DirHandle in = open(in_);
    const auto listed = [&] {
        std::vector<DirEntry> entries;
        EXPECT_EQ(disk_.readDirAt(in, entries), std::nullopt);
        Names names;
        for (const DirEntry& entry : entries)
            names.push_back(entry.name);
        return names;
    };
    const Names first = listed();
    Names sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, disk_.names(in_));
    EXPECT_NE(first, sorted);
    EXPECT_NE(first, made);
    EXPECT_EQ(listed(), first);
}

TEST_F(MemoryDiskTest, LinksAndMountPoints) {
    disk_.addFile(MemoryDisk::at("elsewhere/secret"), "s");
    disk_.addLink(in_ + "/link", MemoryDisk::at("elsewhere"));
    disk_.addLink(in_ + "/loop", in_ + "/loop");
    disk_.mount(in_ + "/usb", {100, 1000});
    disk_.addFile(in_ + "/usb/f", "f");
    const DirHandle in = open(in_);
    struct Case {
        const char* name;
        bool openedAt;      // openDirAt
        bool openedAcross;  // openDirAcross
    };
    const Case cases[] = {{"link", false, false}, {"usb", false, true}, {"loop", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<DirHandle> at = disk_.openDirAt(in, c.name);
        EXPECT_EQ(at.ok(), c.openedAt);
        if (!at.ok()) {
            EXPECT_EQ(at.err->kind, ErrorKind::Exists);
        }
        EXPECT_EQ(disk_.openDirAcross(in, c.name).ok(), c.openedAcross);
    }
    ASSERT_FALSE(disk_.openDir(in_ + "/link").ok());
    EXPECT_EQ(disk_.openDir(in_ + "/link").err->kind, ErrorKind::Exists);
    // By path, a link is followed unless asked not to; a loop is no missing file.
    EXPECT_TRUE(disk_.statPath(in_ + "/link").value.isDir);
    EXPECT_TRUE(disk_.lstatPath(in_ + "/link").value.isLink);
    EXPECT_EQ(disk_.readFile(in_ + "/link/secret").value, "s");
    const Result<FileInfo> loop = disk_.statPath(in_ + "/loop");
    ASSERT_FALSE(loop.ok());
    EXPECT_NE(loop.err->kind, ErrorKind::NotFound);
    // Each file system its own space; a removal does not cross into another.
    EXPECT_EQ(disk_.diskSpace(in_ + "/usb/f").value.availableBytes, 100u);
    EXPECT_NE(disk_.diskSpace(in_).value.availableBytes, 100u);
    EXPECT_NE(disk_.stampPath(in_ + "/usb").value.device, disk_.stampPath(in_).value.device);
    disk_.addFolder(in_ + "/tree");
    disk_.rename(in_ + "/usb", in_ + "/tree/usb");
    EXPECT_TRUE(disk_.removeAllAt(in, "tree"));
    EXPECT_EQ(disk_.read(in_ + "/tree/usb/f"), "f");
    EXPECT_EQ(disk_.removeAllAt(in, "link"), std::nullopt);
    EXPECT_EQ(disk_.read(MemoryDisk::at("elsewhere/secret")), "s");
}

TEST_F(MemoryDiskTest, EveryChangeGivesAnotherStamp) {
    const std::string a = in_ + "/a.zip";
    disk_.addFile(a, "one");
    const FileStamp first = disk_.stampPath(a).value;
    disk_.addFile(a, "two");  // the same size, in place
    const FileStamp rewritten = disk_.stampPath(a).value;
    EXPECT_EQ(rewritten.fileId, first.fileId);
    EXPECT_NE(rewritten, first);
    disk_.setModificationTime(a, first.mtimeNs);
    const FileStamp touched = disk_.stampPath(a).value;
    EXPECT_EQ(touched.mtimeNs, first.mtimeNs);
    EXPECT_NE(touched.ctimeNs, rewritten.ctimeNs);
    ASSERT_EQ(disk_.replaceFileAt(open(dirName(a)), baseName(a), "three", false), std::nullopt);
    EXPECT_NE(disk_.stampPath(a).value.fileId, first.fileId);
}

TEST_F(MemoryDiskTest, FaultsAndHooksHitTheCallTheyName) {
    disk_.addFolder(in_ + "/a");
    disk_.addFolder(in_ + "/b");
    const DirHandle in = open(in_);
    disk_.failCall({"openDirAt", std::nullopt, 2}, ErrorKind::Busy);
    disk_.failCall({"lstatAt", in_ + "/b"}, ErrorKind::NotFound);
    int hooked = 0;
    disk_.beforeCall({"createDirAt", in_ + "/c"}, [&] {
        ++hooked;
        disk_.addLink(in_ + "/c", in_ + "/a");
    });
    EXPECT_TRUE(disk_.openDirAt(in, "a").ok());
    const Result<DirHandle> second = disk_.openDirAt(in, "a");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.err->kind, ErrorKind::Busy);
    EXPECT_TRUE(disk_.openDirAt(in, "a").ok());
    EXPECT_TRUE(disk_.lstatAt(in, "a").ok());
    EXPECT_EQ(disk_.lstatAt(in, "b").err->kind, ErrorKind::NotFound);
    // What the hook put there meanwhile is what the call meets.
    const Result<DirHandle> made = disk_.createDirAt(in, "c");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.err->kind, ErrorKind::Exists);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(disk_.calls().back(),
              (support::DiskCall{"createDirAt", in_ + kPathSeparator + "c", ""}));
}

TEST_F(MemoryDiskTest, WhatIsFlushedIsWhatTheHandleHolds) {
    disk_.addFolder(in_);
    const DirHandle in = open(in_);
    Result<DirHandle> out = disk_.createDirAt(in, "out");
    ASSERT_TRUE(out.ok());
    auto writer = disk_.writerFor("", &out.value);
    ASSERT_EQ(disk_.programWriteFile(*writer, in_ + "/out/x", "x", false, std::nullopt),
              std::nullopt);
    EXPECT_EQ(disk_.unflushed(in_ + "/out"), (Names{".", "x"}));
    // Renamed away, an empty folder in its place: the flush follows the handle.
    disk_.rename(in_ + "/out", in_ + "/away");
    disk_.addFolder(in_ + "/out");
    FlushReport report;
    ASSERT_EQ(disk_.flushWritten({}, {&out.value}, &report), std::nullopt);
    EXPECT_EQ(disk_.unflushed(in_ + "/away"), Names{});
    EXPECT_EQ(report.files, 1u);
    ASSERT_EQ(disk_.flushes().size(), 1u);
    EXPECT_EQ(disk_.flushes()[0].held, Names{in_ + kPathSeparator + "out"});
    // A program held to that folder writes nowhere else.
    EXPECT_TRUE(disk_.programWriteFile(*writer, in_ + "/out/y", "y", false, std::nullopt));
    EXPECT_EQ(disk_.refusedWrites(), Names{in_ + "/out/y"});
    EXPECT_EQ(disk_.names(in_ + "/out"), Names{});
    out.value = DirHandle();
    EXPECT_EQ(disk_.openHandles(), 1u);  // `in` alone
}

TEST(MemoryDiskPaths, TheRootIsAbsoluteHere) {
    EXPECT_TRUE(isAbsolutePath(MemoryDisk::root()));
    EXPECT_TRUE(isAbsolutePath(MemoryDisk::at("in/a.zip")));
    MemoryDisk disk;
    disk.addFile(MemoryDisk::at("in/a.zip"), "a");
    EXPECT_EQ(disk.kind(verbatimPath(MemoryDisk::at("in/a.zip"))), NodeKind::File);
    EXPECT_EQ(disk.names(MemoryDisk::root()), Names{"in"});
}

}  // namespace
}  // namespace wexlo
