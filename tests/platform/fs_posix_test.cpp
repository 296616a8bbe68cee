/*
 * Exercises the file layer against a real POSIX file system, with each test building its own tree
 * in a TempDir. Calls that return a Status report success as std::nullopt and failure as an error
 * with a kind and a message; a Result pairs such an error with a value. Much of the suite guards
 * one rule: removing, replacing, creating and locking act on a symbolic link itself or refuse it,
 * so that its target stays untouched.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/mount.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::makeTestDirs;
using support::pathExists;
using support::TempDir;
using support::writeTestFile;

// A failed ASSERT_EQ leaves this helper but not the calling test, which records the failure and
// goes on. The target is stored as written and need not exist.
void makeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// Every case has a folder "outside" with a file in it that must survive.
TEST(RemoveAll, NeverFollowsLinks) {
    struct Case {
        const char* name;
        const char* remove;  // relative to the temporary directory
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
        TempDir tmp;
        makeTestDirs(tmp / "outside/sub");
        writeTestFile(tmp / "outside/keep.txt", "keep");
        // With a trailing slash the system resolves this link to outside, so a plain recursive
        // removal of "link/" would reach keep.txt.
        makeLink(tmp / "outside", tmp / "link");
        makeTestDirs(tmp / "tree/a/b");
        writeTestFile(tmp / "tree/a/b/f.txt", "x");
        makeLink(tmp / "outside", tmp / "tree/a/escape");
        // Relative to the folder that holds the link: two steps up from tree/a is tmp, so this
        // names outside/keep.txt.
        makeLink("../../outside/keep.txt", tmp / "tree/a/file-link");

        EXPECT_EQ(removeAll(tmp / c.remove), std::nullopt);
        EXPECT_FALSE(pathExists(tmp / c.gone));
        EXPECT_TRUE(pathExists(tmp / "outside/keep.txt"));
        EXPECT_TRUE(pathExists(tmp / "outside/sub"));
    }
}

// The wanted state, nothing at the path, already holds, even where the parent is missing as well.
TEST(RemoveAll, MissingPathIsNoError) {
    TempDir tmp;
    EXPECT_EQ(removeAll(tmp / "missing"), std::nullopt);
    EXPECT_EQ(removeAll(tmp / "missing/deeper"), std::nullopt);
}

// "d/." names d itself, but rmdir(2) refuses a path ending in a dot, so the call has to report an
// error and leave d in place.
TEST(RemoveAll, RefusesDotElements) {
    TempDir tmp;
    makeTestDirs(tmp / "d");
    EXPECT_TRUE(removeAll(tmp / "d/.").has_value());
    EXPECT_TRUE(pathExists(tmp / "d"));
}

// isDir describes the entry itself: a link to a folder is listed as not a folder, so code that
// descends on isDir does not leave the tree through a link.
TEST(ReadDir, TypesComeFromTheListing) {
    TempDir tmp;
    makeTestDirs(tmp / "dir");
    writeTestFile(tmp / "file", "");
    makeLink(tmp / "dir", tmp / "dirlink");
    makeLink(tmp / "file", tmp / "filelink");
    makeLink(tmp / "missing", tmp / "dangling");

    std::vector<DirEntry> entries;
    ASSERT_EQ(readDir(tmp.path(), entries), std::nullopt);
    // A directory is read in no defined order, so sort before comparing with the fixed list.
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
    // dirlink leads to a real folder, yet listing through it has to fail as well.
    for (const char* name : {"file", "missing", "dirlink"}) {
        std::vector<DirEntry> entries;
        EXPECT_TRUE(readDir(tmp / name, entries).has_value()) << name;
    }
}

TEST(Status, LinksAndMissingPaths) {
    TempDir tmp;
    makeTestDirs(tmp / "dir");
    makeLink(tmp / "dir", tmp / "link");

    // Following ends at the folder, so isLink is false here; lstatPath below gives the opposite
    // pair for the same path.
    const Result<FileInfo> followed = statPath(tmp / "link");
    ASSERT_TRUE(followed.ok());
    EXPECT_TRUE(followed.value.isDir);
    EXPECT_FALSE(followed.value.isLink);

    const Result<FileInfo> itself = lstatPath(tmp / "link");
    ASSERT_TRUE(itself.ok());
    EXPECT_FALSE(itself.value.isDir);
    EXPECT_TRUE(itself.value.isLink);

    // The second path lacks its parent too; both give the same kind, so callers need not tell them
    // apart.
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
    EXPECT_EQ(makeDirs(tmp / "a/b"), std::nullopt);

    writeTestFile(tmp / "file", "");
    EXPECT_TRUE(makeDirs(tmp / "file").has_value());
    EXPECT_TRUE(makeDirs(tmp / "file/sub").has_value());
}

// Longer than one read of the layer, and no byte equals its neighbour.
std::string countingBytes(size_t n) {
    std::string out;
    // The letters repeat after 26 bytes, so a later chunk taken from the wrong offset shows: after
    // 65,536 bytes the next letter is 'q' (65,536 % 26 = 16), not 'a'.
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>('a' + i % 26);
    return out;
}

TEST(ReadFileHead, AtMostTheFirstBytes) {
    const std::string big = countingBytes(100'000);
    struct Case {
        const char* name;
        size_t size;
        // The expected length is the smaller of size and maxBytes: 3 with 512 gives 3, 100,000
        // with 70,000 gives 70,000, and a limit of 0 succeeds with an empty head.
        size_t maxBytes;
    };
    const Case cases[] = {
        {"empty file", 0, 512},
        {"shorter than the limit", 3, 512},
        {"exactly the limit", 512, 512},
        {"longer than the limit", 100'000, 512},
        {"beyond one read", 100'000, 70'000},
        {"limit zero", 100, 0},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        writeTestFile(tmp / "file", big.substr(0, c.size));
        const Result<std::string> head = readFileHead(tmp / "file", c.maxBytes);
        ASSERT_TRUE(head.ok()) << c.name << ": " << head.err->message;
        EXPECT_EQ(head.value, big.substr(0, std::min(c.size, c.maxBytes))) << c.name;
    }
}

TEST(ReadFileHead, MissingFoldersAndPipes) {
    TempDir tmp;
    const Result<std::string> missing = readFileHead(tmp / "missing", 512);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.err->kind, ErrorKind::NotFound);
    EXPECT_FALSE(readFileHead(tmp.path(), 512).ok());
    // A pipe without writer reads as empty instead of blocking the caller.
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer; there is none here, so a plain
    // blocking open would hang the test.
    const Result<std::string> pipe = readFileHead(tmp / "pipe", 512);
    ASSERT_TRUE(pipe.ok()) << pipe.err->message;
    EXPECT_EQ(pipe.value, "");
}

TEST(ReplaceFile, ReplacesWholeAndNeverWritesThroughALink) {
    TempDir tmp;
    const std::string file = tmp / "record.json";
    EXPECT_EQ(replaceFile(file, "first"), std::nullopt);
    EXPECT_EQ(replaceFile(file, "second"), std::nullopt);
    EXPECT_EQ(support::readTestFile(file), "second");
    EXPECT_EQ(replaceFile(file, "flushed", true), std::nullopt);
    EXPECT_EQ(support::readTestFile(file), "flushed");
    std::vector<DirEntry> entries;
    ASSERT_EQ(readDir(tmp.path(), entries), std::nullopt);
    // Counted before user.txt is added below: record.json alone may remain after the three calls.
    EXPECT_EQ(entries.size(), 1u) << "no temporary file is left";

    // A link put under the record's name is replaced, its target untouched.
    writeTestFile(tmp / "user.txt", "mine");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::symlink("user.txt", file.c_str()), 0);
    EXPECT_EQ(replaceFile(file, "third"), std::nullopt);
    EXPECT_EQ(support::readTestFile(tmp / "user.txt"), "mine");
    // lstatPath looks at the name itself; statPath would report isLink as false even if the link
    // were still there.
    EXPECT_FALSE(lstatPath(file).value.isLink);
    EXPECT_EQ(support::readTestFile(file), "third");

    // A folder in its place is never replaced.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    makeTestDirs(file);
    EXPECT_TRUE(replaceFile(file, "fourth").has_value());
    EXPECT_TRUE(statPath(file).value.isDir);
}

TEST(WriteNewFile, TakesOnlyAFreeName) {
    TempDir tmp;
    EXPECT_EQ(writeNewFile(tmp / "a", "x"), std::nullopt);
    const Status taken = writeNewFile(tmp / "a", "y");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->kind, ErrorKind::Exists);
    EXPECT_EQ(support::readTestFile(tmp / "a"), "x");
    writeTestFile(tmp / "user.txt", "mine");
    ASSERT_EQ(::symlink("user.txt", (tmp / "link").c_str()), 0);
    // The link occupies the name, so the name counts as taken; writing through it would have
    // overwritten user.txt.
    EXPECT_TRUE(writeNewFile(tmp / "link", "y").has_value());
    EXPECT_EQ(support::readTestFile(tmp / "user.txt"), "mine");
}

TEST(RenameReplace, AFileReplacesAFileNeverAFolder) {
    TempDir tmp;
    writeTestFile(tmp / "new", "new");
    writeTestFile(tmp / "old", "old");
    EXPECT_EQ(renameReplace(tmp / "new", tmp / "old"), std::nullopt);
    EXPECT_EQ(support::readTestFile(tmp / "old"), "new");
    EXPECT_FALSE(pathExists(tmp / "new"));

    writeTestFile(tmp / "new", "new");
    makeTestDirs(tmp / "empty");
    // rename(2) refuses to put a file over a folder, even an empty one. Afterwards both must still
    // be there, so that the new content is not lost.
    EXPECT_TRUE(renameReplace(tmp / "new", tmp / "empty").has_value());
    EXPECT_TRUE(statPath(tmp / "empty").value.isDir);
    EXPECT_TRUE(pathExists(tmp / "new"));
}

TEST(LockForProcess, ASecondHolderIsTurnedAway) {
    TempDir tmp;
    const std::string lock = tmp / "x.lock";
    // The lock stays held after the call returns, with no handle given back; the second call below
    // relies on that.
    EXPECT_EQ(lockForProcess(lock), std::nullopt);
    // flock belongs to the open file, so a second open in this process is
    // refused like another process would be.
    const Status second = lockForProcess(lock);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, ErrorKind::Busy);
    // Never through a link.
    ASSERT_EQ(::symlink("x.lock", (tmp / "y.lock").c_str()), 0);
    // Were the link followed, it would reach x.lock, held above, and give Busy. Another kind shows
    // that the link itself was refused.
    const Status linked = lockForProcess(tmp / "y.lock");
    ASSERT_TRUE(linked);
    EXPECT_NE(linked->kind, ErrorKind::Busy);
}

TEST(RemoveFile, MissingIsNoFailure) {
    TempDir tmp;
    writeTestFile(tmp / "a", "x");
    EXPECT_EQ(removeFile(tmp / "a"), std::nullopt);
    EXPECT_FALSE(pathExists(tmp / "a"));
    EXPECT_EQ(removeFile(tmp / "a"), std::nullopt);
    EXPECT_EQ(removeFileDurably(tmp / "a"), std::nullopt);
}

TEST(FlushFileSystem, FoldersFilesAndMissingPaths) {
    TempDir tmp;
    writeTestFile(tmp / "a.txt", "x");
    EXPECT_FALSE(flushFileSystem(tmp.path()));
    EXPECT_FALSE(flushFileSystem(tmp / "a.txt"));
    const Status missing = flushFileSystem(tmp / "gone");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, ErrorKind::NotFound);
}

TEST(DiskSpace, ATmpfsOfKnownSize) {
    constexpr uint64_t kMiB = 1 << 20;
    TempDir tmp;
    makeTestDirs(tmp / "disk");
    // Declared after tmp, so it is destroyed first, while the folder it is mounted on still
    // exists.
    support::ScopedMount disk(tmp / "disk", "tmpfs", support::tmpfsSize(4 * kMiB));
    if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();

    Result<DiskSpace> space = diskSpace(tmp / "disk");
    ASSERT_TRUE(space.ok()) << space.err->message;
    EXPECT_EQ(space.value.totalBytes, 4 * kMiB);
    EXPECT_EQ(space.value.availableBytes, 4 * kMiB);

    // A file's path gives its file system's figures too.
    writeTestFile(tmp / "disk/data.bin", support::randomBytes(kMiB, 1));
    space = diskSpace(tmp / "disk/data.bin");
    ASSERT_TRUE(space.ok()) << space.err->message;
    EXPECT_EQ(space.value.totalBytes, 4 * kMiB);
    // 4 MiB less the 1 MiB file leaves 3 MiB.
    EXPECT_EQ(space.value.availableBytes, 3 * kMiB);

    // Remounting changes the size but keeps the content, so 8 MiB less the same 1 MiB file gives 7
    // MiB.
    ASSERT_TRUE(disk.remount(support::tmpfsSize(8 * kMiB)));
    space = diskSpace(tmp / "disk");
    ASSERT_TRUE(space.ok()) << space.err->message;
    EXPECT_EQ(space.value.totalBytes, 8 * kMiB);
    EXPECT_EQ(space.value.availableBytes, 7 * kMiB);
}

TEST(DiskSpace, AFileSystemWithoutSizeSaysSo) {
    TempDir tmp;
    makeTestDirs(tmp / "disk");
    support::ScopedMount disk(tmp / "disk", "ramfs", "");
    if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
    const Result<DiskSpace> space = diskSpace(tmp / "disk");
    ASSERT_TRUE(space.ok()) << space.err->message;
    // ramfs has no size limit and reports zero blocks. A total of 0 thus comes with success, and
    // callers must not take it for a full disk.
    EXPECT_EQ(space.value.totalBytes, 0u);
}

TEST(DiskSpace, MissingPath) {
    TempDir tmp;
    const Result<DiskSpace> space = diskSpace(tmp / "gone");
    ASSERT_FALSE(space.ok());
    EXPECT_EQ(space.err->kind, ErrorKind::NotFound);
}

TEST(PathText, NulIsRefusedBeforeTheSystemCutsThePathShort) {
    // Each call would otherwise act on tmp/a, the text before the NUL.
    TempDir tmp;
    makeTestDirs(tmp / "a");
    writeTestFile(tmp / "a/x.zip", "x");
    // The length 4 is needed: without it the string would end at the NUL and be just "a".
    const std::string nul = tmp / std::string("a\0zz", 4);
    std::vector<DirEntry> entries;
    const Status errors[] = {
        statPath(nul).err,        lstatPath(nul).err,     readFile(nul).err,
        readFileHead(nul, 8).err, stampPath(nul).err,     renameReplace(nul, nul + "x"),
        removeFileDurably(nul),   writeFile(nul, "data"), makeDirs(nul + "/sub"),
        removeAll(nul),           readDir(nul, entries),  flushFileSystem(nul),
        diskSpace(nul).err,
    };
    for (const Status& err : errors) {
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind, ErrorKind::Refused);
        // The path quoted, so that the NUL is visible in the log.
        EXPECT_NE(err->message.find("\\x00zz"), std::string::npos) << err->message;
        // The Chinese text says that the path contains a NUL character (U+0000).
        EXPECT_TRUE(err->message.ends_with("\": 路径中含有空字符（U+0000）")) << err->message;
    }
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(pathExists(tmp / "a/x.zip"));
    EXPECT_FALSE(pathExists(tmp / "a/sub"));
}

}  // namespace
}  // namespace wexlo
