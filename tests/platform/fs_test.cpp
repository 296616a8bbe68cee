/*
 * Checks the basic calls of the file layer on trees built in a temporary directory: removing,
 * listing, querying and creating folders. makeLink puts symbolic links into those trees, because
 * the calls treat them differently: statPath looks through a link, while removeAll, readDir and
 * lstatPath do not. Success of a Status call shows as std::nullopt, failure as an error.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace wexlo {
namespace {

using testing::makeTestDirs;
using testing::pathExists;
using testing::TempDir;
using testing::writeTestFile;

// Must return void, since ASSERT_EQ leaves the function with a plain return on failure.
void makeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// Every case has a folder "outside" with a file in it that must survive.
TEST(RemoveAll, NeverFollowsLinks) {
    struct Case {
        const char* name;
        const char* remove;  // relative to the temporary directory
        // For "link/" this is "link", the name of the link itself; a trailing slash would make the
        // system look through it.
        const char* gone;    // must no longer exist afterwards
    };
    const Case cases[] = {
        {"link to a directory", "link", "link"},
        {"link written with a trailing slash", "link/", "link"},
        {"tree holding a link", "tree", "tree"},
        {"tree written with a trailing slash", "tree/", "tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each row, since the row before has removed part of its own.
        TempDir tmp;
        makeTestDirs(tmp / "outside/sub");
        writeTestFile(tmp / "outside/keep.txt", "keep");
        makeLink(tmp / "outside", tmp / "link");
        makeTestDirs(tmp / "tree/a/b");
        writeTestFile(tmp / "tree/a/b/f.txt", "x");
        makeLink(tmp / "outside", tmp / "tree/a/escape");
        makeLink("../../outside/keep.txt", tmp / "tree/a/file-link");

        // The links inside tree have to be unlinked, not entered: escape leads back to outside,
        // and descending into it would delete keep.txt and sub.
        EXPECT_EQ(removeAll(tmp / c.remove), std::nullopt);
        EXPECT_FALSE(pathExists(tmp / c.gone));
        EXPECT_TRUE(pathExists(tmp / "outside/keep.txt"));
        EXPECT_TRUE(pathExists(tmp / "outside/sub"));
    }
}

TEST(RemoveAll, MissingPathIsNoError) {
    TempDir tmp;
    EXPECT_EQ(removeAll(tmp / "missing"), std::nullopt);
    EXPECT_EQ(removeAll(tmp / "missing/deeper"), std::nullopt);
}

TEST(RemoveAll, RefusesDotElements) {
    TempDir tmp;
    makeTestDirs(tmp / "d");
    // The path ends in a dot, which rmdir(2) refuses; d has to stay.
    EXPECT_TRUE(removeAll(tmp / "d/.").has_value());
    EXPECT_TRUE(pathExists(tmp / "d"));
}

TEST(ReadDir, TypesComeFromTheListing) {
    TempDir tmp;
    makeTestDirs(tmp / "dir");
    writeTestFile(tmp / "file", "");
    makeLink(tmp / "dir", tmp / "dirlink");
    makeLink(tmp / "file", tmp / "filelink");
    // Its target does not exist; the listing still has to succeed and include it.
    makeLink(tmp / "missing", tmp / "dangling");

    std::vector<DirEntry> entries;
    ASSERT_EQ(readDir(tmp.path(), entries), std::nullopt);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::vector<std::pair<std::string, bool>> got;
    for (const DirEntry& e : entries)
        got.emplace_back(e.name, e.isDir);
    const std::vector<std::pair<std::string, bool>> want = {
        {"dangling", false}, {"dir", true},       {"dirlink", false},
        {"file", false},     {"filelink", false},
    };
    EXPECT_EQ(got, want);
}

TEST(ReadDir, FailsOnFilesAndMissingPaths) {
    TempDir tmp;
    writeTestFile(tmp / "file", "");
    makeTestDirs(tmp / "dir");
    makeLink(tmp / "dir", tmp / "dirlink");
    // dirlink points to a real folder; statPath would follow it, but readDir must fail on it.
    for (const char* name : {"file", "missing", "dirlink"}) {
        std::vector<DirEntry> entries;
        EXPECT_TRUE(readDir(tmp / name, entries).has_value()) << name;
    }
}

TEST(Status, LinksAndMissingPaths) {
    TempDir tmp;
    makeTestDirs(tmp / "dir");
    makeLink(tmp / "dir", tmp / "link");

    const Result<FileInfo> followed = statPath(tmp / "link");
    ASSERT_TRUE(followed.ok());
    EXPECT_TRUE(followed.value.isDir);
    EXPECT_FALSE(followed.value.isLink);

    const Result<FileInfo> itself = lstatPath(tmp / "link");
    ASSERT_TRUE(itself.ok());
    EXPECT_FALSE(itself.value.isDir);
    EXPECT_TRUE(itself.value.isLink);

    for (const std::string& missing : {tmp / "missing", tmp / "missing/below"}) {
        const Result<FileInfo> info = statPath(missing);
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.err->kind, ErrorKind::NotFound) << missing;
    }
}

TEST(MakeDirs, CreatesParentsAndRefusesFiles) {
    TempDir tmp;
    EXPECT_EQ(makeDirs(tmp / "a/b/c"), std::nullopt);
    EXPECT_TRUE(statPath(tmp / "a/b/c").value.isDir);
    // An existing folder counts as success, so a caller need not check for it first.
    EXPECT_EQ(makeDirs(tmp / "a/b"), std::nullopt);

    writeTestFile(tmp / "file", "");
    EXPECT_TRUE(makeDirs(tmp / "file").has_value());
    // Here the file stands where a parent folder is needed.
    EXPECT_TRUE(makeDirs(tmp / "file/sub").has_value());
}

}  // namespace
}  // namespace wexlo
