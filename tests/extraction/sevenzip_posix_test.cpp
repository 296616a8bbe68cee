/*
 * Checks how 7-Zip is called and how its answers are read: the argument lists, the question
 * whether an archive holds a folder, the detailed listing, and the error messages. The Fake7z
 * tests run a fake program that logs the arguments it receives and fails on request, so they
 * compare what reaches the process with what was meant. The Real7z tests build archives with an
 * installed 7-Zip and read them back through the same functions, and are skipped where it is
 * missing. An empty err or Status means success throughout, and several tests make sure that no
 * password turns up in a message.
 */
#include "extraction/sevenzip.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "extraction/sevenzip_version.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/fake7z_log.h"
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
    std::vector<ArgVector> runs() const { return fake_.runs(); }

    TempDir dir_;
    // Built from dir_, so it has to be declared after it.
    support::Fake7zEnv fake_{dir_.path()};
};

// Sets the two options the extraction arguments depend on; the rest of the configuration keeps its
// defaults.
Config withPassword(const std::string& password, bool overwrite) {
    Config cfg;
    cfg.Password = password;
    cfg.Overwrite = overwrite;
    return cfg;
}

TEST_F(Fake7z, ExtractionArguments) {
    struct Case {
        const char* name;
        std::string password;
        bool overwrite;
        ArgVector tail;  // after "x", archive, "-o"+dir, "-y"
    };
    // -aos skips files that exist and -aoa overwrites them. An empty password adds no -p at all.
    // Quotes and backslashes are passed without escaping, as each argument reaches the program
    // whole and no shell reads it.
    const std::vector<Case> cases = {
        {"no password, keep existing", "", false, {"-aos"}},
        {"no password, overwrite", "", true, {"-aoa"}},
        {"password with a space is one argument", "open sesame", false, {"-popen sesame", "-aos"}},
        {"quotes and backslashes stay as they are", "a\"b\\ c\\", true, {"-pa\"b\\ c\\", "-aoa"}},
    };
    const std::string archive = dir_ / "my archive.zip";
    const std::string out = dir_ / "out dir";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArgVector want = {"x", archive, "-o" + out, "-y"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(extractArgs(archive, out, withPassword(c.password, c.overwrite)), want);
    }
    // And what the program really receives, one run per case.
    for (const Case& c : cases)
        EXPECT_FALSE(extractWith7z(kFake7z, archive, out, withPassword(c.password, c.overwrite)));
    const std::vector<ArgVector> got = runs();
    // Stops here on a different count, because the loop below uses one index for both lists. The
    // runs are logged in order, so run i belongs to case i.
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i],
                  extractArgs(archive, out, withPassword(cases[i].password, cases[i].overwrite)));
}

TEST_F(Fake7z, ListingArgumentsAndRule) {
    const std::string archive = dir_ / "a b.7z";
    // The entry's path decides: "dir/x" lies in a folder and gives true, while "x" in the next
    // listing gives false.
    fake_.setListing("2024-01-01 00:00:00 ....A 1 1  dir/x\n");
    const Result<bool> folder = hasFolderInArchive(kFake7z, archive);
    EXPECT_TRUE(folder.value);
    EXPECT_FALSE(folder.err);
    fake_.setListing("2024-01-01 00:00:00 ....A 1 1  x\n");
    const Result<bool> flat = hasFolderInArchive(kFake7z, archive);
    EXPECT_FALSE(flat.value);
    EXPECT_FALSE(flat.err);
    // No password was given, so neither call has a -p argument and neither is repeated.
    const std::vector<ArgVector> want(2, ArgVector{"l", "-ba", archive});
    EXPECT_EQ(runs(), want);
}

TEST_F(Fake7z, ListingAgainWithThePasswordOnlyAfterAFailure) {
    const std::string archive = dir_ / "a b.7z";
    const std::string password = "top secret";
    fake_.setListing("2024-01-01 00:00:00 ....A 1 1  dir/x\n");
    struct Case {
        const char* name;
        std::string password;
        bool fail;
        std::vector<ArgVector> runs;
    };
    const ArgVector plain{"l", "-ba", archive};
    const ArgVector withPassword{"l", "-ba", "-p" + password, archive};
    const std::vector<Case> cases = {
        {"listed: no second run", password, false, {plain}},
        {"failed without a password: no second run", "", true, {plain}},
        {"failed with a password: once more with it", password, true, {plain, withPassword}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows over all cases, so the runs made so far are counted and just the later
        // ones are compared.
        const size_t before = runs().size();
        ScopedEnv fail("FAKE7Z_FAIL", c.fail ? "l" : "");
        const Result<bool> got = hasFolderInArchive(kFake7z, archive, c.password);
        const std::vector<ArgVector> all = runs();
        EXPECT_EQ(std::vector<ArgVector>(all.begin() + static_cast<long>(before), all.end()),
                  c.runs);
        // On failure the value is false although the listing set above has a folder in it, so a
        // caller has to look at err before it trusts the value.
        EXPECT_EQ(got.value, !c.fail);
        ASSERT_EQ(got.err.has_value(), c.fail);
        if (c.fail) {
            EXPECT_EQ(got.err->message, "7z 列表命令失败: fake failure");
        }
    }
}

TEST_F(Fake7z, ListingOverlongLineIsAnError) {
    // One line of 70000 characters is more than the reader accepts. It has to report that, because
    // a path cut off in the middle could give a wrong answer.
    fake_.setListing(std::string(70000, 'x') + "\n");
    const Result<bool> got = hasFolderInArchive(kFake7z, dir_ / "a.zip");
    EXPECT_FALSE(got.value);
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err->message, "读取 7-Zip 输出失败: 行过长");
}

TEST_F(Fake7z, FailuresCarryTrimmedOutputOnly) {
    // Names the commands that fail: listing, extraction and the check of the program.
    ScopedEnv fail("FAKE7Z_FAIL", "l,x,--help");
    fake_.setListing("D\n");

    const Result<bool> listed = hasFolderInArchive(kFake7z, dir_ / "a.zip");
    EXPECT_FALSE(listed.value);
    ASSERT_TRUE(listed.err);
    EXPECT_EQ(listed.err->message, "7z 列表命令失败: fake failure");

    const std::string password = "top secret";
    const Status extracted =
        extractWith7z(kFake7z, dir_ / "a.zip", dir_ / "out", withPassword(password, true));
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->message, "7z 解压失败: fake failure");
    // The password went to the program as part of an argument, and the message must not repeat it.
    EXPECT_EQ(extracted->message.find("secret"), std::string::npos);
    EXPECT_EQ(extracted->cause, nullptr);

    const Status verified = verifySevenZip(kFake7z).err;
    ASSERT_TRUE(verified);
    // Unlike the other two, the check reports the exit status and not the program's output, and it
    // keeps the underlying error as the cause.
    EXPECT_EQ(verified->message,
              "无法执行 7-Zip \"" + kFake7z + "\"，请检查 seven_zip_path: 程序退出，状态码 2");
    ASSERT_NE(verified->cause, nullptr);
}

TEST_F(Fake7z, ProgramThatDoesNotStart) {
    const std::string missing = dir_ / "no \"such\"\\7z";
    const Status verified = verifySevenZip(missing).err;
    ASSERT_TRUE(verified);
    // The message shows the path with its quotes and backslash escaped, so that the end of the
    // quoted path stays clear: no "such"\7z becomes no \"such\"\\7z.
    const std::string head =
        "无法执行 7-Zip \"" + dir_.path() + "/no \\\"such\\\"\\\\7z\"，请检查 seven_zip_path: ";
    EXPECT_EQ(verified->message.substr(0, head.size()), head);
    ASSERT_NE(verified->cause, nullptr);
    EXPECT_EQ(verified->message, head + verified->cause->message);
    EXPECT_FALSE(verified->cause->message.empty());

    const Result<bool> listed = hasFolderInArchive(missing, dir_ / "a.zip");
    ASSERT_TRUE(listed.err);
    // No program ran, so there is no output to add and the message ends after its fixed part.
    EXPECT_EQ(listed.err->message, "7z 列表命令失败: ");
    const Status extracted =
        extractWith7z(missing, dir_ / "a.zip", dir_ / "out", withPassword("pw", false));
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->message, "7z 解压失败: ");
}

TEST_F(Fake7z, TextWithNulRunsNothing) {
    // The system would cut both at the NUL: 7-Zip would get "-pab", and the
    // fake would run for the check.
    const Status extracted = extractWith7z(kFake7z, dir_ / "a.zip", dir_ / "out",
                                           withPassword(std::string("ab\0cd", 5), false));
    ASSERT_TRUE(extracted);
    // The arguments are counted from one: x, the archive, -o, -y, and then the password as the
    // fifth.
    EXPECT_EQ(extracted->message,
              "7z 解压失败: 第 5 个参数中含有空字符（U+0000），无法原样交给程序，未执行");
    // The detailed listing that settles a crash takes the password too.
    const Result<std::vector<ListedFile>> listed =
        listArchiveFiles(kFake7z, dir_ / "a.zip", std::string("ab\0cd", 5));
    ASSERT_TRUE(listed.err);
    EXPECT_EQ(listed.err->message,
              "7z 列表命令失败: 第 5 个参数中含有空字符（U+0000），无法原样交给程序，未执行");
    // The path has a message of its own and shows the NUL as \x00, so the text behind it stays
    // visible.
    const Status verified = verifySevenZip(kFake7z + std::string("\0junk", 5)).err;
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->message, "无法执行 7-Zip \"" + kFake7z +
                                     "\\x00junk\"，请检查 seven_zip_path: "
                                     "程序路径中含有空字符（U+0000），无法原样交给系统");
    // The check comes before the start of the program, so the log stays empty after all three
    // calls.
    EXPECT_TRUE(runs().empty());
}

TEST_F(Fake7z, BareNameFoundOnPath) {
    // The fake's own name, looked up in its directory only.
    ScopedEnv path("PATH", dirName(kFake7z));
    EXPECT_FALSE(verifySevenZip(baseName(kFake7z)).err);
    EXPECT_EQ(runs(), std::vector<ArgVector>{{"--help"}});
}

// Archives made by the real 7-Zip, listed by it.
class Real7z : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests below may rely on
        // the program.
        if (::access(kReal7z.c_str(), X_OK) != 0) GTEST_SKIP() << kReal7z << " is missing";
    }

    // Adds the paths (absolute) to a new archive: 7-Zip stores each under its last name.
    std::string archive(const std::string& name, const std::vector<std::string>& paths) {
        const std::string out = dir_ / name;
        std::vector<std::string> args = {"a", "-bd", out};
        args.insert(args.end(), paths.begin(), paths.end());
        const Result<std::string> made = runProgram(kReal7z, args, true);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the path.
        EXPECT_FALSE(made.err) << made.value;
        return out;
    }

    TempDir dir_;
};

TEST_F(Real7z, HelpTextNamesTheVersion) {
    const Result<std::string> help = verifySevenZip(kReal7z);
    ASSERT_TRUE(help.ok()) << help.err->message;
    EXPECT_TRUE(helpTextVersion(help.value)) << help.value;
}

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

    // An empty folder beside plain files: the archive still counts as flat, so a folder entry with
    // nothing below it is not enough for true. The space in "d e.txt" must not mislead the reading
    // of the line either.
    const std::vector<std::string> flat = {dir_ / "flat/empty dir", dir_ / "flat/c.txt",
                                           dir_ / "flat/d e.txt"};
    struct Case {
        std::string archive;
        bool folder;
    };
    // The archives are made while this table is built, so they all exist before the first listing.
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
        const Result<bool> got = hasFolderInArchive(kReal7z, c.archive);
        // The streamed text is evaluated on failure alone, that is when err holds a value, so
        // reading it here is fine on success.
        EXPECT_FALSE(got.err) << got.err->message;
        EXPECT_EQ(got.value, c.folder);
    }
}

TEST_F(Real7z, NotAnArchive) {
    writeTestFile(dir_ / "bogus.zip", "this is not an archive");
    const Result<bool> got = hasFolderInArchive(kReal7z, dir_ / "bogus.zip");
    EXPECT_FALSE(got.value);
    ASSERT_TRUE(got.err);
    const std::string head = "7z 列表命令失败: ";
    EXPECT_EQ(got.err->message.substr(0, head.size()), head);
    // 7-Zip's own explanation follows, without the line breaks around it.
    EXPECT_GT(got.err->message.size(), head.size());
    // The message is put into one log line, so 7-Zip's closing line break has to be gone.
    EXPECT_NE(got.err->message.back(), '\n');
}

TEST_F(Real7z, EncryptedNamesListedWithThePassword) {
    support::makeTestDirs(dir_ / "in/inner");
    writeTestFile(dir_ / "in/inner/a.txt", "a");
    const std::string password = "pass word";
    const std::string hidden = dir_ / "hidden.7z";
    // -mhe=on encrypts the names as well as the contents, so even a listing needs the password.
    ASSERT_FALSE(runProgram(kReal7z,
                            {"a", "-bd", "-mhe=on", "-p" + password, hidden, dir_ / "in/inner"},
                            true)
                     .err);
    const Result<bool> right = hasFolderInArchive(kReal7z, hidden, password);
    EXPECT_TRUE(right.value);
    EXPECT_FALSE(right.err) << right.err->message;
    // Both ways to fail: no password, where nothing more can be tried, and a wrong one, which the
    // second run passes on in vain.
    for (const std::string& other : {std::string(), std::string("wrong word")}) {
        SCOPED_TRACE(other);
        const Result<bool> got = hasFolderInArchive(kReal7z, hidden, other);
        EXPECT_FALSE(got.value);
        ASSERT_TRUE(got.err);
        EXPECT_EQ(got.err->message.rfind("7z 列表命令失败: ", 0), 0u);
        EXPECT_EQ(got.err->message.find(password), std::string::npos);
        // An empty text is found in every string, so this check makes sense for the wrong password
        // only.
        if (!other.empty()) {
            EXPECT_EQ(got.err->message.find(other), std::string::npos);
        }
    }
}

TEST_F(Real7z, ExtractsWithPassword) {
    writeTestFile(dir_ / "secret.txt", "hidden");
    const std::string password = "pass word";
    const std::string made = dir_ / "locked.7z";
    // Without -mhe=on the names stay readable and just the contents are encrypted, so the wrong
    // password shows up during the extraction.
    ASSERT_FALSE(
        runProgram(kReal7z, {"a", "-bd", "-p" + password, made, dir_ / "secret.txt"}, true).err);

    const Status wrong = extractWith7z(kReal7z, made, dir_ / "wrong", withPassword("nope", false));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->message.find("nope"), std::string::npos);

    // Goes to a folder of its own: existing files are skipped here, so anything the failed run
    // left in the same place would be kept in place of the real content.
    EXPECT_FALSE(extractWith7z(kReal7z, made, dir_ / "right", withPassword(password, false)));
    EXPECT_EQ(support::readTestFile(dir_ / "right/secret.txt"), "hidden");
}

TEST_F(Real7z, DetailedListingGivesSizesAndCrcs) {
    const std::string big(100000, 'b');
    support::makeTestDirs(dir_ / "d/内部 目录");
    writeTestFile(dir_ / "d/内部 目录/名 字.txt", "名字");
    writeTestFile(dir_ / "d/big.bin", big);
    writeTestFile(dir_ / "d/empty", "");
    // Folders are missing from the result, as it holds files alone. The size counts bytes: the two
    // characters of "名字" take 3 each in UTF-8, which makes 6.
    const std::vector<ListedFile> want = {
        {"d/big.bin", 100000, crc32Update(0, big)},
        {"d/empty", 0, std::nullopt},
        {"d/内部 目录/名 字.txt", 6, crc32Update(0, "名字")},
    };
    // The order of the entries is up to the archive, so both sides are compared sorted by path.
    const auto sorted = [](std::vector<ListedFile> files) {
        std::sort(files.begin(), files.end(),
                  [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
        return files;
    };
    const std::string password = "pass word";
    const std::string hidden = dir_ / "hidden.7z";
    ASSERT_FALSE(
        runProgram(kReal7z, {"a", "-bd", "-mhe=on", "-p" + password, hidden, dir_ / "d"}, true)
            .err);
    for (const std::string& made :
         {archive("d.zip", {dir_ / "d"}), archive("d.7z", {dir_ / "d"})}) {
        SCOPED_TRACE(made);
        const Result<std::vector<ListedFile>> got = listArchiveFiles(kReal7z, made, "");
        ASSERT_TRUE(got.ok()) << got.err->message;
        std::vector<ListedFile> files = sorted(got.value);
        // zip keeps a CRC for an empty file, 7z does not.
        if (made.ends_with(".zip") && files.size() == 3) files[1].crc.reset();
        EXPECT_EQ(files, want);
    }
    // Names encrypted too: listed with the password only.
    const Result<std::vector<ListedFile>> withPassword =
        listArchiveFiles(kReal7z, hidden, password);
    ASSERT_TRUE(withPassword.ok()) << withPassword.err->message;
    EXPECT_EQ(sorted(withPassword.value), want);
    const Result<std::vector<ListedFile>> without = listArchiveFiles(kReal7z, hidden, "");
    ASSERT_FALSE(without.ok());
    // The call was made without the password, and the message for the unreadable archive must not
    // contain it either.
    EXPECT_EQ(without.err->message.find(password), std::string::npos);
}

}  // namespace
}  // namespace wexlo
