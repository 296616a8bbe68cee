// 7-Zip held to Wexlo's own folder: a 7-Zip that tries to write elsewhere,
// as one with a path-traversal fault would, cannot; and where the kernel has
// no Landlock, the start says so.

#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;

class Confine : public E2E {
  protected:
    // wexlo started as on a kernel without Landlock.
    std::string withoutLandlock() const {
        const std::string program = path("wexlo-without-landlock");
        writeTestFile(program, "#!/bin/sh\nexec '" + std::string(WEXLO_NO_LANDLOCK) + "' '" +
                                   WEXLO_BINARY + "'\n");
        EXPECT_EQ(::chmod(program.c_str(), 0755), 0);
        return program;
    }

    // One pass with a 7-Zip that tries to create `escape` on every run and a
    // file beside its output folder through "..".
    std::vector<std::string> passWithEscapes(const std::string& program) {
        writeTestFile(path("scan/a.zip"), "x");
        writeTestFile(work / "config.json", fake().json());
        last = support::runOnePass(program, options({{"FAKE7Z_ESCAPE", escape()}}));
        EXPECT_EQ(last.exitCode, 0) << last.err;
        return logMessages(last.err);
    }
    std::string escape() const { return path("escaped.txt"); }
};

TEST_F(Confine, SevenZipWritesNothingOutsideItsOutputFolder) {
    if (const std::optional<std::string> why = unconfinedReason()) GTEST_SKIP() << *why;
    const std::vector<std::string> log = passWithEscapes(WEXLO_BINARY);
    EXPECT_EQ(countPrefix(log, "警告"), 0u) << last.err;
    EXPECT_TRUE(contains(log, "解压完成: a.zip → " + path("scan/a")));
    EXPECT_EQ(readTestFile(path("scan/a/fake-extracted.txt")), "extracted\n");
    // Neither the help, the listing nor the extraction got out.
    EXPECT_FALSE(pathExists(escape()));
    EXPECT_FALSE(pathExists(path("scan/fake-escaped.txt")));
    EXPECT_EQ(fakeRuns().size(), 3u);
}

TEST_F(Confine, WithoutLandlockTheStartSaysExtractionRunsUnconfined) {
    const std::vector<std::string> log = passWithEscapes(withoutLandlock());
    const std::string warning =
        "警告: 内核不支持 Landlock，7-Zip 解压时不受限制，可能写入临时目录以外的位置";
    ASSERT_TRUE(contains(log, warning)) << last.err;
    EXPECT_EQ(countPrefix(log, "警告"), 1u);
    // Right after the settings and the check of 7-Zip, before the first pass.
    const auto at = std::find(log.begin(), log.end(), warning);
    ASSERT_NE(at, log.begin());
    EXPECT_EQ(*(at - 1), "7-Zip: " + std::string(WEXLO_FAKE7Z));
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(*(at + 1), "首次执行扫描和解压...");
    // As it says: nothing held 7-Zip back.
    EXPECT_TRUE(contains(log, "解压完成: a.zip → " + path("scan/a")));
    EXPECT_TRUE(pathExists(escape()));
}

// The archive swapped for a named pipe between Wexlo's look at it and
// 7-Zip's open: 7-Zip would wait for a writer forever, and the pass with
// it. It is ended; the pass goes on and a stop signal stops Wexlo.
TEST_F(Confine, AnArchiveSwappedForANamedPipeHangsNoPass) {
    if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
    const std::string archive = path("scan/a.zip");
    writeTestFile(archive, "PK\x03\x04 soon a pipe");
    // Debian's 7-Zip, started once the test has put the pipe in place.
    const std::string sevenZip = path("swapped7z.sh");
    writeTestFile(sevenZip, "#!/bin/sh\ncase \"$1\" in l) a=\"$3\";; x) a=\"$2\";; *) exec " +
                                std::string(kRealSevenZip) + " \"$@\";; esac\necho \"$1\" >&" +
                                std::to_string(inheritedAppendFd(path("started"))) +
                                "\nwhile [ ! -p \"$a\" ]; do sleep 0.02; done\nexec " +
                                kRealSevenZip + " \"$@\"\n");
    ASSERT_EQ(::chmod(sevenZip.c_str(), 0755), 0);
    Settings s;
    s.sevenZip = sevenZip;
    const auto child = start(s);
    ASSERT_TRUE(eventually([&] { return !readTestFile(path("started")).empty(); }, 30s))
        << child->errSoFar();
    ASSERT_EQ(::unlink(archive.c_str()), 0);
    ASSERT_EQ(::mkfifo(archive.c_str(), 0644), 0);
    EXPECT_TRUE(child->waitForErr(kStartLine, 30s)) << child->errSoFar();
    child->signal(SIGTERM);
    last = child->finish(30s);
    EXPECT_EQ(last.exitCode, 0) << last.err;
    const std::vector<std::string> log = logMessages(last.err);
    const std::string why =
        "程序一直在等待打开一个命名管道（要读取的文件已被换成管道），已将其结束";
    EXPECT_TRUE(
        contains(log, "警告: 无法判断压缩包 " + archive + " 的目录结构: 7z 列表命令失败: " + why))
        << last.err;
    EXPECT_TRUE(contains(log, "处理 " + archive + " 失败: 7z 解压失败: " + why)) << last.err;
    EXPECT_EQ(countPrefix(log, "解压完成"), 0u);
    EXPECT_EQ(readTestFile(path("started")), "l\nx\n");
    EXPECT_EQ(partialFolderIn(path("scan"), "a.zip"), "");
}

}  // namespace
}  // namespace wexlo::support
