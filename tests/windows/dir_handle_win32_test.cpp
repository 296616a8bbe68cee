// Folders Wexlo holds on Windows: nobody else may rename or remove them while
// held, and every step below them names one entry relative to the handle.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dir_handle.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/util_win32.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::openTestDir;
using support::pathExists;
using support::readTestFile;
using support::TempDir;
using support::writeTestFile;

std::string at(const TempDir& tmp, const std::string& relative) {
    return cleanPath(tmp / relative);
}

TEST(WinDirHandle, AHeldFolderCannotBeRenamedNorRemovedByOthers) {
    TempDir tmp;
    // A Status holds an error or nothing, so ASSERT_FALSE here means the call succeeded.
    ASSERT_FALSE(makeDirs(at(tmp, "in")));
    const DirHandle in = openTestDir(at(tmp, "in"));
    Result<DirHandle> held = createDirAt(in, "own");
    ASSERT_TRUE(held.ok()) << held.err->message;
    writeTestFile(at(tmp, "in\\own\\a.txt"), "a");
    const std::wstring own = win32::widen(at(tmp, "in\\own"));
    // Both calls go through the system by path, as another program would, while held still keeps
    // the folder open.
    EXPECT_FALSE(MoveFileExW(own.c_str(), win32::widen(at(tmp, "in\\stolen")).c_str(), 0));
    EXPECT_FALSE(RemoveDirectoryW(own.c_str()));
    EXPECT_FALSE(pathExists(at(tmp, "in\\stolen")));

    // Wexlo itself renames and removes it.
    ASSERT_EQ(renameHeldDir(held.value, in, "own", in, "complete"), std::nullopt);
    EXPECT_EQ(readTestFile(at(tmp, "in\\complete\\a.txt")), "a");
    // The folder still contains a.txt, so this removal has to take the contents too. The handle is
    // given up here, and held.value must not be used afterwards.
    EXPECT_EQ(removeHeldDir(in, "complete", std::move(held.value)), std::nullopt);
    EXPECT_FALSE(pathExists(at(tmp, "in\\complete")));
}

TEST(WinDirHandle, NamesRelativeToTheHeldFolder) {
    TempDir tmp;
    ASSERT_FALSE(makeDirs(at(tmp, "in\\folder")));
    writeTestFile(at(tmp, "in\\file.txt"), "mine");
    writeTestFile(at(tmp, "in\\new.txt"), "new");
    // Read-only makes file.txt the harder target for the replacing rename further down.
    ASSERT_TRUE(
        SetFileAttributesW(win32::widen(at(tmp, "in\\file.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
    const DirHandle in = openTestDir(at(tmp, "in"));
    // The name is taken, but by a file, which is reported as Exists rather than NotFound.
    EXPECT_EQ(openDirAt(in, "file.txt").err->kind, ErrorKind::Exists);
    EXPECT_EQ(openDirAt(in, "missing").err->kind, ErrorKind::NotFound);
    EXPECT_EQ(createDirAt(in, "folder").err->kind, ErrorKind::Exists);
    // The parent would lead out of the held folder, so it is not accepted as an entry name.
    EXPECT_FALSE(openDirAt(in, "..").ok());
    // The refused renames come first, since they must leave new.txt in place for the one that
    // succeeds.
    EXPECT_EQ(renameNoReplaceAt(in, "new.txt", in, "file.txt")->kind, ErrorKind::Exists);
    // A file never replaces a folder; it does replace a read-only file.
    EXPECT_TRUE(renameReplaceAt(in, "new.txt", in, "folder"));
    ASSERT_EQ(renameReplaceAt(in, "new.txt", in, "file.txt"), std::nullopt);
    EXPECT_EQ(readTestFile(at(tmp, "in\\file.txt")), "new");
    const Result<FileInfo> folder = lstatAt(in, "folder");
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(folder.value.isDir);
    EXPECT_EQ(removeAllAt(in, "folder"), std::nullopt);
    EXPECT_FALSE(pathExists(at(tmp, "in\\folder")));
}

TEST(WinDirHandle, AFileReplacedAndRemovedInTheHeldFolder) {
    TempDir tmp;
    // d.json is a folder despite its name, ready for the refused replacement below.
    ASSERT_FALSE(makeDirs(at(tmp, "own\\d.json")));
    const DirHandle own = openTestDir(at(tmp, "own"));
    // The first call finds the name free and the second finds a file there; the last argument is
    // tried both ways.
    ASSERT_EQ(replaceFileAt(own, "r.json", "one", false), std::nullopt);
    ASSERT_EQ(replaceFileAt(own, "r.json", "two", true), std::nullopt);
    EXPECT_EQ(readTestFile(at(tmp, "own\\r.json")), "two");
    // A folder under the name is never replaced, and no fresh file stays.
    EXPECT_TRUE(replaceFileAt(own, "d.json", "x", false));
    std::vector<DirEntry> entries;
    ASSERT_EQ(readDirAt(own, entries), std::nullopt);
    // Just r.json and the folder d.json; a leftover from the refused replacement would make it
    // three.
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(removeFileAt(own, "r.json"), std::nullopt);
    EXPECT_FALSE(pathExists(at(tmp, "own\\r.json")));
    // Removing a file that is already gone counts as success.
    EXPECT_EQ(removeFileAt(own, "r.json"), std::nullopt);
}

}  // namespace
}  // namespace wexlo
