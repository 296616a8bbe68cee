// The binary with a stand-in 7-Zip that records every argument vector: names
// only Linux can hold reach it as they are.

#include "e2e/e2e.h"

namespace wexlo::support {
namespace {

using FakeSevenZip = E2E;

// Puts archives with shell characters, a newline, invalid UTF-8 and a leading dash in the scan
// folder, then compares the complete list of recorded 7-Zip runs with the expected one, byte for
// byte and in order.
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
    // Archives are handled in byte order of their names, not in the order they were written.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        const std::string archive = path("scan/" + name);
        const std::string folder = archive.substr(0, archive.size() - 4);
        want.push_back({"l", "-ba", archive});
        // Extraction goes to the temporary folder, yet the result is looked for in the final one,
        // "a b" for "a b.zip".
        want.push_back(
            {"x", archive, "-o" + support::partialFolder(path("scan"), name), "-y", "-aos"});
        EXPECT_TRUE(pathExists(folder + "/fake-extracted.txt")) << name;
    }
    EXPECT_EQ(fakeRuns(), want);
    // A shell that expanded either touch name would leave this file behind.
    EXPECT_FALSE(pathExists(path("canary")));
    EXPECT_FALSE(pathExists(path("scan/canary")));
}

}  // namespace
}  // namespace wexlo::support
