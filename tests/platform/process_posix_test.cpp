#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dir_handle.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ScopedCwd;
using support::ScopedEnv;

using support::makeTestDirs;
using support::readTestFile;
using support::TempDir;
using support::writeTestFile;

// With capture false the script's output is discarded and the value is expected to be empty.
Result<std::string> shell(const std::string& script, bool capture = true) {
    return runProgram("/bin/sh", {"-c", script}, capture);
}

// Points one of our standard descriptors elsewhere until destroyed.
class ScopedFd {
  public:
    // The original is duplicated before dup2 replaces it. If target is closed, dup gives -1 and
    // restore() does nothing. With target equal to replacement, dup2 changes nothing and the
    // object merely saves the descriptor.
    ScopedFd(int target, int replacement) : target_(target), saved_(::dup(target)) {
        ::dup2(replacement, target);
    }
    ~ScopedFd() { restore(); }
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, target_);
        ::close(saved_);
        // Marks the descriptor as given back, so the destructor does nothing after an early
        // restore().
        saved_ = -1;
    }

  private:
    int target_;
    int saved_;
};

TEST(RunProgram, ChildStartsWithDefaultSignalsAndEmptyMask) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigset_t oldMask;
    // A child inherits the signal mask, so without a reset in runProgram these two would show up
    // in its SigBlk.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &oldMask), 0);
    struct sigaction ignore = {};
    // Ignored signals stay ignored across exec, while handlers are reset by it; only SIG_IGN can
    // therefore show whether runProgram restores the defaults.
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldQuit = {};
    ASSERT_EQ(sigaction(SIGQUIT, &ignore, &oldQuit), 0);

    // grep itself, not a shell: a shell may clear its mask on start.
    const Result<std::string> got =
        runProgram("/bin/grep", {"-E", "^(SigBlk|SigIgn)", "/proc/self/status"}, true);
    // Field 5 is the process group. cut reads its own entry, and it shares the group of the shell
    // that started it.
    const Result<std::string> group = shell("cut -d ' ' -f 5 /proc/self/stat");

    // Restored before the checks, because a failing ASSERT leaves the function at once.
    sigaction(SIGQUIT, &oldQuit, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

    EXPECT_FALSE(got.err);
    unsigned long long blocked = ~0ull;
    unsigned long long ignored = ~0ull;
    // A space in the format also matches the tab and the line feed between the two entries. Signal
    // n is bit n - 1 of each mask, so an inherited SIGQUIT (3) would read as 4.
    ASSERT_EQ(std::sscanf(got.value.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
        << got.value;
    EXPECT_EQ(blocked, 0u);
    // glibc's posix_spawn leaves its own two internal signals (32 and 33)
    // ignored in the child; the child's C library takes them over again.
    const unsigned long long glibcInternal = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(ignored & ~glibcInternal, 0u) << got.value;
    // Our own process group, so that a terminal's Ctrl+C reaches 7-Zip too.
    EXPECT_EQ(group.value, std::to_string(::getpgrp()) + "\n");
}

TEST(RunProgram, StandardInputIsEmptyOrAPipeThatHoldsTheInputAndEnds) {
    // Our own standard input holds data, which the child must never see.
    int ours[2];
    ASSERT_EQ(::pipe(ours), 0);
    ASSERT_EQ(::write(ours[1], "ours\n", 5), 5);
    ::close(ours[1]);
    ScopedFd stdinSwap(0, ours[0]);
    ::close(ours[0]);
    const std::string big(300000, 'b');
    const struct {
        const char* name;
        std::string script;
        std::optional<std::string> input;
        std::string output;
    } cases[] = {
        {"no input: empty", "cat; echo end", std::nullopt, "end\n"},
        {"no input: the null device", "stat -L -c %t:%T /dev/stdin", std::nullopt, "1:3\n"},
        {"read to its end", "cat; echo end", "pass word\n", "pass word\nend\n"},
        {"a pipe, not a file", "stat -L -c %F /dev/stdin", "x\n", "fifo\n"},
        // Written before the child starts, so one that never reads cannot
        // make us wait, nor one that ends at once make the write fail.
        {"never read", "exit 0", "x\n", ""},
        {"more than a pipe holds by default", "wc -c", big, "300000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> got = runProgram("/bin/sh", {"-c", c.script}, true, c.input);
        EXPECT_FALSE(got.err) << got.err->message;
        EXPECT_EQ(got.value, c.output);
    }
}

TEST(RunProgram, OutputAndErrorsInWriteOrder) {
    // The order survives only if both streams go into the same pipe. "3" and "4" come from
    // different streams without line feeds, and the bare echo ends their line, giving "34".
    const Result<std::string> got =
        shell("echo 1; echo 2 >&2; printf 3; printf 4 >&2; echo; echo 5 >&2");
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.value, "1\n2\n34\n5\n");
}

// The caller's own work goes on while the program runs, about four times a
// second, restricted or not, its output collected as without it. The
// cadence is the system's real time, so a real program runs for 0.7 s.
TEST(LongRunProgram, WhileWaitingIsCalledWhileTheProgramRuns) {
    const struct {
        bool capture;
        std::optional<ChildRestrictions> restrictions;
    } cases[] = {{true, std::nullopt}, {false, std::nullopt}, {true, ChildRestrictions{}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.capture ? "captured" : "discarded") +
                     (c.restrictions ? ", restricted" : ""));
        int calls = 0;
        const Result<std::string> got =
            runProgram("/bin/sh", {"-c", "printf 1; sleep 0.7; printf 2"}, c.capture, std::nullopt,
                       c.restrictions, [&] { ++calls; });
        EXPECT_FALSE(got.err);
        EXPECT_EQ(got.value, c.capture ? "12" : "");
        EXPECT_GE(calls, 2);
        EXPECT_LE(calls, 4);
    }
}

TEST(RunProgram, OnlyExitStatusZeroSucceeds) {
    struct Case {
        const char* script;
        std::string output;
        std::string error;  // empty: success
    };
    // Output written before a failure is still returned beside the error. $$ is the shell's own
    // process id, so the script kills itself, and "survived" would appear if SIGTERM were ignored
    // or blocked.
    const std::vector<Case> cases = {
        {"echo fine", "fine\n", ""},
        {"echo out; echo bad >&2; exit 3", "out\nbad\n", "程序退出，状态码 3"},
        {"echo before; kill -KILL $$", "before\n", "程序被信号 9 终止"},
        // Termination takes the default action in the child.
        {"kill -TERM $$; echo survived", "", "程序被信号 15 终止"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Result<std::string> got = shell(c.script);
        EXPECT_EQ(got.value, c.output);
        if (c.error.empty()) {
            EXPECT_FALSE(got.err) << got.err->message;
        } else {
            ASSERT_TRUE(got.err);
            EXPECT_EQ(got.err->message, c.error);
        }
    }
}

TEST(RunProgram, DiscardedOutputGoesNowhere) {
    TempDir dir;
    const std::string sink = dir / "our-output";
    const int fd = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // A child that simply inherited our output or error descriptor would write into this file,
    // which must stay empty.
    ScopedFd out(1, fd);
    ScopedFd err(2, fd);
    ::close(fd);
    const Result<std::string> ok = shell("echo out; echo err >&2", false);
    const Result<std::string> failed = shell("echo out; exit 4", false);
    err.restore();
    out.restore();
    EXPECT_FALSE(ok.err);
    EXPECT_EQ(ok.value, "");
    ASSERT_TRUE(failed.err);
    EXPECT_EQ(failed.err->message, "程序退出，状态码 4");
    EXPECT_EQ(readTestFile(sink), "");
}

TEST(RunProgram, OurStandardDescriptorsClosed) {
    // Started with them closed (a service manager may), our pipe takes their
    // numbers: the child must still write into it and read nothing.
    const std::vector<std::vector<int>> cases = {{0}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : cases) {
        SCOPED_TRACE(closed.size());
        std::vector<std::unique_ptr<ScopedFd>> saved;
        for (const int fd : closed)
            saved.push_back(std::make_unique<ScopedFd>(fd, fd));
        for (const int fd : closed)
            ::close(fd);
        const Result<std::string> got = shell("echo out; echo err >&2; cat");
        const Result<std::string> discarded = shell("echo out; echo err >&2; cat", false);
        const Result<std::string> fed =
            runProgram("/bin/sh", {"-c", "echo out; echo err >&2; cat"}, true, "in\n");
        saved.clear();
        EXPECT_FALSE(got.err) << got.err->message;
        EXPECT_EQ(got.value, "out\nerr\n");
        EXPECT_FALSE(discarded.err) << discarded.err->message;
        EXPECT_FALSE(fed.err) << fed.err->message;
        EXPECT_EQ(fed.value, "out\nerr\nin\n");
    }
}

TEST(RunProgram, ProgramThatCannotStart) {
    TempDir dir;
    writeTestFile(dir / "plain", "#!/bin/sh\necho no\n");
    ::chmod((dir / "plain").c_str(), 0644);
    // Three ways to fail: no such file, a directory, and a script without execute permission. The
    // message must name the path in each case.
    for (const std::string& program : {dir / "missing", dir.path(), dir / "plain"}) {
        SCOPED_TRACE(program);
        const Result<std::string> got = runProgram(program, {}, true);
        ASSERT_TRUE(got.err);
        EXPECT_NE(got.err->message.find(program), std::string::npos) << got.err->message;
        EXPECT_EQ(got.value, "");
    }
}

TEST(RunProgram, TextWithNulIsRefusedAndNothingRuns) {
    // The system would take each text only up to the NUL: "/bin/sh" would run
    // for the first case, and "-c" "touch ran" for the second.
    TempDir dir;
    const std::string ran = dir / "ran";
    // Built by count, because a plain "\0" literal would convert to an empty string.
    const std::string nul(1, '\0');
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"/bin/sh" + nul + "junk",
         {"-c", "touch '" + ran + "'"},
         "程序路径中含有空字符（U+0000），无法原样交给系统"},
        {"/bin/sh",
         {"-c", "touch '" + ran + "'" + nul + "; secret"},
         "第 2 个参数中含有空字符（U+0000），无法原样交给程序，未执行"},
        {"sh" + nul, {}, "程序路径中含有空字符（U+0000），无法原样交给系统"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result<std::string> got = runProgram(c.program, c.args, true);
        ASSERT_TRUE(got.err);
        EXPECT_EQ(got.err->message, c.message);
        // The kind separates a text refused beforehand from a program that ran and failed.
        EXPECT_EQ(got.err->kind, ErrorKind::Refused);
    }
    // Either of the first two commands would have created this file if it had run in its cut-off
    // form.
    EXPECT_FALSE(support::pathExists(ran));
}

TEST(CheckProgramText, NamesTheCharacterAndThePositionOnly) {
    const std::string dq = "\"";
    // Only the characters passed in, and NUL as tested above, are at issue: spaces and a trailing
    // backslash pass.
    EXPECT_FALSE(checkProgramText("7z", {"x", "-pa b\\"}, dq));
    // Positions count from 1, so the argument at index 2 is reported as the third.
    const Status err = checkProgramText("7z", {"x", "a", "-pse\"cret"}, dq);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "第 3 个参数中含有双引号（\"），无法原样交给程序，未执行");
    // A -p argument carries a password, so the message must not repeat any of it.
    EXPECT_EQ(err->message.find("cret"), std::string::npos);
    EXPECT_TRUE(checkProgramText("C:\\7\"z.exe", {}, dq));
}

TEST(RunProgram, BareNameFromPath) {
    ScopedEnv path("PATH", "/nonexistent:/bin:/usr/bin");
    // With -c, the argument after the script becomes $0 and the next one $1. "1|a b" therefore
    // shows that the text with a space arrived as a single argument.
    const Result<std::string> got = runProgram("sh", {"-c", "echo \"$#|$1\"", "sh", "a b"}, true);
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.value, "1|a b\n");
}

TEST(FindProgram, PathLookup) {
    TempDir dir;
    // The mode is set with chmod, which the umask does not reduce.
    auto tool = [&](const std::string& at, mode_t mode) {
        makeTestDirs(dir / at);
        writeTestFile(dir / (at + "/tool"), "#!/bin/sh\n");
        ::chmod((dir / (at + "/tool")).c_str(), mode);
    };
    tool("abs", 0755);
    tool("abs2", 0755);
    tool("rel", 0755);
    tool("noexec", 0644);
    // This makes the refusals meaningful: a search that accepted empty entries as the working
    // directory would find this tool.
    tool(".", 0755);  // in the working directory itself
    makeTestDirs(dir / "isdir/tool");
    makeTestDirs(dir / "other");
    ScopedCwd cwd(dir.path());

    const std::string abs = dir / "abs";
    const std::string abs2 = dir / "abs2";
    const std::string other = dir / "other";
    // Both entries hold something named tool that cannot be run: a directory and a file with mode
    // 0644.
    const std::string skipped = dir / "isdir" + ":" + dir / "noexec";
    struct Case {
        const char* name;
        std::string path;
        std::string program;
        std::string found;    // expected result, when found
        std::string errPart;  // part of the error, when refused or not found
    };
    // Entries are taken from left to right, and the first match or the first relative or empty
    // entry ends the search. ":" + abs is refused although abs has the tool, while abs + ":"
    // succeeds before its empty entry is reached. A program containing a slash, backslash or colon
    // comes back as written without a lookup, even if no such file exists.
    const std::vector<Case> cases = {
        {"absolute entry", abs, "tool", abs + "/tool", ""},
        {"entries in order", other + ":" + abs2 + ":" + abs, "tool", abs2 + "/tool", ""},
        {"trailing slash on an entry", abs + "/", "tool", abs + "/tool", ""},
        {"directory and non-executable file skipped", skipped + ":" + abs, "tool", abs + "/tool",
         ""},
        {"relative entry refused", "rel:" + abs, "tool", "", "相对目录"},
        {"empty entry first refused", ":" + abs, "tool", "", "当前目录"},
        {"empty entry in the middle refused", other + "::" + abs, "tool", "", "当前目录"},
        {"empty entry after a match is not reached", abs + ":", "tool", abs + "/tool", ""},
        {"not found", other, "tool", "", "找不到"},
        {"only unusable candidates", skipped, "tool", "", "找不到"},
        {"empty PATH searches nothing", "", "tool", "", "找不到"},
        {"slash: a path as written", abs, "./tool", "./tool", ""},
        {"slash inside: a path as written", "", "abs/tool", "abs/tool", ""},
        {"backslash: a path as written", abs, "x\\tool", "x\\tool", ""},
        {"colon: a path as written", abs, "c:tool", "c:tool", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round of the loop, so each case starts from the original PATH.
        ScopedEnv path("PATH", c.path);
        const Result<std::string> got = findProgram(c.program);
        if (c.errPart.empty()) {
            EXPECT_FALSE(got.err) << got.err->message;
            EXPECT_EQ(got.value, c.found);
        } else {
            ASSERT_TRUE(got.err);
            EXPECT_NE(got.err->message.find(c.errPart), std::string::npos) << got.err->message;
            // Each failing case looks for "tool", and its error must quote that name.
            EXPECT_NE(got.err->message.find("\"tool\""), std::string::npos) << got.err->message;
        }
    }

    // An unset PATH names no directory either.
    ScopedEnv noPath("PATH", nullptr);
    const Result<std::string> unset = findProgram("tool");
    ASSERT_TRUE(unset.err);
    EXPECT_NE(unset.err->message.find("找不到"), std::string::npos);
}

// What a program held to one folder may do, each step a shell command that
// must succeed or fail; reading stays free everywhere.
TEST(RunProgram, RestrictedToOneFolder) {
    if (const std::optional<std::string> why = unconfinedReason()) GTEST_SKIP() << *why;
    TempDir dir;
    const std::string own = dir / "own";
    makeTestDirs(own + "/sub");
    writeTestFile(dir / "outside.txt", "theirs");
    writeTestFile(own + "/mine.txt", "mine");
    ASSERT_EQ(::symlink(dir.path().c_str(), (own + "/link").c_str()), 0);
    struct Case {
        const char* name;
        std::string script;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"create inside", "echo x > '" + own + "/sub/new.txt'", true},
        {"rename and remove inside",
         "mv '" + own + "/mine.txt' '" + own + "/sub/m' && rm '" + own + "/sub/m'", true},
        {"read outside", "cat '" + dir / "outside.txt" + "'", true},
        {"write to the null device", "echo x > /dev/null", true},
        {"create outside by its absolute path", "echo x > '" + dir / "new.txt" + "'", false},
        {"create outside through ..", "cd '" + own + "' && echo x > ../dotdot.txt", false},
        {"create through a link inside", "echo x > '" + own + "/link/linked.txt'", false},
        {"overwrite outside", "echo x > '" + dir / "outside.txt" + "'", false},
        {"remove outside", "rm -f '" + dir / "outside.txt" + "'", false},
        {"move out", "mv '" + own + "/sub' '" + dir / "moved" + "'", false},
        {"make a folder outside", "mkdir '" + dir / "made" + "'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> run = runProgram("/bin/sh", {"-c", c.script}, true, std::nullopt,
                                                   ChildRestrictions{own, std::nullopt});
        EXPECT_EQ(run.ok(), c.succeeds) << run.value;
    }
    EXPECT_EQ(readTestFile(dir / "outside.txt"), "theirs");
    for (const char* name : {"new.txt", "dotdot.txt", "linked.txt", "moved", "made"})
        EXPECT_FALSE(support::pathExists(dir / name)) << name;
    EXPECT_TRUE(support::pathExists(own + "/sub/new.txt"));

    // Without a folder it may change nothing at all.
    const Result<std::string> none = runProgram(
        "/bin/sh", {"-c", "cat '" + own + "/sub/new.txt' > /dev/null && echo x > '" + own + "/n'"},
        true, std::nullopt, ChildRestrictions{});
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(support::pathExists(own + "/n"));
}

// A folder that is a link, or gone, runs nothing: the program would
// otherwise write wherever the link points.
TEST(RunProgram, RestrictedToAFolderThatIsNotOneRunsNothing) {
    if (const std::optional<std::string> why = unconfinedReason()) GTEST_SKIP() << *why;
    TempDir dir;
    makeTestDirs(dir / "real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    for (const char* folder : {"link", "missing"}) {
        SCOPED_TRACE(folder);
        const Result<std::string> run =
            runProgram("/bin/sh", {"-c", "echo ran > '" + dir / "real/ran" + "'"}, true,
                       std::nullopt, ChildRestrictions{dir / folder, std::nullopt});
        EXPECT_TRUE(run.err);
        EXPECT_FALSE(support::pathExists(dir / "real/ran"));
    }
}

TEST(RunProgram, FileSizeLimit) {
    TempDir dir;
    const ChildRestrictions limited{dir.path(), 4096};
    const Result<std::string> fits =
        runProgram("/bin/sh", {"-c", "head -c 4096 /dev/zero > '" + dir / "fits" + "'"}, true,
                   std::nullopt, limited);
    EXPECT_TRUE(fits.ok()) << fits.value;
    const Result<std::string> over =
        runProgram("/bin/sh", {"-c", "exec head -c 4097 /dev/zero > '" + dir / "over" + "'"}, true,
                   std::nullopt, limited);
    ASSERT_TRUE(over.err);
    EXPECT_EQ(over.err->kind, ErrorKind::TooLarge) << over.err->message;
    EXPECT_EQ(readTestFile(dir / "over").size(), 4096u);
}

// A restricted program that waits to open a named pipe put in the place of
// a file, which no writer will ever open, is ended instead of keeping us.
// The watchdog looks at the real program in real time, and one that ends by
// itself after 0.6 s shows that only the waiting one is ended.
TEST(LongRunProgram, RestrictedProgramWaitingOnANamedPipeIsEnded) {
    TempDir dir;
    const std::string fifo = dir / "a.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const bool capture : {true, false}) {
        SCOPED_TRACE(capture);
        const Result<std::string> run =
            runProgram("/bin/cat", {fifo}, capture, std::nullopt, ChildRestrictions{});
        ASSERT_TRUE(run.err);
        EXPECT_EQ(run.err->kind, ErrorKind::Stuck) << run.err->message;
    }
    // A program that ends by itself is waited for as always.
    const Result<std::string> done = runProgram("/bin/sh", {"-c", "sleep 0.6; echo done"}, true,
                                                std::nullopt, ChildRestrictions{});
    EXPECT_TRUE(done.ok()) << (done.err ? done.err->message : "");
    EXPECT_EQ(done.value, "done\n");
}

// Held open, the folder is the one that was opened: another put in its
// place is not writable, the held one is wherever it went.
TEST(RunProgram, RestrictedToAHeldFolder) {
    if (const std::optional<std::string> why = unconfinedReason()) GTEST_SKIP() << *why;
    TempDir dir;
    makeTestDirs(dir / "own");
    const Result<DirHandle> held = openDir(dir / "own");
    ASSERT_TRUE(held.ok());
    ASSERT_EQ(::rename((dir / "own").c_str(), (dir / "moved").c_str()), 0);
    makeTestDirs(dir / "own");
    const ChildRestrictions restrictions{dir / "own", std::nullopt, &held.value};
    const auto writes = [&](const std::string& file) {
        return runProgram("/bin/sh", {"-c", "echo x > '" + file + "'"}, true, std::nullopt,
                          restrictions)
            .ok();
    };
    EXPECT_FALSE(writes(dir / "own/new.txt"));
    EXPECT_TRUE(writes(dir / "moved/new.txt"));
    EXPECT_FALSE(support::pathExists(dir / "own/new.txt"));
}

}  // namespace
}  // namespace wexlo
