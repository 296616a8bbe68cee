/*
 * Runs the extract, list and verify commands against two kinds of program: a fake that records the
 * arguments and standard input it got, and the real 7-Zip where it is installed. The fake is
 * steered through a prepared listing and the variables FAKE7Z_PASSWORD and FAKE7Z_FAIL; the tests
 * then compare its log and the returned error with what is expected. The real tests make their
 * archives first, then list or extract them. The fake's log grows over a whole test, so a test
 * with several steps has to tell their runs apart.
 */
#include "sevenzip/commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "platform/path.h"
#include "platform/process.h"
#include "sevenzip/version.h"
#include "support/fake7z_log.h"
#include "support/rar_sets.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace wexlo {
namespace {

using support::ScopedEnv;

using support::ArgVector;
using support::TempDir;
using support::writeTestFile;

const std::string kFake7z = WEXLO_FAKE7Z;
const std::string kReal7z = "/usr/bin/7z";

// The fake 7-Zip, recording into a fresh log, failing nothing by default.
class Fake7z : public ::testing::Test {
  protected:
    // 7-Zip may write only into an output folder that exists, as Wexlo's own does.
    void SetUp() override {
        for (const char* out : {"out", "out dir"})
            support::makeTestDirs(dir_ / out);
    }

    std::vector<ArgVector> runs() const { return fake_.runs(); }

    // Declared before fake_, whose initialiser calls dir_.path(): members are built in declaration
    // order and destroyed in reverse, so the folder object outlives fake_.
    TempDir dir_;
    support::Fake7zEnv fake_{dir_.path()};
};

// Checks the argument vector twice: as extractArgs builds it, and as a started program receives
// it. extractArgs takes no password at all, so the password can reach 7-Zip through its standard
// input alone.
TEST_F(Fake7z, ExtractionArgumentsAndInput) {
    struct Case {
        const char* name;
        std::string password;
        bool overwrite;
        bool zoneMark;
        ArgVector tail;     // after "x", archive, "-o"+dir, "-y"
        std::string input;  // what 7-Zip reads from its standard input
        std::optional<int> codePage = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"no password, keep existing", "", false, false, {"-aos"}, ""},
        {"no password, overwrite", "", true, false, {"-aoa"}, ""},
        {"the mark of origin kept", "", false, true, {"-snz", "-aos"}, ""},
        {"a password is a line of input", "open sesame", false, false, {"-aos"}, "open sesame\n"},
        {"quotes, backslashes and UTF-8 stay as they are",
         "a\"b\\ 密码\\",
         true,
         true,
         {"-snz", "-aoa"},
         "a\"b\\ 密码\\\n"},
        {"names in another code page",
         "pw",
         false,
         true,
         {"-snz", "-mcp=932", "-aos"},
         "pw\n",
         932},
    };
    const std::string archive = dir_ / "my archive.zip";
    const std::string out = dir_ / "out dir";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row gives x, the archive, -o with the folder in one argument, -y, -snz,
        // -mcp=932, -aos. Both paths contain a space, which must not split an argument.
        ArgVector want = {"x", archive, "-o" + out, "-y"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(extractArgs(archive, out, c.overwrite, c.zoneMark, c.codePage), want);
    }
    // And what the program really receives, one run per case.
    for (const Case& c : cases)
        EXPECT_FALSE(extractWith7z(realPrograms(), kFake7z, archive, out, c.password, c.overwrite,
                                   c.zoneMark, c.codePage));
    // Both logs hold one item per run in run order, so index i belongs to cases[i]. The two size
    // checks stop the test before the loop could read past a shorter log.
    const std::vector<ArgVector> got = runs();
    const std::vector<std::string> inputs = fake_.inputs();
    ASSERT_EQ(got.size(), cases.size());
    ASSERT_EQ(inputs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i], extractArgs(archive, out, cases[i].overwrite, cases[i].zoneMark,
                                      cases[i].codePage));
        EXPECT_EQ(inputs[i], cases[i].input) << cases[i].name;
    }
}

// The answer turns on a separator in a path: "dir/x" lies inside a folder, "x" does not. The
// second setListing replaces the first, so the same archive path gives the other answer.
TEST_F(Fake7z, ListingArgumentsAndRule) {
    const std::string archive = dir_ / "a b.7z";
    fake_.setListing("2024-01-01 00:00:00 ....A 1 1  dir/x\n");
    const Result<bool> folder = hasFolderInArchive(realPrograms(), realDisk(), kFake7z, archive);
    EXPECT_TRUE(folder.value);
    EXPECT_FALSE(folder.err);
    fake_.setListing("2024-01-01 00:00:00 ....A 1 1  x\n");
    const Result<bool> flat = hasFolderInArchive(realPrograms(), realDisk(), kFake7z, archive);
    EXPECT_FALSE(flat.value);
    EXPECT_FALSE(flat.err);
    const std::vector<ArgVector> want(2, ArgVector{"l", "-ba", archive});
    EXPECT_EQ(runs(), want);
}

// The first run is without a password, shown as the input "". After a failure the passwords go in
// one at a time, in order, until one fits or a run fails for another reason. With FAKE7Z_FAIL set
// to "l" the bare run fails, "c" is still tried, and its failure ends the tries before "d".
TEST_F(Fake7z, ListingWithEachPasswordOnlyAfterAFailure) {
    const std::string archive = dir_ / "a b.7z";
    fake_.setListing("2024-01-01 00:00:00 ....A 1 1  dir/x\n");
    const ArgVector plain{"l", "-ba", archive};
    struct Case {
        const char* name;
        const char* archivePassword;  // none: names readable without
        const char* fail;             // FAKE7Z_FAIL
        std::vector<std::string> passwords;
        std::vector<std::string> inputs;  // one run each, "" for none
        std::optional<size_t> used;       // none: the listing fails
        std::string error;
    };
    // Its further lines indented, so that none can pass for a line of the log.
    const std::string prompt =
        "7z 列表命令失败: Enter password:" + std::string(1, kOutputBreak) + "    Break signaled";
    const std::vector<Case> cases = {
        {"listed: no second run", "", "", {"a b", "c"}, {""}, std::nullopt, ""},
        {"no passwords: no second run", "c", "", {}, {""}, std::nullopt, prompt},
        {"the first password", "a b", "", {"a b", "c"}, {"", "a b\n"}, 0, ""},
        {"the third password", "e", "", {"c", "d", "e"}, {"", "c\n", "d\n", "e\n"}, 2, ""},
        {"none fits: each once, the first listing's words",
         "z",
         "",
         {"c", "d"},
         {"", "c\n", "d\n"},
         std::nullopt,
         prompt},
        {"another failure ends the tries",
         "",
         "l",
         {"c", "d"},
         {"", "c\n"},
         std::nullopt,
         "7z 列表命令失败: fake failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by all rows, so the number of runs made so far marks where this row's
        // part begins.
        const size_t before = runs().size();
        ScopedEnv password("FAKE7Z_PASSWORD", c.archivePassword);
        ScopedEnv fail("FAKE7Z_FAIL", c.fail);
        const Result<ArchiveListing> got =
            listArchiveEntries(realPrograms(), realDisk(), kFake7z, archive, c.passwords);
        // The same vector each time: the password only ever on standard input.
        const std::vector<ArgVector> all = runs();
        EXPECT_EQ(std::vector<ArgVector>(all.begin() + static_cast<long>(before), all.end()),
                  std::vector<ArgVector>(c.inputs.size(), plain));
        const std::vector<std::string> inputs = fake_.inputs();
        EXPECT_EQ(
            std::vector<std::string>(inputs.begin() + static_cast<long>(before), inputs.end()),
            c.inputs);
        ASSERT_EQ(got.err.has_value(), !c.error.empty());
        if (got.err) {
            EXPECT_EQ(got.err->message, c.error);
            continue;
        }
        EXPECT_TRUE(got.value.hasFolder);
        // The place in the list given, counted from 0: "e" in {"c", "d", "e"} gives 2. On a
        // success, nullopt means that the listing without a password was enough.
        EXPECT_EQ(got.value.password, c.used);
    }
}

// Failures that must not be mixed up: a password that does not fit is WrongPassword, while giving
// none at all, or failing for another reason with the right one, is Other.
TEST_F(Fake7z, WrongPasswordIsItsOwnKindOfFailure) {
    const std::string archive = dir_ / "a.zip";
    ScopedEnv password("FAKE7Z_PASSWORD", "right");
    const Status wrong =
        extractWith7z(realPrograms(), kFake7z, archive, dir_ / "out", "wrong", false);
    // A Status is true when it holds an error and empty after a success. So success is checked
    // with EXPECT_FALSE, and ASSERT_TRUE has to come before the reads through the arrow.
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->kind, ErrorKind::WrongPassword);
    EXPECT_EQ(wrong->message, "7z 解压失败: ERROR: Wrong password : fake-extracted.txt");
    const Status none = extractWith7z(realPrograms(), kFake7z, archive, dir_ / "out", "", false);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind, ErrorKind::Other);
    EXPECT_FALSE(extractWith7z(realPrograms(), kFake7z, archive, dir_ / "out", "right", false));
    ScopedEnv fail("FAKE7Z_FAIL", "x");
    const Status other =
        extractWith7z(realPrograms(), kFake7z, archive, dir_ / "out", "right", false);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind, ErrorKind::Other);
}

// A line of 70000 bytes is longer than the listing reader takes. The answer is an error about
// reading the output, with value left false, rather than a guess from part of a line.
TEST_F(Fake7z, ListingOverlongLineIsAnError) {
    fake_.setListing(std::string(70000, 'x') + "\n");
    const Result<bool> got =
        hasFolderInArchive(realPrograms(), realDisk(), kFake7z, dir_ / "a.zip");
    EXPECT_FALSE(got.value);
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err->message, "读取 7-Zip 输出失败: 行过长");
}

TEST_F(Fake7z, FailuresCarryTrimmedOutputOnly) {
    ScopedEnv fail("FAKE7Z_FAIL", "l,x,--help");
    fake_.setListing("D\n");

    const Result<bool> listed =
        hasFolderInArchive(realPrograms(), realDisk(), kFake7z, dir_ / "a.zip");
    EXPECT_FALSE(listed.value);
    ASSERT_TRUE(listed.err);
    EXPECT_EQ(listed.err->message, "7z 列表命令失败: fake failure");

    const std::string password = "top secret";
    const Status extracted =
        extractWith7z(realPrograms(), kFake7z, dir_ / "a.zip", dir_ / "out", password, true);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->message, "7z 解压失败: fake failure");
    EXPECT_EQ(extracted->message.find("secret"), std::string::npos);
    EXPECT_EQ(extracted->cause, nullptr);

    const Status verified = verifySevenZip(realPrograms(), kFake7z).err;
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->message,
              "无法执行 7-Zip \"" + kFake7z + "\"，请检查 seven_zip_path: 程序退出，状态码 2");
    ASSERT_NE(verified->cause, nullptr);
}

TEST_F(Fake7z, ProgramThatDoesNotStart) {
    // The name holds two quotes and a backslash, each of which appears in the message with a
    // backslash before it, so that the end of the quoted path stays clear.
    const std::string missing = dir_ / "no \"such\"\\7z";
    const Status verified = verifySevenZip(realPrograms(), missing).err;
    ASSERT_TRUE(verified);
    const std::string head =
        "无法执行 7-Zip \"" + dir_.path() + "/no \\\"such\\\"\\\\7z\"，请检查 seven_zip_path: ";
    // Compared up to the system's own reason, whose wording is not fixed here. The whole message
    // must then be this head plus the text of the cause.
    EXPECT_EQ(verified->message.substr(0, head.size()), head);
    ASSERT_NE(verified->cause, nullptr);
    EXPECT_EQ(verified->message, head + verified->cause->message);
    EXPECT_FALSE(verified->cause->message.empty());

    const Result<bool> listed =
        hasFolderInArchive(realPrograms(), realDisk(), missing, dir_ / "a.zip");
    ASSERT_TRUE(listed.err);
    // No program ran, so there is no output to quote and the text ends after its prefix.
    EXPECT_EQ(listed.err->message, "7z 列表命令失败: ");
    const Status extracted =
        extractWith7z(realPrograms(), missing, dir_ / "a.zip", dir_ / "out", "pw", false);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->message, "7z 解压失败: ");
}

// A password travels as one line of input, so one with a NUL, line feed or carriage return is
// turned down before an extraction starts, with the kind Refused and a message that names the
// character but not the password.
TEST_F(Fake7z, PasswordALineCannotCarryRunsNothing) {
    // 7-Zip would give up at the NUL, end the password at the line feed, and
    // keep the carriage return in it on Linux but not on Windows.
    const struct {
        // The row with a NUL gives the length 5 itself: built from the literal alone, the string
        // would end at "ab".
        std::string password;
        std::string named;
    } cases[] = {
        {std::string("ab\0cd", 5), "空字符（U+0000）"},
        {"ab\ncd", "换行符（U+000A）"},
        {"abcd\r", "回车符（U+000D）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const Status extracted =
            extractWith7z(realPrograms(), kFake7z, dir_ / "a.zip", dir_ / "out", c.password, false);
        ASSERT_TRUE(extracted);
        EXPECT_EQ(extracted->kind, ErrorKind::Refused);
        EXPECT_EQ(extracted->message,
                  "7z 解压失败: 密码中含有" + c.named + "，无法经标准输入交给 7-Zip，未执行");
        // Skipped like a wrong one, for the next password.
        ScopedEnv password("FAKE7Z_PASSWORD", "next");
        const Result<ArchiveListing> listed = listArchiveEntries(
            realPrograms(), realDisk(), kFake7z, dir_ / "a.zip", {c.password, "next"});
        EXPECT_TRUE(listed.ok());
        // The refused password keeps its place in the list, so "next" is 1, not 0.
        EXPECT_EQ(listed.value.password, 1u);
    }
    // Per case the bare listing and the next password's, and no extraction:
    // never a run with the refused one.
    std::vector<std::string> want;
    for (size_t i = 0; i < std::size(cases); ++i)
        want.insert(want.end(), {"", "next\n"});
    EXPECT_EQ(fake_.inputs(), want);
    EXPECT_EQ(runs().size(), want.size());
}

// Cut at the NUL, the path would be that of the fake itself, which exists and would run. The empty
// log shows that nothing was started.
TEST_F(Fake7z, ProgramWithNulRunsNothing) {
    const Status verified = verifySevenZip(realPrograms(), kFake7z + std::string("\0junk", 5)).err;
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->message, "无法执行 7-Zip \"" + kFake7z +
                                     "\\x00junk\"，请检查 seven_zip_path: "
                                     "程序路径中含有空字符（U+0000），无法原样交给系统");
    EXPECT_TRUE(runs().empty());
}

TEST_F(Fake7z, BareNameFoundOnPath) {
    // The fake's own name, looked up in its directory only.
    ScopedEnv path("PATH", dirName(kFake7z));
    EXPECT_FALSE(verifySevenZip(realPrograms(), baseName(kFake7z)).err);
    EXPECT_EQ(runs(), std::vector<ArgVector>{{"--help"}});
}

// Archives made by the real 7-Zip, listed by it.
class Real7z : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the output folders
    // are made just where the real program can be used.
    void SetUp() override {
        if (::access(kReal7z.c_str(), X_OK) != 0) GTEST_SKIP() << kReal7z << " is missing";
        for (const char* out : {"wrong", "right", "cut"})
            support::makeTestDirs(dir_ / out);
    }

    // Adds the paths (absolute) to a new archive: 7-Zip stores each under its last name.
    std::string archive(const std::string& name, const std::vector<std::string>& paths) {
        const std::string out = dir_ / name;
        std::vector<std::string> args = {"a", "-bd", out};
        args.insert(args.end(), paths.begin(), paths.end());
        const Result<std::string> made = runProgram(kReal7z, args, true);
        // EXPECT, because ASSERT returns without a value and so fits only void functions. The
        // caller gets the path even when making the archive failed.
        EXPECT_FALSE(made.err) << made.value;
        return out;
    }

    TempDir dir_;
};

TEST_F(Real7z, HelpTextNamesTheVersion) {
    const Result<std::string> help = verifySevenZip(realPrograms(), kReal7z);
    // The text after << is evaluated only when the check fails, and then err is set, so its
    // message can be read there.
    ASSERT_TRUE(help.ok()) << help.err->message;
    EXPECT_TRUE(helpTextVersion(help.value)) << help.value;
}

// The answer depends on a path with a separator, not on a folder entry: the flat archives hold
// "empty dir" at their top and still give false. The names with spaces check that a path is not
// cut at a space, be it in the folder's name or in the file's.
TEST_F(Real7z, FolderOrFlat) {
    support::makeTestDirs(dir_ / "in/inner/deeper");
    writeTestFile(dir_ / "in/inner/a.txt", "a");
    writeTestFile(dir_ / "in/inner/deeper/b.txt", "b");
    support::makeTestDirs(dir_ / "flat/empty dir");
    writeTestFile(dir_ / "flat/c.txt", "c");
    writeTestFile(dir_ / "flat/d e.txt", "d");
    support::makeTestDirs(dir_ / "spaced/my dir");
    writeTestFile(dir_ / "spaced/my dir/x.txt", "x");
    support::makeTestDirs(dir_ / "named/docs");
    writeTestFile(dir_ / "named/docs/my file.txt", "m");

    const std::vector<std::string> flat = {dir_ / "flat/empty dir", dir_ / "flat/c.txt",
                                           dir_ / "flat/d e.txt"};
    struct Case {
        std::string archive;
        bool folder;
    };
    const std::vector<Case> cases = {
        {archive("inner.zip", {dir_ / "in/inner"}), true},
        {archive("inner.7z", {dir_ / "in/inner"}), true},
        {archive("flat.zip", flat), false},
        {archive("flat.7z", flat), false},
        {archive("spaced.7z", {dir_ / "spaced/my dir"}), true},
        {archive("named.7z", {dir_ / "named/docs"}), true},
        {archive("named.zip", {dir_ / "named/docs"}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const Result<bool> got = hasFolderInArchive(realPrograms(), realDisk(), kReal7z, c.archive);
        EXPECT_FALSE(got.err) << got.err->message;
        EXPECT_EQ(got.value, c.folder);
    }
}

TEST_F(Real7z, NotAnArchive) {
    writeTestFile(dir_ / "bogus.zip", "this is not an archive");
    const Result<bool> got =
        hasFolderInArchive(realPrograms(), realDisk(), kReal7z, dir_ / "bogus.zip");
    EXPECT_FALSE(got.value);
    ASSERT_TRUE(got.err);
    const std::string head = "7z 列表命令失败: ";
    EXPECT_EQ(got.err->message.substr(0, head.size()), head);
    // 7-Zip's own explanation follows, without the line breaks around it.
    EXPECT_GT(got.err->message.size(), head.size());
    EXPECT_NE(got.err->message.back(), '\n');
}

TEST_F(Real7z, EncryptedNamesListedWithThePassword) {
    support::makeTestDirs(dir_ / "in/inner");
    writeTestFile(dir_ / "in/inner/a.txt", "a");
    const std::string password = "pass word";
    const std::string hidden = dir_ / "hidden.7z";
    // The switch -mhe=on encrypts the header too, so even the names cannot be read without the
    // password; with -p alone the listing would succeed.
    ASSERT_FALSE(runProgram(kReal7z,
                            {"a", "-bd", "-mhe=on", "-p" + password, hidden, dir_ / "in/inner"},
                            true)
                     .err);
    const Result<ArchiveListing> right = listArchiveEntries(
        realPrograms(), realDisk(), kReal7z, hidden, {"wrong word", password, "other"});
    EXPECT_TRUE(right.value.hasFolder);
    EXPECT_EQ(right.value.password, 1u);
    EXPECT_FALSE(right.err) << right.err->message;
    // The empty string stands for giving no password: the call turns it into an empty list, not
    // into a list with an empty password.
    for (const std::string& other : {std::string(), std::string("wrong word")}) {
        SCOPED_TRACE(other);
        const Result<bool> got = hasFolderInArchive(
            realPrograms(), realDisk(), kReal7z, hidden,
            other.empty() ? std::vector<std::string>{} : std::vector<std::string>{other});
        EXPECT_FALSE(got.value);
        ASSERT_TRUE(got.err);
        EXPECT_EQ(got.err->message.rfind("7z 列表命令失败: ", 0), 0u);
        EXPECT_EQ(got.err->message.find(password), std::string::npos);
        // Searching for an empty string finds it at 0, so without this condition the check would
        // fail whatever the message says.
        if (!other.empty()) {
            EXPECT_EQ(got.err->message.find(other), std::string::npos);
        }
    }
}

TEST_F(Real7z, ExtractsWithPassword) {
    writeTestFile(dir_ / "secret.txt", "hidden");
    const std::string password = "pass word";
    const std::string made = dir_ / "locked.7z";
    ASSERT_FALSE(
        runProgram(kReal7z, {"a", "-bd", "-p" + password, made, dir_ / "secret.txt"}, true).err);

    // Without overwrite, files already there are kept. The failed try therefore gets a folder of
    // its own, so that nothing it leaves can stand where the good extraction writes.
    const Status wrong =
        extractWith7z(realPrograms(), kReal7z, made, dir_ / "wrong", "nope", false);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->message.find("nope"), std::string::npos);

    EXPECT_FALSE(extractWith7z(realPrograms(), kReal7z, made, dir_ / "right", password, false));
    EXPECT_EQ(support::readTestFile(dir_ / "right/secret.txt"), "hidden");
}

TEST_F(Real7z, WrongPasswordToldFromACutDownload) {
    support::makeTestDirs(dir_ / "in/inner");
    writeTestFile(dir_ / "in/inner/a.txt", "a");
    std::string noise;
    // Repeatable noise: the unsigned product wraps at 32 bits and the top byte is taken, so the
    // first x is 1103527590 and the first byte 0x41. Such data hardly shrinks, which keeps the
    // archives near 100000 bytes.
    for (uint32_t x = 1; noise.size() < 100000;) {
        x = x * 1103515245 + 12345;
        noise += static_cast<char>(x >> 24);
    }
    writeTestFile(dir_ / "in/inner/noise.bin", noise);
    const std::string password = "right one";
    struct Made {
        const char* name;
        std::vector<std::string> switches;
    };
    const std::vector<Made> made = {
        {"zipcrypto.zip", {"-mem=ZipCrypto"}},
        {"aes.zip", {"-mem=AES256"}},
        {"data.7z", {}},
        {"names.7z", {"-mhe=on"}},
    };
    size_t runs = 0;
    std::vector<std::string> programs = {kReal7z};
    if (!support::official7zipDir().empty())
        programs.push_back(support::official7zipDir() + "/linux/x64/7zz");
    for (const Made& m : made) {
        std::vector<std::string> args = {"a", "-bd", "-p" + password};
        args.insert(args.end(), m.switches.begin(), m.switches.end());
        args.push_back(dir_ / m.name);
        args.push_back(dir_ / "in/inner");
        ASSERT_FALSE(runProgram(kReal7z, args, true).err) << m.name;
        for (const std::string& program : programs) {
            SCOPED_TRACE(program + " " + m.name);
            // A folder of its own: with "-aos" the empty files a wrong
            // password left would count as done.
            const std::string out = dir_ / ("out-" + std::to_string(++runs));
            support::makeTestDirs(out);
            const Status wrong =
                extractWith7z(realPrograms(), program, dir_ / m.name, out, "wrong", false);
            ASSERT_TRUE(wrong);
            EXPECT_EQ(wrong->kind, ErrorKind::WrongPassword) << wrong->message;
            // The folder "right" is shared by all rounds, which works because overwrite is true:
            // with existing files kept, later rounds would skip them and prove nothing about the
            // password.
            EXPECT_FALSE(extractWith7z(realPrograms(), program, dir_ / m.name, dir_ / "right",
                                       password, true));
        }
    }
    // A 7z archive cut short fails as cut, whatever the password.
    const std::string whole = support::readTestFile(dir_ / "data.7z");
    // A 7z archive keeps its header at the end, so the first two thirds lack it, and the password
    // given makes no difference. Multiplying before dividing keeps the integer result close to two
    // thirds.
    writeTestFile(dir_ / "cut.7z", whole.substr(0, whole.size() * 2 / 3));
    for (const std::string& program : programs) {
        for (const std::string& given : {password, std::string("wrong")}) {
            SCOPED_TRACE(program + " " + given);
            const Status cut =
                extractWith7z(realPrograms(), program, dir_ / "cut.7z", dir_ / "cut", given, false);
            ASSERT_TRUE(cut);
            EXPECT_EQ(cut->kind, ErrorKind::Other) << cut->message;
        }
    }
}

}  // namespace
}  // namespace wexlo
