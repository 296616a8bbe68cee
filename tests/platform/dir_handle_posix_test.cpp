#include "platform/dir_handle.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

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

// Where a name that is to be entered leads, as "entered" or the kind of
// the refusal, one line per name.
std::string whereNamesLead(const DirHandle& in, const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        const Result<DirHandle> dir = openDirAt(in, name);
        out += name + ": ";
        if (dir.ok()) {
            out += "entered\n";
        } else {
            out += dir.err->kind == ErrorKind::Exists     ? "taken\n"
                   : dir.err->kind == ErrorKind::NotFound ? "missing\n"
                                                          : "refused\n";
        }
    }
    return out;
}

// The same in a child whose kernel seems to have no openat2 (a seccomp
// filter answers it with ENOSYS), so that one O_NOFOLLOW step and a look at
// the device stand in for it.
std::string whereNamesLeadWithoutOpenat2(const DirHandle& in,
                                         const std::vector<std::string>& names) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
        std::string text = "no seccomp";
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) {
            text = whereNamesLead(in, names);
        }
        const ssize_t written = ::write(out[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// What may be under a name that is to be entered: only a real folder on the
// same file system is; the rest is a taken name, never followed, with
// openat2 and without.
TEST(DirHandle, OnlyARealFolderOfTheSameFileSystemIsEntered) {
    TempDir tmp;
    makeTestDirs(tmp / "outside");
    makeTestDirs(tmp / "in/folder");
    writeTestFile(tmp / "in/file", "f");
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "in/link").c_str()), 0);
    makeTestDirs(tmp / "in/mounted");
    support::ScopedMount mount(tmp / "in/mounted", "tmpfs", "size=1m");
    const DirHandle in = openTestDir(tmp / "in");
    std::vector<std::string> names = {"folder", "file", "link", "missing", "..", "folder/.."};
    std::string want =
        "folder: entered\nfile: taken\nlink: taken\nmissing: missing\n..: refused\n"
        "folder/..: refused\n";
    if (mount.failure().empty()) {
        names.push_back("mounted");
        want += "mounted: taken\n";
    }
    EXPECT_EQ(whereNamesLead(in, names), want);
    EXPECT_EQ(whereNamesLeadWithoutOpenat2(in, names), want);
    EXPECT_FALSE(openDir(tmp / "in/link").ok());
    EXPECT_EQ(createDirAt(in, "folder").err->kind, ErrorKind::Exists);
}

// The way down from a held folder: a link anywhere on it is a taken name,
// a file system mounted on it is entered, and nothing outside is reached.
TEST(DirHandle, AFolderBelowIsReachedThroughNoLink) {
    TempDir tmp;
    makeTestDirs(tmp / "outside/deeper");
    makeTestDirs(tmp / "root/a/b");
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "root/link").c_str()), 0);
    makeTestDirs(tmp / "root/mounted");
    support::ScopedMount mount(tmp / "root/mounted", "tmpfs", "size=1m");
    if (mount.failure().empty()) makeTestDirs(tmp / "root/mounted/inside");
    const DirHandle root = openTestDir(tmp / "root");
    const struct {
        std::string path;
        std::optional<ErrorKind> refused;
    } cases[] = {
        {tmp / "root", std::nullopt},
        {tmp / "root/a/b", std::nullopt},
        {tmp / "root/link/deeper", ErrorKind::Exists},
        {tmp / "root/link", ErrorKind::Exists},
        {tmp / "root/a/missing", ErrorKind::NotFound},
        {tmp / "outside", ErrorKind::Refused},
        {tmp / "rootless", ErrorKind::Refused},
        {tmp / "root/a/../../outside", ErrorKind::Refused},
        {tmp / "root/mounted/inside", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.path.find("mounted") != std::string::npos && !mount.failure().empty()) continue;
        const Result<DirHandle> dir = openDirBelow(root, c.path);
        ASSERT_EQ(dir.ok(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(dir.err->kind, *c.refused);
        } else {
            EXPECT_EQ(dir.value.path(), c.path);
        }
    }
    // Swapped for a link once held: the way down no longer leads there.
    ASSERT_EQ(::rename((tmp / "root/a").c_str(), (tmp / "root/away").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "root/a").c_str()), 0);
    EXPECT_EQ(openDirBelow(root, tmp / "root/a/deeper").err->kind, ErrorKind::Exists);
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

// Wexlo's own files are replaced and removed through the held folder: one
// renamed away and a link put under its name still gets them, and nothing
// lies where the link leads.
TEST(DirHandle, AFileIsReplacedAndRemovedInTheHeldFolderWhereverItWent) {
    TempDir tmp;
    makeTestDirs(tmp / "own");
    makeTestDirs(tmp / "elsewhere");
    const DirHandle own = openTestDir(tmp / "own");
    ASSERT_EQ(replaceFileAt(own, "r.json", "one", false), std::nullopt);
    ASSERT_EQ(replaceFileAt(own, "r.json", "two", true), std::nullopt);
    EXPECT_EQ(readTestFile(tmp / "own/r.json"), "two");

    ASSERT_EQ(::rename((tmp / "own").c_str(), (tmp / "away").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "own").c_str()), 0);
    ASSERT_EQ(replaceFileAt(own, "r.json", "three", false), std::nullopt);
    EXPECT_EQ(readTestFile(tmp / "away/r.json"), "three");
    EXPECT_FALSE(pathExists(tmp / "elsewhere/r.json"));

    // A folder under the name is never replaced, and no fresh file stays;
    // the messages name the folder by the path it was opened by.
    makeTestDirs(tmp / "away/d.json");
    const Status refused = replaceFileAt(own, "d.json", "x", false);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->message.starts_with("rename " + tmp / "own/d.json.")) << refused->message;
    std::vector<DirEntry> entries;
    ASSERT_EQ(readDirAt(own, entries), std::nullopt);
    EXPECT_EQ(entries.size(), 2u);

    EXPECT_EQ(removeFileAt(own, "r.json"), std::nullopt);
    EXPECT_FALSE(pathExists(tmp / "away/r.json"));
    EXPECT_EQ(removeFileAt(own, "r.json"), std::nullopt);
    EXPECT_TRUE(removeFileAt(own, "d.json"));
}

}  // namespace
}  // namespace wexlo
