// RAR sets: only the first volume of a set is an archive of its own (files
// that only look like later volumes are a shared scenario).

#include <filesystem>

#include "e2e/e2e.h"
#include "support/rar_sets.h"

namespace wexlo::support {
namespace {

// Real sets made by WinRAR (RAR 4 and 5, solid and not, stored and
// compressed), extracted by the official 7-Zip, which reads RAR.
class RealRarSets : public E2E {
  protected:
    // Both the sets and the official 7-Zip come from outside the source tree, so the test is
    // skipped when either is absent.
    void SetUp() override {
        sets_ = rarSets();
        if (sets_.empty()) GTEST_SKIP() << "no RAR volume sets (WEXLO_RAR_SETS)";
        if (official7zipDir().empty()) GTEST_SKIP() << "no official 7-Zip (WEXLO_OFFICIAL_7ZIP)";
        sevenZip_ = official7zipDir() + "/linux/x64/7zz";
        E2E::SetUp();
    }

    std::vector<RarSet> sets_;
    std::string sevenZip_;
};

// The expected files come from running the same 7-Zip directly on the first volume, outside the
// scan folder, so the test needs no list of what a set contains.
TEST_F(RealRarSets, EachSetIsExtractedOnceFromItsFirstVolume) {
    size_t volumes = 0;
    for (const RarSet& set : sets_) {
        makeTestDirs(path("scan/" + set.name));
        for (const std::string& volume : set.volumes) {
            std::filesystem::copy_file(rarSetsDir() + "/" + set.name + "/" + volume,
                                       path("scan/" + set.name + "/" + volume));
        }
        volumes += set.volumes.size();
        // What the same 7-Zip gives on its own.
        const Result<std::string> reference =
            runProgram(sevenZip_,
                       {"x", "-y", "-o" + path("reference/" + set.name),
                        rarSetsDir() + "/" + set.name + "/" + set.volumes.front()},
                       true);
        // Without a reference there is nothing to compare with, so the test stops here and prints
        // what 7-Zip said.
        ASSERT_TRUE(reference.ok()) << set.name << reference.value;
    }
    Settings s;
    s.sevenZip = sevenZip_;
    s.fileTypes = {".rar"};
    const std::vector<std::string> log = runOnePass(s);
    EXPECT_TRUE(contains(log, "发现 " + std::to_string(volumes) + " 个压缩文件")) << last.err;
    // One completed extraction per set, however many volumes it has.
    EXPECT_EQ(countPrefix(log, "解压完成: "), sets_.size()) << last.err;
    for (const RarSet& set : sets_) {
        SCOPED_TRACE(set.name);
        const std::string first = set.volumes.front();
        const std::string beside = path("scan/" + set.name);
        const std::string inFolder = beside + "/" + first.substr(0, first.size() - 4);
        // Into the folder the log names: its own, or one named after the first volume.
        const bool ownFolder = contains(log, "解压完成: " + first + " → " + beside);
        EXPECT_TRUE(ownFolder || contains(log, "解压完成: " + first + " → " + inFolder))
            << last.err;
        const std::map<std::string, std::string> reference =
            filesUnder(path("reference/" + set.name));
        // An empty reference would let an extraction that produced nothing pass.
        EXPECT_FALSE(reference.empty());
        // When the output lies beside the volumes, the copied volumes are in the same folder and
        // have to be left out of the comparison.
        EXPECT_EQ(filesUnder(ownFolder ? beside : inFolder, set.volumes), reference);
        // Counting starts at 1 because the first volume is rightly named in the log.
        for (size_t k = 1; k < set.volumes.size(); ++k) {
            for (const std::string& message : log)
                EXPECT_EQ(message.find(set.volumes[k]), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace wexlo::support
