// ZIP archives from a Chinese Windows, names in code page 936 without the
// UTF-8 flag: extracted on Linux under the names that Windows shows.

#include <unistd.h>

#include <filesystem>

#include "core/text.h"
#include "platform/fs.h"
#include "support/legacy_zip.h"
#include "support/rar_sets.h"

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

// Debian's 7-Zip, and the official one when the tests have it.
std::vector<std::string> sevenZips() {
    std::vector<std::string> programs;
    if (access(kRealSevenZip, X_OK) == 0) programs.push_back(kRealSevenZip);
    if (!official7zipDir().empty()) programs.push_back(official7zipDir() + "/linux/x64/7zz");
    return programs;
}

// Every name below the folder that is not valid UTF-8.
std::vector<std::string> namesNotUtf8(const std::string& dir) {
    std::vector<std::string> bad;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!isValidUtf8(entry.path().filename().string())) bad.push_back(entry.path());
    }
    return bad;
}

class LegacyNames : public E2E {};

TEST_F(LegacyNames, ExtractedUnderTheNamesWindowsShows) {
    const std::vector<std::string> programs = sevenZips();
    if (programs.empty()) GTEST_SKIP() << "no 7-Zip";
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string scan = path("scan");
        removeAll(scan);
        makeTestDirs(scan + "/照片");
        // A name the user already has: without overwrite it stays theirs.
        writeTestFile(scan + "/照片/数据.txt", "the user's\n");
        writeLegacyZips({
            {scan + "/flat.zip", {zipFile("数据.txt", "flat\n")}},
            // 一 is D2 BB in code page 936, which UTF-8 reads as һ.
            {scan + "/photos.zip",
             {zipFolder("照片/"), zipFile("照片/一.txt", "one\n"),
              zipFile("照片/数据.txt", "two\n")}},
            // 誠 is D5 5C: the "\" byte made the archive look as if it had an inner folder.
            {scan + "/sincere.zip", {zipFile("誠品.txt", "s\n")}},
            {scan + "/flagged.zip", {utf8ZipFile("文档/说明.txt", "utf8\n")}},
        });
        Settings settings;
        settings.sevenZip = program;
        const std::vector<std::string> log = runOnePass(settings);

        EXPECT_EQ(readTestFile(scan + "/flat/数据.txt"), "flat\n");
        EXPECT_EQ(readTestFile(scan + "/照片/一.txt"), "one\n");
        EXPECT_EQ(readTestFile(scan + "/照片/数据.txt"), "the user's\n");
        EXPECT_EQ(readTestFile(scan + "/sincere/誠品.txt"), "s\n");
        EXPECT_EQ(readTestFile(scan + "/文档/说明.txt"), "utf8\n");
        EXPECT_EQ(namesNotUtf8(scan), std::vector<std::string>{});
        EXPECT_TRUE(contains(log, "压缩包 photos.zip 包含内部目录，直接解压到 " + scan))
            << last.err;
        EXPECT_TRUE(contains(log, "解压完成: photos.zip → " + scan)) << last.err;
        EXPECT_TRUE(contains(log, "压缩包 sincere.zip 无内部目录，创建子目录 " + scan + "/sincere"))
            << last.err;
        EXPECT_TRUE(contains(log, "解压完成: flat.zip → " + scan + "/flat")) << last.err;
        EXPECT_TRUE(contains(log, "解压完成: flagged.zip → " + scan)) << last.err;
    }
}

}  // namespace
}  // namespace wexlo::support
