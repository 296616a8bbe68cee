// The binary with a stand-in 7-Zip that records every argument vector.

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using FakeSevenZip = E2E;

TEST_F(FakeSevenZip, OrderAcrossScanDirectoriesAndOverlapsOnce) {
    makeTestDirs(path("b"));
    makeTestDirs(path("a/deeper"));
    writeTestFile(path("b/a.zip"), "x");
    writeTestFile(path("a/z.zip"), "x");
    writeTestFile(path("a/deeper/m.RAR"), "x");
    Settings s = fake();
    s.scanDirs = {"b", "a", "./a", "b/../a", path("a"), path("a") + "//deeper/"};
    const std::vector<std::string> log = runOnePass(s);
    EXPECT_TRUE(contains(log, "发现 3 个压缩文件"));
    std::vector<std::string> listed;
    for (const ArgVector& run : fakeRuns()) {
        if (run.size() == 3 && run[0] == "l") listed.push_back(run[2]);
    }
    const std::vector<std::string> want = {path("a/deeper/m.RAR"), path("a/z.zip"),
                                           path("b/a.zip")};
    EXPECT_EQ(listed, want);
}

TEST_F(FakeSevenZip, ListingAndExtractionFailures) {
    writeTestFile(path("scan/a.zip"), "x");
    writeTestFile(path("scan/b.zip"), "x");
    Settings s = fake();
    std::vector<std::string> log = runOnePass(s, {{"FAKE7Z_FAIL", "l"}});
    const std::string a = path("scan/a.zip");
    EXPECT_TRUE(
        contains(log, "警告: 无法判断压缩包 " + a + " 的目录结构: 7z 列表命令失败: fake failure"));
    EXPECT_TRUE(contains(log, "压缩包 a.zip 无内部目录，创建子目录 " + path("scan/a")));
    EXPECT_TRUE(pathExists(path("scan/a/fake-extracted.txt")));

    // a and b have their folders now and are skipped; a new archive fails.
    writeTestFile(path("scan/c.zip"), "x");
    log = runOnePass(s, {{"FAKE7Z_FAIL", "x"}});
    EXPECT_TRUE(contains(log, "处理 " + path("scan/c.zip") + " 失败: 7z 解压失败: fake failure"));
    EXPECT_FALSE(pathExists(path("scan/c")));
}

TEST_F(FakeSevenZip, HostileNamesReachSevenZipUntouched) {
    const std::vector<std::string> names = {
        "a b.zip",         "q\"uote's.zip", "$(touch canary).zip", "`touch canary`.zip",
        "semi;colon.zip",  "amp&and|.zip",  "-leading.zip",        "中文 压缩包.zip",
        "bad\xff\xfe.zip", "new\nline.zip", "back\\slash.zip",     "*glob?.zip",
    };
    for (const std::string& name : names)
        writeTestFile(path("scan/" + name), "x");
    const std::vector<std::string> log = runOnePass(fake());
    EXPECT_TRUE(contains(log, "发现 " + std::to_string(names.size()) + " 个压缩文件"));
    std::vector<ArgVector> want = {{"--help"}};
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        const std::string archive = path("scan/" + name);
        const std::string folder = archive.substr(0, archive.size() - 4);
        want.push_back({"l", "-ba", archive});
        want.push_back(
            {"x", archive, "-o" + support::partialFolder(path("scan"), name), "-y", "-aos"});
        EXPECT_TRUE(pathExists(folder + "/fake-extracted.txt")) << name;
    }
    EXPECT_EQ(fakeRuns(), want);
    EXPECT_FALSE(pathExists(path("canary")));
    EXPECT_FALSE(pathExists(path("scan/canary")));
}

}  // namespace
}  // namespace wexlo::support
