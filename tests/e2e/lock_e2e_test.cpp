// Never two Wexlos in one working directory, and never one without the lock:
// a lock file that cannot be opened stops the start, and a working directory
// where none can be made is locked itself.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;

// Runs the program without root's rights against a lock file it cannot open, then against a
// working directory it cannot write to. Permission bits do not bind root, so both tests start what
// permissionBoundProgram() returns and skip when that is empty. A refused start is read from exit
// code 1 and the last log line. The second test takes write permission off the working directory,
// and TearDown gives it back even after a failed assertion, since entries of a read-only directory
// cannot be removed.
class Lock : public E2E {
  protected:
    void TearDown() override { ::chmod(work.path().c_str(), 0755); }
    std::string lockFile() const { return path("wexlo-pending.lock"); }
};

TEST_F(Lock, ALockFileThatCannotBeOpenedStopsTheStart) {
    const std::string program = permissionBoundProgram();
    if (program.empty()) GTEST_SKIP() << "no setpriv to drop root's rights";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"a link to a file",
         [&] {
             writeTestFile(path("elsewhere"), "");
             // The target exists, so the link itself is what gets refused: ELOOP is what open
             // answers under O_NOFOLLOW when the last component is a link.
             ASSERT_EQ(::symlink("elsewhere", lockFile().c_str()), 0);
         },
         "Too many levels of symbolic links"},
        {"a folder", [&] { makeTestDirs(lockFile()); }, "Is a directory"},
        {"a file we may not write (another user's, or read-only)",
         [&] {
             writeTestFile(lockFile(), "");
             ASSERT_EQ(::chmod(lockFile().c_str(), 0444), 0);
         },
         "Permission denied"},
    };
    // An archive ready to extract, so that the missing output folder below proves the start
    // stopped before the first pass.
    writeTestFile(path("scan/a.zip"), "x");
    writeTestFile(path("config.json"), fake().json());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const RunOutput out = runChild(program, options());
        EXPECT_EQ(out.exitCode, 1) << out.err;
        const std::vector<std::string> log = logMessages(out.err);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "无法打开锁文件 " + lockFile() +
                                  "，无法确认没有另一个 Wexlo 正在使用工作目录: open "
                                  "wexlo-pending.lock: " +
                                  c.cause);
        // Nothing was scanned or extracted.
        EXPECT_EQ(fakeRuns(), std::vector<ArgVector>{{"--help"}});
        EXPECT_FALSE(pathExists(path("scan/a")));
        // Removes a link, a folder or a file alike, and of a link only the link. The next case
        // needs the name free.
        std::filesystem::remove_all(lockFile());
        // Emptied so that the next case again sees exactly one run, the "--help" check.
        writeTestFile(fakeLog(), "");
    }
}

TEST_F(Lock, AWorkingDirectoryWhereNoLockFileCanBeMadeIsLockedItself) {
    const std::string program = permissionBoundProgram();
    if (program.empty()) GTEST_SKIP() << "no setpriv to drop root's rights";
    writeTestFile(path("config.json"), fake().json());
    const RunOptions o = options();
    // Comes after config.json is written, as no file can be created here from now on. Reading and
    // entering still work with 0555.
    ASSERT_EQ(::chmod(work.path().c_str(), 0555), 0);
    Child first(program, o);
    // The start line shows that the first program is past its locking; a second one started
    // earlier could win the lock instead.
    ASSERT_TRUE(first.waitForErr(kStartLine, 60s)) << first.errSoFar();
    const RunOutput second = runChild(program, o);
    EXPECT_EQ(second.exitCode, 1) << second.err;
    const std::vector<std::string> log = logMessages(second.err);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "另一个 Wexlo 正在使用工作目录 " + work.path());
    first.signal(SIGINT);
    last = first.finish();
    EXPECT_EQ(last.exitCode, 0) << last.err;
    EXPECT_FALSE(pathExists(lockFile()));
}

}  // namespace
}  // namespace wexlo::support
