// An extraction cut off by a crash: wexlo and 7-Zip killed together half-way.
// The next start must settle what was left so that its first pass finishes
// the extraction, and must touch nothing the user had.

#include <fcntl.h>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "pass word";
const std::string kRecord = "wexlo-pending.json";

void setOld(const std::string& path) {
    const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class Crash : public E2E {
  protected:
    void SetUp() override {
        E2E::SetUp();
        if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
    }

    // The archive's content, from the folder "src", packed with the password.
    void pack(const std::string& archive, const std::vector<std::string>& entries) {
        makeArchive(archive, entries, {"-p" + kPassword});
    }

    // Runs wexlo with the fake 7-Zip, which lists the archive as the real one
    // does and then sleeps in its extraction; meanwhile `cutOff` writes what
    // a 7-Zip killed half-way leaves. Then wexlo and 7-Zip are killed
    // together. Returns the record that was on disk during the extraction.
    std::string crashDuringExtraction(const std::string& archive,
                                      const std::function<void()>& cutOff) {
        const Result<std::string> listing =
            wexlo::runProgram(kRealSevenZip, {"l", "-ba", archive}, true);
        EXPECT_TRUE(listing.ok());
        writeTestFile(path("listing"), listing.value);
        Settings s = fake();
        s.password = kPassword;
        auto child = start(s, {{"FAKE7Z_SLEEP_MS", "120000"},
                               {"FAKE7Z_SLEEP_ON", "x"},
                               {"FAKE7Z_LISTING", path("listing")}});
        EXPECT_TRUE(eventually([&] { return sleepsStarted() == 1; }, 60s)) << child->errSoFar();
        const std::string record = readTestFile(path(kRecord));
        cutOff();
        child->signalGroup(SIGKILL);
        const RunOutput out = child->finish();
        EXPECT_EQ(out.termSignal, SIGKILL) << out.err;
        return record;
    }

    // The next start, with the real 7-Zip.
    std::vector<std::string> restart() {
        Settings s;
        s.password = kPassword;
        const std::vector<std::string> log = runOnePass(s);
        EXPECT_FALSE(pathExists(path(kRecord)));
        EXPECT_EQ(last.err.find(kPassword), std::string::npos);
        return log;
    }

    // Expects `line` to come before the first pass.
    static void expectBeforeFirstPass(const std::vector<std::string>& log,
                                      const std::string& line) {
        const auto settled = std::find(log.begin(), log.end(), line);
        const auto pass = std::find(log.begin(), log.end(), "首次执行扫描和解压...");
        EXPECT_TRUE(settled != log.end() && settled < pass) << line;
    }

    const std::string big_ = randomBytes(300000, 7);
};

TEST_F(Crash, NewFolderIsExtractedAgainWhole) {
    makeTestDirs(path("src"));
    writeTestFile(path("src/a.txt"), "first\n");
    writeTestFile(path("src/big.bin"), big_);
    writeTestFile(path("src/c.txt"), "last\n");
    pack(path("scan/flat.zip"), {path("src/*")});

    std::string output;
    const std::string record = crashDuringExtraction(path("scan/flat.zip"), [&] {
        // Filled under a temporary name, never under the target's.
        output = partialFolderIn(path("scan"), "flat.zip");
        ASSERT_NE(output, "");
        EXPECT_FALSE(pathExists(path("scan/flat")));
        writeTestFile(output + "/a.txt", "first\n");
        writeTestFile(output + "/big.bin", big_.substr(0, 70000));
    });
    EXPECT_NE(record.find(jsonText(output)), std::string::npos) << record;
    EXPECT_NE(record.find(jsonText(path("scan/flat.zip"))), std::string::npos) << record;
    EXPECT_EQ(record.find(kPassword), std::string::npos);

    const std::vector<std::string> log = restart();
    expectBeforeFirstPass(log, "清理未完成的解压: " + path("scan/flat"));
    EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + path("scan/flat"))) << last.err;
    EXPECT_FALSE(pathExists(output));
    EXPECT_EQ(readTestFile(path("scan/flat/a.txt")), "first\n");
    EXPECT_EQ(readTestFile(path("scan/flat/big.bin")), big_);
    EXPECT_EQ(readTestFile(path("scan/flat/c.txt")), "last\n");
}

TEST_F(Crash, OwnFolderIsFilledInAndTheUsersFilesStay) {
    makeTestDirs(path("src/inner/sub"));
    writeTestFile(path("src/inner/big.bin"), big_);
    writeTestFile(path("src/inner/done.txt"), "done\n");
    writeTestFile(path("src/inner/x.txt"), "the archive's x\n");
    writeTestFile(path("src/inner/sub/y.txt"), "y\n");
    pack(path("scan/nested.7z"), {path("src/inner")});
    // What the user had beside the archive, one file under a name the archive uses.
    makeTestDirs(path("scan/inner"));
    writeTestFile(path("scan/notes.txt"), "mine\n");
    writeTestFile(path("scan/inner/x.txt"), "the user's x\n");
    setOld(path("scan/inner/x.txt"));

    std::string output;
    const std::string record = crashDuringExtraction(path("scan/nested.7z"), [&] {
        // Written beside the archive under a name of Wexlo's own, never in place.
        output = partialFolderIn(path("scan"), "nested.7z");
        ASSERT_NE(output, "");
        makeTestDirs(output + "/inner");
        writeTestFile(output + "/inner/done.txt", "done\n");
        writeTestFile(output + "/inner/big.bin", big_.substr(0, 70000));
    });
    EXPECT_NE(record.find(jsonText(output)), std::string::npos) << record;
    EXPECT_NE(record.find(jsonText(path("scan"))), std::string::npos) << record;

    const std::vector<std::string> log = restart();
    expectBeforeFirstPass(log, "清理未完成的解压: " + path("scan"));
    EXPECT_TRUE(contains(log, "解压完成: nested.7z → " + path("scan"))) << last.err;
    EXPECT_EQ(readTestFile(path("scan/inner/big.bin")), big_);
    EXPECT_EQ(readTestFile(path("scan/inner/done.txt")), "done\n");
    EXPECT_EQ(readTestFile(path("scan/inner/sub/y.txt")), "y\n");
    EXPECT_EQ(readTestFile(path("scan/inner/x.txt")), "the user's x\n");
    EXPECT_EQ(readTestFile(path("scan/notes.txt")), "mine\n");
    EXPECT_FALSE(pathExists(output));
}

TEST_F(Crash, UnwritableRecordCostsOneWarning) {
    const std::string program = permissionBoundProgram();
    if (program.empty()) GTEST_SKIP() << "no setpriv to drop root's rights";
    writeTestFile(path("scan/a.zip"), "x");
    writeTestFile(path("config.json"), fake().json());
    ASSERT_EQ(chmod(work.path().c_str(), 0555), 0);
    Child child(program, options());
    EXPECT_TRUE(child.waitForErr(kStartLine, 60s)) << child.errSoFar();
    child.signal(SIGINT);
    last = child.finish();
    chmod(work.path().c_str(), 0755);
    const std::vector<std::string> log = logMessages(last.err);
    EXPECT_EQ(countPrefix(log, "警告: 无法写入解压记录: "), 1u) << last.err;
    for (const std::string& line : log) {
        if (!line.starts_with("警告: 无法写入解压记录: ")) continue;
        EXPECT_TRUE(line.starts_with("警告: 无法写入解压记录: open wexlo-pending.json.") &&
                    line.ends_with(".tmp: Permission denied"))
            << line;
    }
    EXPECT_TRUE(contains(log, "解压完成: a.zip → " + path("scan/a"))) << last.err;
    EXPECT_TRUE(pathExists(path("scan/a/fake-extracted.txt")));
}

}  // namespace
}  // namespace wexlo::support
