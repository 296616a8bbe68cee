#include "platform/dir_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/mount.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::makeTestDirs;
using support::openTestDir;
using support::pathExists;
using support::readTestFile;
using support::TempDir;
using support::writeTestFile;

// What may be under a name that is to be entered: only a real folder on the
// same file system is; the rest is a taken name, never followed.
TEST(DirHandle, OnlyARealFolderOfTheSameFileSystemIsEntered) {
    TempDir tmp;
    makeTestDirs(tmp / "outside");
    makeTestDirs(tmp / "in/folder");
    writeTestFile(tmp / "in/file", "f");
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "in/link").c_str()), 0);
    makeTestDirs(tmp / "in/mounted");
    support::ScopedMount mount(tmp / "in/mounted", "tmpfs", "size=1m");
    const DirHandle in = openTestDir(tmp / "in");
    const struct {
        const char* name;
        std::optional<ErrorKind> refused;
    } cases[] = {
        {"folder", std::nullopt},
        {"file", ErrorKind::Exists},
        {"link", ErrorKind::Exists},
        {"missing", ErrorKind::NotFound},
        {"mounted", mount.failure().empty() ? std::optional(ErrorKind::Exists) : std::nullopt},
        {"..", ErrorKind::Other},
        {"folder/..", ErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<DirHandle> dir = openDirAt(in, c.name);
        if (std::string(c.name) == "mounted" && !mount.failure().empty()) continue;
        ASSERT_EQ(dir.ok(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(dir.err->kind, *c.refused);
        }
    }
    EXPECT_FALSE(openDir(tmp / "in/link").ok());
    EXPECT_EQ(createDirAt(in, "folder").err->kind, ErrorKind::Exists);
}

// The held folder is renamed away and something else put under its name.
TEST(DirHandle, AFolderPutUnderTheHeldOnesNameIsNeverTakenForIt) {
    TempDir tmp;
    makeTestDirs(tmp / "in");
    const DirHandle in = openTestDir(tmp / "in");
    Result<DirHandle> held = createDirAt(in, "own");
    ASSERT_TRUE(held.ok());
    writeTestFile(tmp / "in/own/mine.txt", "Wexlo's");
    ASSERT_EQ(::rename((tmp / "in/own").c_str(), (tmp / "in/away").c_str()), 0);
    makeTestDirs(tmp / "in/own");
    writeTestFile(tmp / "in/own/theirs.txt", "the intruder's");

    EXPECT_FALSE(holdsAt(in, "own", held.value));
    EXPECT_TRUE(renameHeldDir(held.value, in, "own", in, "complete"));
    EXPECT_FALSE(pathExists(tmp / "in/complete"));
    // Its entries go through the handle; the other folder keeps its own.
    EXPECT_EQ(removeHeldDir(in, "own", std::move(held.value)), std::nullopt);
    EXPECT_FALSE(pathExists(tmp / "in/away/mine.txt"));
    EXPECT_EQ(readTestFile(tmp / "in/own/theirs.txt"), "the intruder's");
}

TEST(DirHandle, TheHeldFolderRenamedAndRemovedUnderItsName) {
    TempDir tmp;
    makeTestDirs(tmp / "in");
    const DirHandle in = openTestDir(tmp / "in");
    Result<DirHandle> held = createDirAt(in, "own");
    ASSERT_TRUE(held.ok());
    writeTestFile(tmp / "in/own/a.txt", "a");
    makeTestDirs(tmp / "in/taken");
    EXPECT_EQ(renameHeldDir(held.value, in, "own", in, "taken")->kind, ErrorKind::Exists);
    ASSERT_EQ(renameHeldDir(held.value, in, "own", in, "complete"), std::nullopt);
    EXPECT_EQ(held.value.path(), tmp / "in/complete");
    EXPECT_TRUE(holdsAt(in, "complete", held.value));
    EXPECT_EQ(removeHeldDir(in, "complete", std::move(held.value)), std::nullopt);
    EXPECT_FALSE(pathExists(tmp / "in/complete"));
    EXPECT_TRUE(pathExists(tmp / "in/taken"));
}

}  // namespace
}  // namespace wexlo
