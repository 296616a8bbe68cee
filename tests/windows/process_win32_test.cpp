// Starting programs on Windows: command-line quoting, program lookup, the
// child's standard handles.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/fake7z_log.h"
#include "support/scoped.h"
#include "support/temp_dir.h"
#include "windows/win_test_util.h"

namespace wexlo {
namespace {

using support::ArgVector;
using support::readFake7zLog;
using support::ScopedCwd;
using support::ScopedEnv;
using support::TempDir;
using wintest::copyTestFile;

// Runs a fake 7-Zip through runProgram and resolves program names through findProgram, then
// compares results and messages with exact expectations. The fake is steered by FAKE7Z_
// environment variables and records its arguments in a log, so a test sees what the child received
// and not just what was sent. Two fixtures hold the shared state: one a temporary folder and log
// for starting programs, the other a small folder tree with its own working directory for lookups.
// Variables must be set before the call under test, because the lookup and the child read them
// then.
const std::string kFake7z = cleanPath(WEXLO_FAKE7Z);

class WinProcess : public ::testing::Test {
  protected:
    // Members are initialised in this order and destroyed in reverse: log_ is built from dir_, and
    // logEnv_ from log_. Moving one up would read a member that does not exist yet.
    TempDir dir_;
    std::string log_ = dir_ / "fake7z.log";
    ScopedEnv logEnv_{"FAKE7Z_LOG", log_.c_str()};
    // Clears a failure setting inherited from the shell, which could make runs here fail for no
    // visible reason.
    ScopedEnv failEnv_{"FAKE7Z_FAIL", nullptr};

    // Starts the fake with the vector and checks that it recorded exactly it.
    void expectRoundTrip(const ArgVector& args) {
        // The log gathers runs, so the previous vector's record has to go for the count of one
        // below to hold. On the first call there is no file yet, and the result is ignored.
        std::remove(log_.c_str());
        const Result<std::string> run = runProgram(kFake7z, args, true);
        // A failed ASSERT returns from this helper only; the calling loop still goes on to its
        // next vector.
        ASSERT_TRUE(run.ok()) << run.err->message;
        const std::vector<ArgVector> got = readFake7zLog(log_);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], args);
    }
};

TEST_F(WinProcess, ArgumentsSurviveTheCommandLine) {
    // Each vector is joined into one command line and split again by the
    // child the standard way; it must come back unchanged.
    const std::vector<ArgVector> cases = {
        {"x", "C:\\in\\a.zip", "-oC:\\in\\a", "-y", "-aos"},
        {"t", "", "a b", "a\tb", " "},
        {"t", "a\\", "a\\\\", "a b\\", "a b\\\\", "\\", " \\ ", "\\\\host\\share\\"},
        {"t", "-pp w\\", "-p\\\\host\\share\\", "-p \\ \\\\"},
        {"t", "-o中文 目录\\解压", "-p密码 含空格\\", "压缩包 一.zip", "\xF0\x9F\x93\xA6"},
        {"t", "C:\\Program Files\\7-Zip\\", "trailing\\\\", "{yyyymmdd}", "100%", "a&b|c<d>e^f"},
    };
    for (const ArgVector& args : cases)
        expectRoundTrip(args);
}

TEST_F(WinProcess, ArgumentsReachTheReal7zipUnchanged) {
    // 7-Zip splits its command line its own way, in which a double quote is
    // never literal. Everything else must reach it as it is, trailing
    // backslashes of quoted elements included.
    ScopedEnv split("FAKE7Z_SPLIT", "7zip");
    const std::vector<ArgVector> cases = {
        {"x", "C:\\in dir\\压缩包 一.zip", "-oC:\\in dir\\压缩包 一", "-y", "-aos"},
        {"t", "-pa b\\", "-p密码 \\\\", "-pnospace\\", "-p\\lead", "-p\tx\\"},
        {"t", "", "-o\\\\my host\\share dir\\", "C:\\Program Files\\7-Zip\\"},
    };
    // The same runProgram must satisfy this split and the standard one of the test above, so a
    // change in quoting has to pass both.
    for (const ArgVector& args : cases)
        expectRoundTrip(args);
}

TEST_F(WinProcess, QuoteOrNulInAnArgumentRunsNothing) {
    // No quoting carries a double quote through 7-Zip's splitting: "-pa\"b"
    // reached it as "-pa\b -aos", one argument, and "-aos" was lost.
    const struct {
        // A std::string and not a char pointer, which would end at the NUL of the last case. Its
        // explicit length 5 counts the dash, p, a, the NUL and b.
        std::string arg;
        std::string reason;
    } cases[] = {
        {"-pa\"b", "双引号（\"）"},
        {"-p\"\"", "双引号（\"）"},
        {std::string("-pa\0b", 5), "空字符（U+0000）"},
    };
    for (const auto& c : cases) {
        // The message counts from 1 without the program: x, a.zip, -oout and -y come first, so the
        // bad argument is number 5. The -aos after it is the one that would be lost if quoting
        // broke.
        const Result<std::string> run =
            runProgram(kFake7z, {"x", "a.zip", "-oout", "-y", c.arg, "-aos"}, true);
        ASSERT_FALSE(run.ok()) << quote(c.arg);
        EXPECT_EQ(run.err->kind, ErrorKind::Refused);
        EXPECT_EQ(run.err->message, "第 5 个参数中含有" + c.reason + "，无法原样交给程序，未执行");
    }
    // The error alone would not prove that no child ran; the log, shared by all three cases, does.
    EXPECT_TRUE(readFake7zLog(log_).empty());
}

TEST_F(WinProcess, OutputAndStatus) {
    // Stays in force to the end of the test, so the failing listing below prints this text as
    // well.
    ScopedEnv err("FAKE7Z_STDERR", "to stderr\n");
    Result<std::string> run = runProgram(kFake7z, {"x", "a.zip", "-o" + dir_.path()}, true);
    ASSERT_TRUE(run.ok()) << run.err->message;
    // Both streams in one buffer, in write order, line feeds untouched.
    EXPECT_EQ(run.value, "to stderr\nEverything is Ok\n");

    ScopedEnv fail("FAKE7Z_FAIL", "l");
    // A failing program still hands back what it wrote: err holds the status, value the captured
    // text. Callers can show both.
    run = runProgram(kFake7z, {"l", "-ba", "a.zip"}, true);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.err->message, "程序退出，状态码 2");
    EXPECT_EQ(run.value, "to stderr\nfake failure\n");

    run = runProgram(kFake7z, {"l"}, false);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.value, "");
}

// The caller's own work goes on while the program runs, about four times a
// second, its output collected as without it.
TEST_F(WinProcess, WhileWaitingIsCalledWhileTheProgramRuns) {
    ScopedEnv sleep("FAKE7Z_SLEEP_MS", "700");
    ScopedEnv err("FAKE7Z_STDERR", "to stderr\n");
    for (const bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "captured" : "discarded");
        int calls = 0;
        const Result<std::string> run =
            runProgram(kFake7z, {"x", "a.zip", "-o" + dir_.path()}, capture, std::nullopt,
                       std::nullopt, [&] { ++calls; });
        ASSERT_TRUE(run.ok()) << run.err->message;
        EXPECT_EQ(run.value, capture ? "to stderr\nEverything is Ok\n" : "");
        // Starting a program under Wine takes a while of its own.
        EXPECT_GE(calls, 2);
        EXPECT_LE(calls, 12);
    }
}

TEST_F(WinProcess, StandardInputIsEmpty) {
    // Our own standard input holds data; the child must not see it.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    DWORD n = 0;
    WriteFile(writeEnd, "secret\n", 7, &n, nullptr);
    CloseHandle(writeEnd);
    const std::string stdinLog = dir_ / "stdin.log";
    {
        wintest::ScopedStdHandle input(STD_INPUT_HANDLE, readEnd);
        ScopedEnv env("FAKE7Z_STDIN_LOG", stdinLog.c_str());
        ASSERT_TRUE(runProgram(kFake7z, {"--help"}, false).ok());
        ASSERT_TRUE(runProgram(kFake7z, {"--help"}, true).ok());
        // Given an input, a pipe that holds just that and ends.
        ASSERT_TRUE(runProgram(kFake7z, {"--help"}, true, "pass \"word\"\n").ok());
        ASSERT_TRUE(runProgram(kFake7z, {"--help"}, false, "x\n").ok());
    }
    CloseHandle(readEnd);
    EXPECT_EQ(support::readFake7zInputs(stdinLog),
              (std::vector<std::string>{"", "", "pass \"word\"\n", "x\n"}));
}

TEST_F(WinProcess, InputInTheCodePage7zipReadsIt) {
    EXPECT_EQ(childInputText("pass \"word\" \\"), "pass \"word\" \\");
    EXPECT_EQ(childInputText(""), "");
    // No OEM code page but UTF-8 has this character; 7-Zip would read "?".
    DWORD codePage = 0;
    GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                   reinterpret_cast<wchar_t*>(&codePage), sizeof codePage / sizeof(wchar_t));
    const std::string emoji = "a\xF0\x9F\x93\xA6";
    if (codePage == CP_UTF8) {
        EXPECT_EQ(childInputText(emoji), emoji);
    } else {
        EXPECT_EQ(childInputText(emoji), std::nullopt);
    }
}

TEST_F(WinProcess, ProgramThatDoesNotStart) {
    // A path with an extension, a path without one, and a bare name that has to be searched for.
    for (const std::string& program :
         {dir_ / "missing.exe", dir_ / "missing", std::string("no-such-program-here")}) {
        const Result<std::string> run = runProgram(program, {"--help"}, true);
        ASSERT_FALSE(run.ok()) << program;
        EXPECT_FALSE(run.err->message.empty());
    }
    // A folder is not a program, even with a program's extension.
    ASSERT_FALSE(makeDirs(dir_ / "folder.exe"));
    EXPECT_FALSE(runProgram(dir_ / "folder.exe", {}, true).ok());
}

// The lookup rules, on a fixture of folders holding empty "programs".
std::string quoted(const std::string& text) {
    // Adds plain quotes and escapes nothing: the backslashes of a PATH entry must stay single.
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

// Lookup tests run inside the cwd folder, with the variables that affect the search cleared. The
// folders have to exist before cwd_ enters one, so made_ creates them during member
// initialisation; SetUp would be too late and only reports the result. On the way out cwd_ leaves
// the folder before dir_ is destroyed, since Windows will not remove a process's working
// directory.
class WinLookup : public ::testing::Test {
  protected:
    static bool makeFolders(const TempDir& dir) {
        for (const char* d : {"cwd", "bin", "other", "semi;colon"}) {
            // makeDirs returns an error, so a true result means failure; the same holds for
            // writeFile and removeAll.
            if (makeDirs(dir / d)) return false;
        }
        return true;
    }
    void SetUp() override { ASSERT_TRUE(made_); }
    void touch(const std::string& relative) { ASSERT_FALSE(writeFile(dir_ / relative, "")); }

    TempDir dir_;
    bool made_ = makeFolders(dir_);
    ScopedCwd cwd_{dir_ / "cwd"};
    ScopedEnv noDefault_{"NoDefaultCurrentDirectoryInExePath", nullptr};
    ScopedEnv pathExt_{"PATHEXT", nullptr};
};

TEST_F(WinLookup, BareNameOnPathWithExtensions) {
    touch("bin\\tool.com");
    touch("bin\\tool.exe");
    touch("bin\\script.bat");
    touch("other\\tool.bat.exe");
    touch("other\\plain.exe");
    const std::string bin = dir_ / "bin";
    const std::string other = dir_ / "other";
    // The leading, doubled and trailing semicolons make empty entries, which must neither stop the
    // search nor match anything.
    const std::string path = ";" + bin + ";;" + other + ";";
    ScopedEnv env("PATH", path.c_str());
    const struct {
        const char* pathExt;
        std::string name;
        std::string want;
    } cases[] = {
        {nullptr, "tool", bin + "\\tool.com"},  // the default list starts with .com
        {"", "tool", bin + "\\tool.com"},
        {".EXE;.BAT", "tool", bin + "\\tool.exe"},
        {"bat;;exe", "script", bin + "\\script.bat"},
        {nullptr, "tool.exe", bin + "\\tool.exe"},  // as written when it has an extension
        {nullptr, "tool.bat", other + "\\tool.bat.exe"},
        {nullptr, "plain", other + "\\plain.exe"},
    };
    // The order of PATHEXT decides within a folder: .EXE;.BAT passes over tool.com and gives
    // tool.exe. Entries without a dot and empty ones are tolerated, so bat;;exe finds script.bat.
    // There is no file tool.bat, so extensions are added to the full name and tool.bat.exe is
    // found in the second folder.
    for (const auto& c : cases) {
        ScopedEnv ext("PATHEXT", c.pathExt);
        const Result<std::string> got = findProgram(c.name);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.err->message;
        // Compared without case, because the extension may be spelt as in PATHEXT, such as .EXE,
        // while the file on disk is in lower case.
        EXPECT_EQ(toLower(got.value), toLower(c.want)) << c.name;
    }
    EXPECT_FALSE(findProgram("absent").ok());
}

TEST_F(WinLookup, FoldersAreSkipped) {
    // The folder carries the exact name sought and its parent comes first on PATH, so a check for
    // mere existence would stop here.
    ASSERT_FALSE(makeDirs(dir_ / "bin\\tool.exe"));
    touch("other\\tool.exe");
    const std::string path = dir_ / "bin" + ";" + dir_ / "other";
    ScopedEnv env("PATH", path.c_str());
    const Result<std::string> got = findProgram("tool");
    ASSERT_TRUE(got.ok()) << got.err->message;
    EXPECT_EQ(got.value, dir_ / "other\\tool.exe");
}

TEST_F(WinLookup, QuotedPathEntryMayHoldSemicolons) {
    touch("semi;colon\\tool.exe");
    // Without the quotes the entry would split at the semicolon into two folders that do not
    // exist. The quotes must not show up in the result.
    const std::string path = quoted(dir_ / "semi;colon");
    ScopedEnv env("PATH", path.c_str());
    const Result<std::string> got = findProgram("tool");
    ASSERT_TRUE(got.ok()) << got.err->message;
    EXPECT_EQ(got.value, dir_ / "semi;colon\\tool.exe");
}

TEST_F(WinLookup, CurrentDirectoryMatches) {
    touch("cwd\\tool.exe");
    touch("other\\tool.exe");
    const std::string cwd = dir_ / "cwd";
    const std::string other = dir_ / "other";
    // A tool.exe in the working directory blocks a bare name unless PATH leads to that same file
    // by an absolute entry. With other before cwd the two searches disagree, so the name is
    // refused; with cwd first they agree.
    const struct {
        const char* what;
        std::string path;
        bool noDefault;
        std::string want;  // empty: refused
    } cases[] = {
        {"only in the working directory", dir_ / "bin", false, ""},
        {"PATH finds another file first", other + ";" + cwd, false, ""},
        {"PATH names the same file", cwd + ";" + other, false, cwd + "\\tool.exe"},
        {"relative PATH entry", "..\\cwd;" + other, false, ""},
        {"working directory switched off", other, true, other + "\\tool.exe"},
        {"switched off, not on PATH", dir_ / "bin", true, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv env("PATH", c.path.c_str());
        // Overrides the fixture's cleared variable for one case only.
        ScopedEnv noDefault("NoDefaultCurrentDirectoryInExePath", c.noDefault ? "" : nullptr);
        const Result<std::string> got = findProgram("tool");
        if (c.want.empty()) {
            EXPECT_FALSE(got.ok()) << c.what << ": " << got.value;
        } else {
            ASSERT_TRUE(got.ok()) << c.what << ": " << got.err->message;
            EXPECT_EQ(got.value, c.want) << c.what;
        }
    }
}

TEST_F(WinLookup, RelativePathEntryIsRefused) {
    // From cwd the entry ..\bin does reach this file, so the refusal is about the relative entry
    // and not a failed search.
    touch("bin\\tool.exe");
    ScopedEnv env("PATH", "..\\bin");
    const Result<std::string> got = findProgram("tool");
    ASSERT_FALSE(got.ok());
    // The folder is shown with its backslash doubled, hence four in this literal.
    EXPECT_EQ(got.err->message, "\"tool\" 在 PATH 的相对目录 \"..\\\\bin\" 中找到，拒绝执行");
}

TEST_F(WinLookup, PathTexts) {
    touch("bin\\tool.exe");
    touch("bin\\noext");
    const struct {
        std::string program;
        std::string want;  // empty: not found
    } cases[] = {
        {dir_ / "bin\\tool.exe", dir_ / "bin\\tool.exe"},
        {dir_ / "bin\\tool", dir_ / "bin\\tool.exe"},
        {dir_.path() + "/bin/tool", dir_.path() + "/bin/tool.exe"},
        {"..\\bin\\tool", "..\\bin\\tool.exe"},
        // Without an extension only the PATHEXT forms count.
        {dir_ / "bin\\noext", ""},
    };
    // The result keeps the caller's form and gains only the extension: forward slashes stay, and a
    // relative path stays relative. Unlike a relative PATH entry, a relative path given outright
    // is accepted.
    for (const auto& c : cases) {
        const Result<std::string> got = findProgram(c.program);
        if (c.want.empty()) {
            EXPECT_FALSE(got.ok()) << c.program;
        } else {
            ASSERT_TRUE(got.ok()) << c.program << ": " << got.err->message;
            EXPECT_EQ(got.value, c.want);
        }
    }
}

TEST_F(WinLookup, BareNameRunsThroughPath) {
    // The fake under the name 7z.exe, in the only folder on PATH, so a record in the log shows
    // that the bare name led to this copy.
    ASSERT_TRUE(copyTestFile(kFake7z, dir_ / "bin\\7z.exe"));
    const std::string bin = dir_ / "bin";
    ScopedEnv env("PATH", bin.c_str());
    const std::string log = dir_ / "log";
    ScopedEnv logEnv("FAKE7Z_LOG", log.c_str());
    ASSERT_TRUE(runProgram("7z", {"--help"}, true).ok());
    EXPECT_EQ(readFake7zLog(log), std::vector<ArgVector>{{"--help"}});
}

TEST_F(WinLookup, BatchFilesAreNeverRun) {
    // cmd.exe would run "calc" out of such a file name; a batch file is
    // refused before anything starts, whatever its arguments, by path or by
    // bare name.
    const std::string marker = dir_ / "ran.txt";
    const std::string bin = dir_ / "bin";
    ScopedEnv env("PATH", bin.c_str());
    // The upper-case name checks that the extension is recognised whatever its case.
    for (const char* name : {"7z.cmd", "7z.bat", "7Z.CMD"}) {
        const std::string script = bin + "\\" + name;
        // If run, the script would write its arguments to the marker file, which makes any start
        // visible afterwards.
        ASSERT_FALSE(writeFile(script, "@echo %* > \"" + marker + "\"\r\n"));
        for (const char* arg : {"C:\\in\\a b.zip", "C:\\in\\a&calc.zip", "-p100%path%"}) {
            const Result<std::string> byPath = runProgram(script, {"l", "-ba", arg}, true);
            ASSERT_FALSE(byPath.ok()) << name << " " << arg;
            EXPECT_EQ(byPath.err->message, "拒绝通过 cmd.exe 运行批处理文件 " + script);
            // Looked up, the name is spelt as the lookup built it.
            const Result<std::string> byName = runProgram("7z", {"l", "-ba", arg}, true);
            ASSERT_FALSE(byName.ok()) << name << " " << arg;
            // rfind with position 0 tests for a prefix. It stops at the folder, as the case of the
            // extension can differ from the file's.
            EXPECT_EQ(byName.err->message.rfind("拒绝通过 cmd.exe 运行批处理文件 " + bin, 0), 0u)
                << byName.err->message;
        }
        // Removed so that the next round's bare 7z can only find the next script.
        ASSERT_FALSE(removeAll(script));
    }
    // Covers all 18 calls: three names, three arguments, by path and by name.
    EXPECT_FALSE(statPath(marker).ok());
}

}  // namespace
}  // namespace wexlo
