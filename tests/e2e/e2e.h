#pragma once

// Shared fixture of the end-to-end tests: a working directory with a
// config.json, the built wexlo binary run in it, its log lines read back.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/fake7z_log.h"
#include "support/inherited_fd.h"
#include "support/json_text.h"
#include "support/run_wexlo.h"
#include "support/temp_dir.h"

namespace wexlo::support {

inline const char* kRealSevenZip = "/usr/bin/7z";

// Polls the condition until it holds or the timeout passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Settings {
    std::vector<std::string> scanDirs = {"scan"};
    std::vector<std::string> fileTypes = {".zip", ".rar", ".7z"};
    int interval = 5;
    bool overwrite = false;
    std::string password;
    // Written as the password's list when not empty.
    std::vector<std::string> passwords;
    std::string sevenZip = kRealSevenZip;
    bool skipIfExist = true;
    int stableSeconds = 0;

    std::string json() const {
        return "{\"scan_dirs\": " + jsonList(scanDirs) +
               ", \"file_types\": " + jsonList(fileTypes) +
               ", \"interval\": " + std::to_string(interval) +
               ", \"overwrite\": " + (overwrite ? "true" : "false") +
               ", \"password\": " + (passwords.empty() ? jsonText(password) : jsonList(passwords)) +
               ", \"seven_zip_path\": " + jsonText(sevenZip) +
               ", \"skip_if_exist\": " + (skipIfExist ? "true" : "false") +
               ", \"file_stable_seconds\": " + std::to_string(stableSeconds) + "}";
    }
};

class E2E : public ::testing::Test {
  protected:
    void SetUp() override { makeTestDirs(work / "scan"); }

    std::string path(const std::string& relative) const { return work / relative; }

    RunOptions options(std::vector<std::pair<std::string, std::string>> env = {}) const {
        RunOptions o;
        o.cwd = work.path();
        o.env = std::move(env);
        o.env.emplace_back("FAKE7Z_LOG", fakeLog());
        o.env.emplace_back("FAKE7Z_STDIN_LOG", fakeInputLog());
        // Opened anew when a test removed a log since.
        const FakeLogFds fds = fakeLogFds(fakeLog());
        o.env.emplace_back("FAKE7Z_LOG_FD", fds.log);
        o.env.emplace_back("FAKE7Z_STARTED_FD", fds.started);
        o.env.emplace_back("FAKE7Z_STDIN_LOG_FD",
                           std::to_string(inheritedAppendFd(fakeInputLog())));
        return o;
    }

    // Settings that use the fake 7-Zip.
    static Settings fake() {
        Settings s;
        s.sevenZip = WEXLO_FAKE7Z;
        return s;
    }

    // Writes config.json and starts wexlo in the working directory.
    std::unique_ptr<Child> start(const Settings& s,
                                 std::vector<std::pair<std::string, std::string>> env = {}) {
        writeTestFile(work / "config.json", s.json());
        return std::make_unique<Child>(WEXLO_BINARY, options(std::move(env)));
    }

    std::string fakeLog() const { return work / "fake7z.log"; }
    std::string fakeInputLog() const { return work / "fake7z-input.log"; }
    // What the fake 7-Zip read from its standard input, one entry per run.
    std::vector<std::string> fakeInputs() const { return readFake7zInputs(fakeInputLog()); }
    // The commands the fake 7-Zip has begun to sleep in, one per line.
    size_t sleepsStarted() const {
        std::ifstream in(fakeLog() + ".started");
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }

    // wexlo as a program that file permissions bind. Root writes into
    // read-only folders anyway, so for root it runs (with the 7-Zip it starts)
    // without the capabilities that override permissions; empty when that
    // cannot be done.
    std::string permissionBoundProgram() const {
        if (geteuid() != 0) return WEXLO_BINARY;
        if (access("/usr/bin/setpriv", X_OK) != 0) return "";
        const std::string program = path("wexlo-unprivileged");
        writeTestFile(program,
                      "#!/bin/sh\nexec /usr/bin/setpriv "
                      "--inh-caps=-dac_override,-dac_read_search,-fowner "
                      "--bounding-set=-dac_override,-dac_read_search,-fowner " +
                          std::string(WEXLO_BINARY) + "\n");
        return chmod(program.c_str(), 0755) == 0 ? program : "";
    }
    std::vector<ArgVector> fakeRuns() const { return readFake7zLog(fakeLog()); }

    // Starts wexlo with the settings, lets it finish its first pass, then
    // stops it with SIGINT. Returns the log messages.
    std::vector<std::string> runOnePass(const Settings& settings,
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
        return runOnePass(settings.json(), std::move(env));
    }

    // The same with config.json written as given.
    std::vector<std::string> runOnePass(const std::string& configJson,
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
        writeTestFile(work / "config.json", configJson);
        last = support::runOnePass(WEXLO_BINARY, options(std::move(env)));
        EXPECT_EQ(last.exitCode, 0) << last.err;
        return logMessages(last.err);
    }

    // Makes an archive with Debian's 7-Zip. An absolute entry is stored
    // under its last element; "dir/*" stores the folder's content flat.
    static void makeArchive(const std::string& archive, const std::vector<std::string>& entries,
                            const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"a", "-bd"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(archive);
        args.insert(args.end(), entries.begin(), entries.end());
        const Result<std::string> out = wexlo::runProgram(kRealSevenZip, args, true);
        ASSERT_TRUE(out.ok()) << out.err->message << out.value;
    }

    TempDir work;
    RunOutput last;
};

inline bool contains(const std::vector<std::string>& messages, const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// The temporary folder in `dir` that a new folder for the archive of that
// name is being filled in; empty when there is none.
inline std::string partialFolderIn(const std::string& dir, const std::string& archiveName) {
    const std::string prefix = ".wexlo-partial-" + archiveName + "-";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (const struct dirent* e = ::readdir(d)) {
        if (std::string(e->d_name).starts_with(prefix)) found = dir + "/" + e->d_name;
    }
    ::closedir(d);
    return found;
}

inline size_t countPrefix(const std::vector<std::string>& messages, const std::string& prefix) {
    return std::count_if(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

}  // namespace wexlo::support
