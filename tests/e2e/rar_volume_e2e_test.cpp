// RAR sets: only the first volume of a set is an archive of its own.

#include "e2e/e2e.h"
#include "support/rar_headers.h"

namespace wexlo::support {
namespace {

using RarSets = E2E;

TEST_F(RarSets, OnlyTheFirstVolumeReachesSevenZipInEveryPass) {
    const std::string data(2000, 'd');
    writeTestFile(path("scan/a.part1.rar"), rar5Main(0x0001) + data);
    writeTestFile(path("scan/a.part2.rar"), rar5Main(0x0003, 1) + data);
    writeTestFile(path("scan/a.part3.rar"), rar5Main(0x0003, 2) + data);
    writeTestFile(path("scan/b.part01.rar"), rar4Main(0x0111) + data);
    writeTestFile(path("scan/b.part02.rar"), rar4Main(0x0011) + data);
    writeTestFile(path("scan/b.part03.rar"), rar4Main(0x0011) + data);
    // The sets bring their own folder, so 7-Zip writes beside them every pass.
    writeTestFile(path("listing.txt"), "2024-01-01 10:00:00 ....A  5  5  set/a.txt\n");
    Settings s = fake();
    s.stableSeconds = 1;
    const std::string a = path("scan/a.part1.rar");
    const std::string b = path("scan/b.part01.rar");
    const std::vector<ArgVector> want = {
        {"--help"},
        {"l", "-ba", a},
        {"x", a, "-o" + path("scan"), "-y", "-aos"},
        {"l", "-ba", b},
        {"x", b, "-o" + path("scan"), "-y", "-aos"},
    };
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        std::remove(fakeLog().c_str());
        const std::vector<std::string> log =
            runOnePass(s, {{"FAKE7Z_LISTING", path("listing.txt")}});
        EXPECT_TRUE(contains(log, "发现 6 个压缩文件"));
        EXPECT_EQ(fakeRuns(), want);
        EXPECT_TRUE(contains(log, "检查文件是否稳定: a.part1.rar"));
        EXPECT_TRUE(contains(log, "解压完成: b.part01.rar → " + path("scan")));
        // Nothing at all is said about a later volume.
        for (const std::string& message : log) {
            for (const char* later : {"part2", "part3", "part02", "part03"})
                EXPECT_EQ(message.find(later), std::string::npos) << message;
        }
    }
}

TEST_F(RarSets, FilesThatAreNoLaterVolumeAreProcessedAsBefore) {
    std::string damaged = rar4Main(0x0011);
    damaged[15] ^= 0x01;
    const std::string later = rar5Main(0x0003);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"single.part2.rar", rar5Main(0)},
        {"old.part2.rar", rar4Main(0x0001)},
        {"damaged.part2.rar", damaged},
        {"short.part2.rar", later.substr(0, later.size() - 1)},
        {"encrypted.part2.rar", rar5Header(vints({4, 0, 0, 1}) + std::string(16, 'k'))},
        {"zip.part2.rar", "PK\x03\x04"},
    };
    for (const auto& [name, bytes] : files)
        writeTestFile(path("scan/" + name), bytes);
    const std::vector<std::string> log = runOnePass(fake());
    EXPECT_TRUE(contains(log, "发现 6 个压缩文件"));
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.first);
    std::sort(names.begin(), names.end());
    std::vector<ArgVector> want = {{"--help"}};
    for (const std::string& name : names) {
        const std::string archive = path("scan/" + name);
        const std::string folder = archive.substr(0, archive.size() - 4);
        want.push_back({"l", "-ba", archive});
        want.push_back({"x", archive, "-o" + folder, "-y", "-aos"});
        EXPECT_TRUE(contains(log, "解压完成: " + name + " → " + folder));
    }
    EXPECT_EQ(fakeRuns(), want);
}

}  // namespace
}  // namespace wexlo::support
