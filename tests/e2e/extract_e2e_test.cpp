// The binary against Debian's real 7-Zip, its runs counted: what is extracted
// again and what only listed.

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

// Runs wexlo over archives made by the real 7-Zip and checks that a later pass only lists an
// archive whose entries are in place, while a missing or replaced entry, or the overwrite setting,
// makes it extract again. The base fixture builds the source trees; the derived one puts a shell
// wrapper before 7-Zip that notes each command. A test runs a pass through the wrapper and then
// reads the count, which also empties the record, so a count covers only what ran since the one
// before.
class RealSevenZip : public E2E {
  protected:
    void SetUp() override {
        if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
        E2E::SetUp();
        makeTestDirs(path("src/inner/sub"));
        writeTestFile(path("src/inner/sub/deep.txt"), "deep\n");
        writeTestFile(path("src/inner/top.txt"), "top\n");
        makeTestDirs(path("src/flat"));
        writeTestFile(path("src/flat/a.txt"), "new a\n");
        writeTestFile(path("src/flat/b.txt"), "new b\n");
    }
};

// Runs Debian's 7-Zip and notes each command ("x", "l", ...) in a file.
class CountedSevenZip : public RealSevenZip {
  protected:
    void SetUp() override {
        RealSevenZip::SetUp();
        // GTEST_SKIP returns only from the base SetUp, so without this check the wrapper would
        // still be written for a skipped test.
        if (IsSkipped()) return;
        // Through a descriptor: 7-Zip may write into its output folder only.
        writeTestFile(path("7z-counted"),
                      "#!/bin/sh\necho \"$1\" >&" +
                          std::to_string(support::inheritedAppendFd(path("7z-commands"))) +
                          "\nexec " + kRealSevenZip + " \"$@\"\n");
        ASSERT_EQ(chmod(path("7z-counted").c_str(), 0755), 0);
    }
    Settings counted() const {
        Settings s;
        s.sevenZip = path("7z-counted");
        return s;
    }
    // The extractions since the last call.
    size_t extractions() {
        const std::string commands =
            pathExists(path("7z-commands")) ? readTestFile(path("7z-commands")) : "";
        writeTestFile(path("7z-commands"), "");  // emptied: 7-Zip writes it through a descriptor
        size_t n = 0;
        // An x counts only as a whole line: in "--help\nl\nx\n" the match at 9 follows a newline
        // and counts, while the end of a longer word such as "ax" would not.
        for (size_t at = commands.find("x\n"); at != std::string::npos;
             at = commands.find("x\n", at + 1))
            n += at == 0 || commands[at - 1] == '\n';
        return n;
    }
};

TEST_F(CountedSevenZip, ASolidArchiveAlreadyExtractedIsNotExtractedAgain) {
    makeTestDirs(path("src/album/disc 1"));
    for (int i = 0; i < 4; ++i)
        writeTestFile(path("src/album/disc 1/track " + std::to_string(i) + ".bin"),
                      randomBytes(200000, i));
    writeTestFile(path("src/album/notes.txt"), "notes\n");
    makeArchive(path("scan/album.7z"), {path("src/album")}, {"-ms=on"});
    const auto read = [&] {
        std::vector<std::string> bytes;
        for (int i = 0; i < 4; ++i)
            bytes.push_back(
                readTestFile(path("scan/album/disc 1/track " + std::to_string(i) + ".bin")));
        bytes.push_back(readTestFile(path("scan/album/notes.txt")));
        return bytes;
    };
    const std::vector<std::string> first = runOnePass(counted());
    EXPECT_EQ(extractions(), 1u);
    const std::vector<std::string> files = read();
    EXPECT_EQ(files[4], "notes\n");
    struct stat before {};
    ASSERT_EQ(stat(path("scan/album/notes.txt").c_str(), &before), 0);

    // A second start: every entry is there, so 7-Zip only lists it.
    const std::vector<std::string> second = runOnePass(counted());
    // The log reads the same whether 7-Zip extracted or only listed, so it takes the counted
    // commands to tell the two apart.
    EXPECT_EQ(second, first);
    EXPECT_EQ(extractions(), 0u);
    EXPECT_EQ(read(), files);
    struct stat after {};
    ASSERT_EQ(stat(path("scan/album/notes.txt").c_str(), &after), 0);
    // Rewriting the file with the same bytes would move its change time, which comparing contents
    // cannot show.
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);

    // Anything not as it was brings 7-Zip back.
    ASSERT_EQ(::unlink(path("scan/album/disc 1/track 2.bin").c_str()), 0);
    EXPECT_EQ(runOnePass(counted()), first);
    EXPECT_EQ(extractions(), 1u);
    EXPECT_EQ(read(), files);  // the deleted file is back

    ASSERT_EQ(::unlink(path("scan/album/notes.txt").c_str()), 0);
    // A folder where the archive has a file counts as a difference too; once it is removed, the
    // next pass brings the file back.
    makeTestDirs(path("scan/album/notes.txt"));
    runOnePass(counted());
    EXPECT_EQ(extractions(), 1u);
    removeAll(path("scan/album/notes.txt"));
    runOnePass(counted());
    EXPECT_EQ(extractions(), 1u);
    EXPECT_EQ(read(), files);

    // Every entry is in place by now, so this extraction comes from the setting alone.
    Settings overwrite = counted();
    overwrite.overwrite = true;
    EXPECT_TRUE(contains(runOnePass(overwrite), "解压完成: album.7z → " + path("scan")));
    EXPECT_EQ(extractions(), 1u);
    EXPECT_EQ(read(), files);
}

TEST_F(CountedSevenZip, AFlatArchiveInItsExistingFolder) {
    makeArchive(path("scan/flat.zip"), {path("src/flat/*")});
    // With the default true, the folder left by the first pass would be reason enough to skip the
    // archive, whatever it holds.
    Settings into = counted();
    into.skipIfExist = false;
    const std::vector<std::string> first = runOnePass(into);
    EXPECT_EQ(extractions(), 1u);
    const std::string out = path("scan/flat");
    EXPECT_TRUE(contains(first, "压缩包 flat.zip 无内部目录，创建子目录 " + out)) << last.err;
    EXPECT_TRUE(contains(first, "解压完成: flat.zip → " + out)) << last.err;
    EXPECT_EQ(runOnePass(into), first);
    EXPECT_EQ(extractions(), 0u);
    ASSERT_EQ(::unlink((out + "/b.txt").c_str()), 0);
    EXPECT_EQ(runOnePass(into), first);
    EXPECT_EQ(extractions(), 1u);
    EXPECT_EQ(readTestFile(out + "/b.txt"), "new b\n");
}

}  // namespace
}  // namespace wexlo::support
