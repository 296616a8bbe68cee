// Faults around a running pass: 7-Zip killed or gone, files and folders
// vanishing under it, permissions, huge listings, many archives, deep trees
// and link loops. The program must log, go on, and never lose or half-leave
// anything that stops a later pass from retrying.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e/e2e.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The processes whose parent is pid (all of its threads' children).
std::vector<int> childrenOf(int pid) {
    std::vector<int> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "children");
        for (int child = 0; in >> child;)
            children.push_back(child);
    }
    return children;
}

size_t openDescriptors(int pid) {
    std::error_code ec;
    const auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
    return static_cast<size_t>(std::distance(it, fs::directory_iterator()));
}

std::string flatListing(size_t bytes) {
    const std::string line = "2024-05-01 10:00:00 ....A         1234          567  file.txt\n";
    std::string out;
    out.reserve(bytes + line.size());
    while (out.size() < bytes)
        out += line;
    return out;
}

class Faults : public E2E {
  protected:
    std::vector<std::string> stop(Child& child) {
        EXPECT_TRUE(child.waitForErr(kStartLine, 60s)) << child.errSoFar();
        child.signal(SIGINT);
        last = child.finish();
        EXPECT_EQ(last.exitCode, 0) << last.err;
        return logMessages(last.err);
    }
};

TEST_F(Faults, SevenZipKilledDuringAnExtraction) {
    writeTestFile(path("scan/a.zip"), "x");
    writeTestFile(path("scan/b.zip"), "x");
    auto child = start(fake(), {{"FAKE7Z_SLEEP_MS", "60000"}, {"FAKE7Z_SLEEP_ON", "x"}});
    // Each extraction is killed half-way, after it has written part of its output.
    struct Kill {
        std::string archive;
        int sig;
    };
    const Kill kills[] = {{"a.zip", SIGKILL}, {"b.zip", SIGTERM}};
    for (size_t i = 0; i < std::size(kills); ++i) {
        ASSERT_TRUE(eventually([&] { return sleepsStarted() == i + 1; }, 30s)) << child->errSoFar();
        // A new folder is filled under a temporary name.
        const std::string output = partialFolderIn(path("scan"), kills[i].archive);
        ASSERT_NE(output, "");
        writeTestFile(output + "/partial.bin", "half");
        const std::vector<int> sevenZip = childrenOf(child->pid());
        ASSERT_EQ(sevenZip.size(), 1u);
        ASSERT_EQ(kill(sevenZip[0], kills[i].sig), 0);
    }
    std::vector<std::string> log = stop(*child);
    // Nothing printed before the kill, so nothing follows the colon.
    EXPECT_TRUE(contains(log, "处理 " + path("scan/a.zip") + " 失败: 7z 解压失败: "));
    EXPECT_TRUE(contains(log, "处理 " + path("scan/b.zip") + " 失败: 7z 解压失败: "));
    EXPECT_EQ(countPrefix(log, "解压完成"), 0u);
    // The half-filled folders are gone, so the next pass does not skip them.
    EXPECT_FALSE(pathExists(path("scan/a")));
    EXPECT_FALSE(pathExists(path("scan/b")));
    EXPECT_EQ(partialFolderIn(path("scan"), "a.zip"), "");
    EXPECT_EQ(partialFolderIn(path("scan"), "b.zip"), "");

    log = runOnePass(fake());
    EXPECT_TRUE(contains(log, "解压完成: a.zip → " + path("scan/a")));
    EXPECT_TRUE(contains(log, "解压完成: b.zip → " + path("scan/b")));
    EXPECT_TRUE(pathExists(path("scan/a/fake-extracted.txt")));
    EXPECT_FALSE(pathExists(path("scan/a/partial.bin")));
}

TEST_F(Faults, ScanDirectoryRemovedDuringAPass) {
    makeTestDirs(path("one"));
    makeTestDirs(path("two/sub"));
    writeTestFile(path("one/a.zip"), "x");
    writeTestFile(path("two/b.zip"), "x");
    writeTestFile(path("two/sub/c.zip"), "x");
    Settings s = fake();
    s.scanDirs = {"one", "two"};
    auto child = start(s, {{"FAKE7Z_SLEEP_MS", "3000"}, {"FAKE7Z_SLEEP_ON", "l"}});
    // While the first archive is being listed, the other directory goes.
    ASSERT_TRUE(eventually([&] { return sleepsStarted() == 1; }, 30s)) << child->errSoFar();
    fs::remove_all(path("two"));
    std::vector<std::string> log = stop(*child);
    EXPECT_TRUE(contains(log, "发现 3 个压缩文件"));
    EXPECT_TRUE(contains(log, "解压完成: a.zip → " + path("one/a")));
    for (const char* gone : {"two/b.zip", "two/sub/c.zip"}) {
        EXPECT_EQ(countPrefix(log, "处理 " + path(gone) + " 失败: 无法访问压缩包: "), 1u) << gone;
    }
    EXPECT_FALSE(pathExists(path("two")));

    log = runOnePass(s);
    EXPECT_TRUE(contains(log, "扫描目录不存在: two"));
    EXPECT_TRUE(contains(log, "跳过 a.zip：目标目录已存在 " + path("one/a")));
}

TEST_F(Faults, TargetParentReadOnly) {
    if (access(kRealSevenZip, X_OK) != 0) GTEST_SKIP() << "no " << kRealSevenZip;
    makeTestDirs(path("src/inner"));
    writeTestFile(path("src/inner/in.txt"), "in\n");
    writeTestFile(path("src/flat.txt"), "flat\n");
    makeTestDirs(path("scan/locked"));
    makeArchive(path("scan/locked/flat.zip"), {path("src/flat.txt")});
    makeArchive(path("scan/locked/nested.zip"), {path("src/inner")});
    makeArchive(path("scan/open.zip"), {path("src/flat.txt")});
    ASSERT_EQ(chmod(path("scan/locked").c_str(), 0555), 0);

    const std::string program = permissionBoundProgram();
    if (program.empty()) GTEST_SKIP() << "no setpriv to drop root's rights";
    writeTestFile(work / "config.json", Settings{}.json());
    Child child(program, options());
    const std::vector<std::string> log = stop(child);

    const std::string locked = path("scan/locked");
    EXPECT_EQ(countPrefix(log, "处理 " + locked + "/flat.zip 失败: 创建输出目录失败: "), 1u)
        << last.err;
    // Wexlo's own folder cannot be made there, so 7-Zip never runs.
    EXPECT_EQ(countPrefix(log, "处理 " + locked + "/nested.zip 失败: 创建输出目录失败: "), 1u)
        << last.err;
    EXPECT_TRUE(contains(log, "解压完成: open.zip → " + path("scan/open")));
    EXPECT_EQ(readTestFile(path("scan/open/flat.txt")), "flat\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(locked))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"flat.zip", "nested.zip"}));
    chmod(locked.c_str(), 0755);
}

TEST_F(Faults, LogReaderGoesAway) {
    // Standard error is a pipe whose reader quits after one byte: the pass
    // must still run to its end.
    writeTestFile(path("scan/a.zip"), "x");
    writeTestFile(work / "config.json", fake().json());
    const std::string script = path("log-to-a-quitter");
    writeTestFile(script,
                  "#!/bin/sh\n" + std::string(WEXLO_BINARY) + " 2>&1 | head -c 1 >/dev/null\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    Child child(script, options());
    EXPECT_TRUE(eventually([&] { return pathExists(path("scan/a/fake-extracted.txt")); }, 30s));
    child.signalGroup(SIGTERM);
    child.finish();
    const std::vector<ArgVector> want = {
        {"--help"},
        {"l", "-ba", path("scan/a.zip")},
        {"x", path("scan/a.zip"), "-o" + partialFolder(path("scan"), "a.zip"), "-y", "-aos"},
    };
    EXPECT_EQ(fakeRuns(), want);
}

TEST_F(Faults, ListingsOfSeveralMegabytes) {
    const size_t size = 8 << 20;
    struct Case {
        const char* name;
        std::string listing;
        std::string message;
    };
    const std::string folderLine = "2024-05-01 10:00:00 ....A 1 1  dir/last.txt\n";
    const Case cases[] = {
        {"flat", flatListing(size), "压缩包 a.zip 无内部目录，创建子目录 " + path("scan/a")},
        {"folder entry last", flatListing(size) + folderLine,
         "压缩包 a.zip 包含内部目录，直接解压到 " + path("scan")},
        {"one line", std::string(size, 'x'),
         "警告: 无法判断压缩包 " + path("scan/a.zip") + " 的目录结构: 读取 7-Zip 输出失败: 行过长"},
    };
    writeTestFile(path("scan/a.zip"), "x");
    Settings s = fake();
    s.skipIfExist = false;
    for (const Case& c : cases) {
        writeTestFile(path("listing"), c.listing);
        const std::vector<std::string> log = runOnePass(s, {{"FAKE7Z_LISTING", path("listing")}});
        EXPECT_TRUE(contains(log, c.message)) << c.name << "\n" << last.err.substr(0, 4000);
        EXPECT_EQ(countPrefix(log, "解压完成: a.zip"), 1u) << c.name;
    }
}

using LongFaults = Faults;

TEST_F(LongFaults, TenThousandArchivesInOnePass) {
    // Over ten thousand 7-Zip runs: the stand-in is the cheapest program there
    // is, so that the pass, not the starting of programs, is what is measured.
    // It lists nothing, extracts nothing and always succeeds. Nine archives in
    // ten already have their folder and are skipped after their listing.
    const size_t count = 10000;
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "scan/d" + std::to_string(i % 10) + "/a" + std::to_string(i);
        makeTestDirs(i % 10 == 0 ? dirName(path(name)) : path(name));
        writeTestFile(path(name + ".zip"), "x");
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    Settings s;
    s.sevenZip = "/bin/true";
    auto child = start(s);
    ASSERT_TRUE(child->waitForErr(kStartLine, 280s));
    // Every 7-Zip run's pipe is closed and every child waited for: a leak
    // would pile up here.
    EXPECT_LT(openDescriptors(child->pid()), 16u);
    EXPECT_TRUE(childrenOf(child->pid()).empty());
    const std::vector<std::string> log = stop(*child);
    EXPECT_TRUE(contains(log, "发现 10000 个压缩文件"));
    // The last line of each archive names its folder, in sorted order.
    std::vector<std::string> folders;
    for (const std::string& line : log) {
        if (line.rfind("解压完成: ", 0) == 0) folders.push_back(line.substr(line.find("→ ") + 4));
        const size_t skip = line.find("：目标目录已存在 ");
        if (skip != std::string::npos)
            folders.push_back(line.substr(skip + std::string("：目标目录已存在 ").size()));
    }
    EXPECT_EQ(countPrefix(log, "解压完成: "), count / 10);
    ASSERT_EQ(folders.size(), count);
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(folders[i], path(names[i])) << i;
}

TEST_F(Faults, DeepTrees) {
    // 200 levels, well within the system's path length.
    std::string deep = "scan/deep";
    for (int level = 0; level < 200; ++level)
        deep += "/level" + std::to_string(level);
    makeTestDirs(path(deep));
    writeTestFile(path(deep + "/a.zip"), "x");

    // Deeper than any path the system accepts: built and removed step by step
    // below an open folder, since the full path cannot be used.
    makeTestDirs(path("long/top"));
    writeTestFile(path("long/top/b.zip"), "x");
    int fd = open(path("long/top").c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(200, 'n');
    for (int level = 0; level < 40 && fd >= 0; ++level) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    close(fd);

    Settings s = fake();
    s.scanDirs = {"long", "scan"};
    const std::vector<std::string> log = runOnePass(s);
    // The folder past the system's limit is named once; the walk goes on
    // with what lies beside it.
    EXPECT_EQ(countPrefix(log, "警告: 无法读取目录 long/top/" + name + "/"), 1u)
        << last.err.substr(0, 2000);
    EXPECT_EQ(countPrefix(log, "扫描目录 "), 0u);
    EXPECT_TRUE(contains(log, "发现 2 个压缩文件"));
    EXPECT_TRUE(pathExists(path(deep + "/a/fake-extracted.txt")));
    EXPECT_TRUE(pathExists(path("long/top/b/fake-extracted.txt")));
    EXPECT_FALSE(removeAll(path("long")));
}

TEST_F(Faults, LinkLoopsAreNeverFollowed) {
    makeTestDirs(path("scan/sub"));
    writeTestFile(path("scan/sub/a.zip"), "x");
    fs::create_directory_symlink(".", path("scan/loop"));
    fs::create_directory_symlink("..", path("scan/sub/up"));
    fs::create_symlink("self", path("scan/sub/self"));
    fs::create_symlink("ring.zip", path("scan/ring.zip"));  // a link to itself
    fs::create_directory_symlink("sub", path("scan/dirlink.zip"));
    fs::create_symlink("looped", path("looped"));  // a whole scan directory
    Settings s = fake();
    s.scanDirs = {"looped", "scan"};
    const std::vector<std::string> log = runOnePass(s);
    EXPECT_EQ(countPrefix(log, "扫描目录 looped 失败: "), 1u);
    EXPECT_TRUE(contains(log, "发现 3 个压缩文件"));
    EXPECT_EQ(countPrefix(log, "处理 " + path("scan/ring.zip") + " 失败: 无法访问压缩包: "), 1u);
    // The link to a folder is a folder to the archive procedure: passed over.
    const std::vector<ArgVector> want = {
        {"--help"},
        {"l", "-ba", path("scan/sub/a.zip")},
        {"x", path("scan/sub/a.zip"), "-o" + partialFolder(path("scan/sub"), "a.zip"), "-y",
         "-aos"},
    };
    EXPECT_EQ(fakeRuns(), want);
}

}  // namespace
}  // namespace wexlo::support
