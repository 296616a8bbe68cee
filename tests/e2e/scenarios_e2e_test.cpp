// The scenarios shared with the Windows build, run with the Linux binary.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/inherited_fd.h"
#include "support/rar_sets.h"
#include "support/scenarios.h"

namespace wexlo::support {
namespace {

// Fits the shared scenarios to the Linux binary: each one becomes a test of its own, and
// runScenario asks this class for the program, its environment, the 7-Zip to use and the way to
// interrupt it. The binary sees the same file system as the test, so paths pass through unchanged.
// A 7-Zip that is not there is reported as an empty string.
class LinuxBinary : public Target {
  public:
    Os os() const override { return Os::kLinux; }
    std::string program() const override { return WEXLO_BINARY; }
    std::vector<std::string> args() const override { return {}; }
    std::string shown(const std::string& hostPath) const override { return hostPath; }
    std::string toSevenZip(const std::string& hostPath) const override { return hostPath; }
    std::string fake7z() const override { return WEXLO_FAKE7Z; }
    std::string realSevenZip() const override {
        return ::access("/usr/bin/7z", X_OK) == 0 ? "/usr/bin/7z" : "";
    }
    // Debian's 7-Zip reads no RAR.
    std::string rarSevenZip() const override {
        return official7zipDir().empty() ? "" : official7zipDir() + "/linux/x64/7zz";
    }
    Env fakeEnv(const FakeFiles& files) const override {
        // Through descriptors: 7-Zip may write into its output folder only.
        const FakeLogFds fds = fakeLogFds(files.log);
        return {{"FAKE7Z_LOG", files.log},
                {"FAKE7Z_STDIN_LOG", files.inputLog},
                {"FAKE7Z_LISTING", files.listing},
                {"FAKE7Z_LOG_FD", fds.log},
                {"FAKE7Z_STARTED_FD", fds.started},
                {"FAKE7Z_STDIN_LOG_FD", std::to_string(inheritedAppendFd(files.inputLog))}};
    }
    Env searchPath(const std::string& dir) const override {
        // Replaces the whole PATH. The given folder comes first, so a program in it wins over one
        // of the same name in the system folders.
        return {{"PATH", dir + ":/usr/bin:/bin"}};
    }
    void interrupt(Child& wexlo) const override { wexlo.signal(SIGINT); }
};

class Shared : public ::testing::TestWithParam<Scenario> {};

TEST_P(Shared, Scenario) {
    runScenario(GetParam(), LinuxBinary());
}

INSTANTIATE_TEST_SUITE_P(LinuxBinary, Shared, ::testing::ValuesIn(sharedScenarios(Os::kLinux)),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // no name twice, so scenario names must keep to that.
                             return info.param.name;
                         });

}  // namespace
}  // namespace wexlo::support
