// End-to-end tests of the Windows build: wexlo.exe runs under Wine with the
// Windows fake 7-Zip, driven from Linux so that a real SIGINT can play the
// console's Ctrl+C (Wine turns it into CTRL_C_EVENT).
//
// WEXLO_WINDOWS_BUILD is the cross build directory. The Wine environment
// (WINEPREFIX, a running wineserver) comes from the caller, scripts/test-windows.sh.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "support/fake7z_log.h"
#include "support/json_text.h"
#include "support/legacy_zip.h"
#include "support/rar_sets.h"
#include "support/run_wexlo.h"
#include "support/scenarios.h"
#include "support/temp_dir.h"

namespace wexlo::support {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string kBuild = WEXLO_WINDOWS_BUILD;
// Started by name: signals sent to the child reach the Wine process itself.
const std::string kWine = "wine";

// The Windows name of a host path: Wine's drive Z: is the host's root.
std::string winPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// The form wexlo.exe hands 7-Zip a Windows path in: verbatim, so that the
// system makes no device of a name such as aux.zip.
std::string verbatim(const std::string& windowsPath) {
    return R"(\\?\)" + windowsPath;
}

// The file's bytes; empty while it does not exist yet.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the fake 7-Zip has started the extraction.
void waitForExtraction(const std::string& startedLog) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (contentsOf(startedLog).find("x\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(contentsOf(startedLog).find("x\n"), std::string::npos);
}

// What a terminal shows once the escape sequences that Wine's console writes
// around every character are taken out.
std::string withoutEscapes(const std::string& screen) {
    std::string text;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] != '\x1b') {
            text += screen[i];
        } else if (i + 1 < screen.size() && screen[i + 1] == '[') {
            i += 2;  // a control sequence ends with its first byte in @..~
            while (i < screen.size() && (screen[i] < '@' || screen[i] > '~'))
                ++i;
        } else if (i + 1 < screen.size() && screen[i + 1] == ']') {
            i = screen.find('\a', i);  // a title ends with a bell
            if (i == std::string::npos) break;
        } else {
            ++i;
        }
    }
    return text;
}

// Whether the thread is blocked in a Wine wait (a read of its server pipe).
bool inWineWait(const std::filesystem::path& task) {
    return contentsOf(task / "wchan").find("pipe_read") != std::string::npos;
}

// Ctrl+C as Wine delivers it is a SIGINT, whose handler starts the thread that
// raises CTRL_C_EVENT from inside the signal handler. On a thread caught
// inside malloc that start waits for malloc's lock for ever (seen with the
// main thread creating a semaphore right after the start line). A key typed
// on the console reaches whichever thread the system picks, the main one
// first: this waits, a few seconds at most, until that one is in a wait.
void waitForMainThreadWait(int pid) {
    const std::filesystem::path main =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    for (int i = 0; i < 100 && !inWineWait(main); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A SIGINT sent from here goes to a thread blocked in a Wine wait with SIGINT
// open, as a user's Ctrl+C nearly always finds them; to the process when none is.
void pressCtrlC(const Child& child) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(child.pid()) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        if (!inWineWait(task.path())) continue;
        const std::string status = contentsOf(task.path() / "status");
        const size_t at = status.find("SigBlk:");
        if (at == std::string::npos) continue;
        const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
        if (blocked & (1ULL << (SIGINT - 1))) continue;
        const long tid = std::stol(task.path().filename().string());
        if (::syscall(SYS_tgkill, child.pid(), tid, SIGINT) == 0) return;
    }
    ::kill(child.pid(), SIGINT);
}

// wexlo.exe under Wine with the Windows fake 7-Zip, for the shared scenarios.
class WineExe : public Target {
  public:
    Os os() const override { return Os::kWindows; }
    std::string program() const override { return kWine; }
    std::vector<std::string> args() const override { return {kBuild + "/wexlo.exe"}; }
    std::string shown(const std::string& hostPath) const override { return winPath(hostPath); }
    std::string toSevenZip(const std::string& hostPath) const override {
        return verbatim(winPath(hostPath));
    }
    std::string fake7z() const override { return kBuild + "/tests/fake7z.exe"; }
    // The official 7-Zip, where scripts/test-windows.sh has installed it.
    std::string realSevenZip() const override {
        const char* prefix = std::getenv("WINEPREFIX");
        return prefix != nullptr &&
                       pathExists(std::string(prefix) + "/drive_c/Program Files/7-Zip/7z.dll")
                   ? "C:\\Program Files\\7-Zip\\7z.exe"
                   : "";
    }
    std::string rarSevenZip() const override {
        return official7zipDir().empty() ? "" : realSevenZip();
    }
    Env fakeEnv(const FakeFiles& files) const override {
        return {{"WINEDEBUG", "-all"},
                {"FAKE7Z_LOG", winPath(files.log)},
                {"FAKE7Z_STDIN_LOG", winPath(files.inputLog)},
                {"FAKE7Z_LISTING", winPath(files.listing)}};
    }
    // Wine builds the Windows PATH from its registry and WINEPATH.
    Env searchPath(const std::string& dir) const override { return {{"WINEPATH", winPath(dir)}}; }
    void interrupt(Child& wexlo) const override { pressCtrlC(wexlo); }
};

class Shared : public ::testing::TestWithParam<Scenario> {};

TEST_P(Shared, Scenario) {
    runScenario(GetParam(), WineExe());
}

INSTANTIATE_TEST_SUITE_P(WineExe, Shared, ::testing::ValuesIn(sharedScenarios(Os::kWindows)),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return info.param.name;
                         });

const Lines kBanner = {"========================================", "Wexlo 自动解压工具",
                       "========================================"};

class WineE2E : public ::testing::Test {
  protected:
    // wexlo.exe under Wine in the working directory, with the fake's variables.
    RunOptions options(std::vector<std::pair<std::string, std::string>> env = {}) {
        RunOptions o;
        o.cwd = work_.path();
        o.args = {kBuild + "/wexlo.exe"};
        o.env = {{"WINEDEBUG", "-all"},
                 {"FAKE7Z_LOG", winPath(log_)},
                 {"FAKE7Z_STDIN_LOG", winPath(inputLog_)},
                 {"FAKE7Z_LISTING", winPath(work_ / "listing.txt")}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.timeout = 60s;
        return o;
    }

    // A configuration with the fake 7-Zip and no stability wait.
    void writeConfig(const std::string& extra, const std::string& sevenZip = "") {
        const std::string program =
            sevenZip.empty() ? winPath(kBuild + "/tests/fake7z.exe") : sevenZip;
        writeTestFile(work_ / "config.json", "{\"seven_zip_path\": " + jsonText(program) +
                                                 ", \"file_stable_seconds\": 0" + extra + "}");
    }

    // Runs until the first pass is over, then interrupts like Ctrl+C.
    RunOutput runOnePass(const RunOptions& o) {
        Child child(kWine, o);
        EXPECT_TRUE(child.waitForErr(kStartLine, 60s)) << child.errSoFar();
        pressCtrlC(child);
        RunOutput out = child.finish();
        EXPECT_EQ(out.termSignal, 0) << "ended by a signal";
        return out;
    }

    // The messages after the banner and the seven settings lines.
    static Lines afterSettings(const RunOutput& out) {
        Lines lines = logMessages(out.err);
        EXPECT_GE(lines.size(), 10u) << out.err;
        if (lines.size() < 10) return lines;
        EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3), kBanner);
        return Lines(lines.begin() + 10, lines.end());
    }

    std::vector<ArgVector> fakeRuns() const { return readFake7zLog(log_); }
    // What the fake read from its standard input, one entry per run.
    std::vector<std::string> fakeInputs() const { return readFake7zInputs(inputLog_); }

    TempDir tools_;
    TempDir work_;
    std::string log_ = tools_ / "fake7z.log";
    std::string inputLog_ = tools_ / "fake7z-input.log";
};

// Alone on its console, as a double-click starts it, Wexlo asks for Enter
// after the first run and after a fatal error, so that the window stays until
// the message is read; never after Ctrl+C, and never with standard input not
// the console, where it ends at once. Wine makes its console of the terminal
// it runs on: one of its own, with no other Windows process attached.
TEST_F(WineE2E, AloneOnItsConsoleItAsksForEnterAfterAMessage) {
    const std::string prompt = "按回车键退出...";
    const std::string fake = jsonText(winPath(kBuild + "/tests/fake7z.exe"));
    const std::string firstRun = "首次运行已生成配置文件，请修改 config.json 后重新启动程序。";
    const std::string noSevenZip = "7-Zip 检查失败: 无法执行 7-Zip \"C:\\\\no such\\\\7z.exe\"";
    const struct {
        const char* name;
        std::string config;  // none: the first run
        bool inputIsConsole;
        bool ctrlC;  // pressed once the timer runs
        int exitCode;
        std::string lastMessage;  // its start
    } cases[] = {
        {"first run", "", true, false, 0, firstRun},
        {"7-Zip check fails", R"({"seven_zip_path": "C:\\no such\\7z.exe"})", true, false, 1,
         noSevenZip},
        {"stopped with Ctrl+C", "{\"seven_zip_path\": " + fake + R"(, "scan_dirs": ["in"]})", true,
         true, 0, "程序已退出"},
        {"first run, input from a file", "", false, false, 0, firstRun},
        {"7-Zip check fails, input from a file", R"({"seven_zip_path": "C:\\no such\\7z.exe"})",
         false, false, 1, noSevenZip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.config.empty()) writeTestFile(dir / "config.json", c.config);
        RunOptions o = options();
        o.cwd = dir.path();
        o.streams = c.inputIsConsole ? Streams::kTerminalAndInput : Streams::kTerminal;
        Child child(kWine, o);
        const auto screen = [&] { return withoutEscapes(child.outSoFar()); };
        if (c.ctrlC) {
            ASSERT_TRUE(child.waitForErr(kStartLine, 60s));
            waitForMainThreadWait(child.pid());
            child.type("\x03");
        }
        const bool asks = c.inputIsConsole && !c.ctrlC;
        if (asks) {
            ASSERT_TRUE(
                child.waitFor([&] { return screen().find(prompt) != std::string::npos; }, 60s));
            // It waits for the key, and only the key ends it.
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(child.running());
            child.type("\r");
        }
        // Without a question it ends by itself, at once.
        const RunOutput out = child.finish(60s);
        ASSERT_FALSE(out.timedOut) << screen();
        EXPECT_EQ(out.exitCode, c.exitCode) << out.err;
        const Lines lines = logMessages(out.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.lastMessage, 0), 0u) << lines.back();
        // On the console only, never in the log.
        EXPECT_EQ(screen().find(prompt) != std::string::npos, asks) << screen();
        EXPECT_EQ(out.err.find(prompt), std::string::npos);
        // What the first run prints shows that the console's screen is read.
        if (c.config.empty()) {
            EXPECT_NE(screen().find("配置文件模板已生成"), std::string::npos) << screen();
        }
    }
}

TEST_F(WineE2E, KilledByNameWexloTakesItsSevenZip) {
    // The kill of a Windows program by name (TerminateProcess); SIGKILL is a
    // shared scenario. Only the tests here start wexlo.exe in this prefix.
    RunOptions taskkill = options();
    taskkill.args = {"taskkill", "/F", "/IM", "wexlo.exe"};
    writeTestFile(work_ / "listing.txt", "");
    writeConfig("");
    const std::string archive = work_ / "taskkill.zip";
    writeTestFile(archive, "zip");
    Child child(kWine, options({{"FAKE7Z_SLEEP_MS", "120000"}, {"FAKE7Z_SLEEP_ON", "x"}}));
    // Running, not only created: one created suspended, with its creator
    // killed before it was put into the job, would never run at all.
    waitForExtraction(log_ + ".started");
    const std::vector<int> fake = processesNaming("fake7z", winPath(archive));
    ASSERT_EQ(fake.size(), 1u) << child.errSoFar();
    runChild(kWine, taskkill);
    const RunOutput out = child.finish(30s);
    EXPECT_FALSE(out.timedOut) << out.err;
    // Within seconds, where an orphan would sleep on for two minutes.
    const auto waitUntil = std::chrono::steady_clock::now() + 60s;
    while (!processEnded(fake[0]) && std::chrono::steady_clock::now() < waitUntil)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(processEnded(fake[0]));
    if (!processEnded(fake[0])) ::kill(fake[0], SIGKILL);
}

// Real extraction with the official 7-Zip as its installer lays it out:
// 7z.exe and 7z.dll in C:\Program Files\7-Zip of the Wine prefix, which
// scripts/test-windows.sh installs there. The archives are made with the
// host's 7-Zip.
class WineReal7z : public WineE2E {
  protected:
    void SetUp() override {
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr ||
            !pathExists(std::string(prefix) + "/drive_c/Program Files/7-Zip/7z.dll")) {
            GTEST_SKIP() << "no 7-Zip in C:\\Program Files\\7-Zip";
        }
        if (!pathExists("/usr/bin/7z")) GTEST_SKIP() << "no host 7-Zip to make archives";
        WineE2E::SetUp();
    }

    // A configuration with seven_zip_path at its default, the installed
    // 7-Zip, and no stability wait.
    void writeDefaultConfig(const std::string& extra) {
        writeTestFile(work_ / "config.json", "{\"file_stable_seconds\": 0" + extra + "}");
    }

    // Packs `items` (relative to `from`) into `archive` with the host's 7-Zip.
    void pack(const std::string& from, const std::string& archive,
              const std::vector<std::string>& items, const std::string& password,
              const std::vector<std::string>& switches = {}) {
        RunOptions o;
        o.cwd = from;
        o.args = {"a", "-bd", "-y"};
        if (!password.empty()) o.args.push_back("-p" + password);
        o.args.insert(o.args.end(), switches.begin(), switches.end());
        o.args.push_back(archive);
        o.args.insert(o.args.end(), items.begin(), items.end());
        const RunOutput out = runChild("/usr/bin/7z", o);
        ASSERT_EQ(out.exitCode, 0) << out.err;
    }

    void copyVolumes(const RarSet& set, const std::string& to) {
        for (const std::string& volume : set.volumes) {
            ASSERT_TRUE(std::filesystem::copy_file(rarSetsDir() + "/" + set.name + "/" + volume,
                                                   to + "/" + volume));
        }
    }

    // The set's files as the official 7-Zip for Linux extracts them.
    std::map<std::string, std::string> referenceExtraction(const RarSet& set) {
        const std::string out = tools_ / ("reference/" + set.name);
        RunOptions o;
        o.cwd = tools_.path();
        o.args = {"x", "-y", "-o" + out, rarSetsDir() + "/" + set.name + "/" + set.volumes.front()};
        const RunOutput run = runChild(official7zipDir() + "/linux/x64/7zz", o);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return filesUnder(out);
    }

    // Another program that keeps the files open for writing, shared for
    // reading only, until letGo.
    std::unique_ptr<Child> holdOpen(const std::vector<std::string>& files) {
        RunOptions quiet;
        quiet.cwd = work_.path();
        quiet.env = {{"WINEDEBUG", "-all"}};
        quiet.args = {kBuild + "/tests/fake7z.exe", "hold", winPath(tools_ / "release")};
        for (const std::string& file : files)
            quiet.args.push_back(winPath(file));
        return std::make_unique<Child>(kWine, quiet);
    }
    void letGo(Child& holder) {
        writeTestFile(tools_ / "release", "");
        EXPECT_EQ(holder.finish(30s).exitCode, 0);
    }

    const std::string kDefault7z = "C:\\Program Files\\7-Zip\\7z.exe";
};

TEST_F(WineReal7z, DefaultPathExtractsZip7zAndARar5Set) {
    // A space and a trailing backslash: the real 7-Zip splits its command line
    // without escapes.
    const std::string password = "a b\\";
    makeTestDirs(work_ / "src/内部 目录");
    writeTestFile(work_ / "src/内部 目录/说 明.txt", "inner");
    writeTestFile(work_ / "src/内部 目录/x.txt", "x");
    writeTestFile(work_ / "src/顶层.txt", "top");
    writeTestFile(work_ / "src/plain text.txt", "plain");
    makeTestDirs(work_ / "in");
    pack(work_ / "src", work_ / "in/有 空格.zip", {"内部 目录"}, password);
    pack(work_ / "src", work_ / "in/flat.7z", {"顶层.txt", "plain text.txt"}, password);
    // A real RAR 5 set, when there is one; 7-Zip takes no offence at a
    // password for an archive without encryption.
    std::vector<RarSet> sets = rarSets();
    const auto rar5 = std::find_if(sets.begin(), sets.end(),
                                   [](const RarSet& set) { return set.name == "rar5"; });
    const bool withRar = rar5 != sets.end() && !official7zipDir().empty();
    if (withRar) copyVolumes(*rar5, work_ / "in");
    writeDefaultConfig(R"(, "scan_dirs": ["in"], "file_types": [".zip", ".7z", ".rar"], )"
                       R"("password": )" +
                       jsonText(password));

    const RunOutput out = runOnePass(options());
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const Lines all = logMessages(out.err);
    ASSERT_GE(all.size(), 10u) << out.err;
    EXPECT_EQ(all[9], "7-Zip: " + kDefault7z);
    const std::string in = winPath(work_ / "in");
    Lines want = {
        "首次执行扫描和解压...",
        "发现 " + std::to_string(2 + (withRar ? rar5->volumes.size() : 0)) + " 个压缩文件",
        "压缩包 flat.7z 无内部目录，创建子目录 " + in + "\\flat",
        "解压完成: flat.7z → " + in + "\\flat"};
    if (withRar) {
        const std::string first = rar5->volumes.front();
        want.push_back("压缩包 " + first + " 包含内部目录，直接解压到 " + in);
        want.push_back("解压完成: " + first + " → " + in);
    }
    want.insert(want.end(), {"压缩包 有 空格.zip 包含内部目录，直接解压到 " + in,
                             "解压完成: 有 空格.zip → " + in,
                             "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                             "收到退出信号，正在停止...", "程序已退出"});
    EXPECT_EQ(afterSettings(out), want);
    EXPECT_EQ(contentsOf(work_ / "in/内部 目录/说 明.txt"), "inner");
    EXPECT_EQ(contentsOf(work_ / "in/内部 目录/x.txt"), "x");
    EXPECT_EQ(contentsOf(work_ / "in/flat/顶层.txt"), "top");
    EXPECT_EQ(contentsOf(work_ / "in/flat/plain text.txt"), "plain");
    if (withRar) {
        const std::map<std::string, std::string> reference = referenceExtraction(*rar5);
        std::map<std::string, std::string> got = filesUnder(work_ / "in");
        for (const auto& [name, bytes] : reference)
            EXPECT_EQ(got[name], bytes) << name;
    }
}

// The names of a host directory, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The folder of Wexlo's own in `dir` whose name starts with `prefix`; empty
// when there is none.
std::string workFolderIn(const std::string& dir, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().starts_with(prefix)) return entry.path();
    }
    return "";
}

// The number of entries in a host directory; 0 when it is not there.
size_t entriesIn(const std::string& dir) {
    std::error_code ec;
    const std::filesystem::directory_iterator it(dir, ec);
    return ec ? 0 : static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

// While 7-Zip writes into Wexlo's folder, a second program tries to rename
// it away, as one would to swap it for a junction: the system refuses, and
// the extraction comes in from the folder 7-Zip wrote.
TEST_F(WineE2E, TheFolderSevenZipWritesIntoCannotBeRenamedMeanwhile) {
    writeTestFile(work_ / "listing.txt", "");
    writeConfig("");
    writeTestFile(work_ / "a.zip", "zip");
    Child child(kWine, options({{"FAKE7Z_SLEEP_MS", "8000"}, {"FAKE7Z_SLEEP_ON", "x"}}));
    waitForExtraction(log_ + ".started");
    const std::string folder = workFolderIn(work_.path(), ".wexlo-partial-a.zip-");
    ASSERT_NE(folder, "") << child.errSoFar();
    RunOptions rename = options();
    rename.args = {"cmd", "/c", "ren", winPath(folder), "stolen"};
    runChild(kWine, rename);
    EXPECT_TRUE(pathExists(folder));
    EXPECT_FALSE(pathExists(work_ / "stolen"));

    EXPECT_TRUE(child.waitForErr(kStartLine, 60s)) << child.errSoFar();
    pressCtrlC(child);
    const RunOutput out = child.finish();
    const Lines lines = logMessages(out.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "解压完成: a.zip → " + winPath(work_ / "a")),
              lines.end())
        << out.err;
    EXPECT_EQ(contentsOf(work_ / "a/fake-extracted.txt"), "extracted\n");
}

// wexlo.exe killed at a moment watched from here, its 7-Zip with it through
// the job object; the next start finishes the extraction in one pass.
TEST_F(WineReal7z, KilledMidWriteOrMidMoveIsFinishedByTheNextStart) {
    // Many entries, so that both 7-Zip's writing and Wexlo's move, one rename
    // per entry into the user's folder, take long enough to be cut.
    constexpr int kEntries = 200;
    std::map<std::string, std::string> archived;
    makeTestDirs(work_ / "src/inner");
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = "inner/" + std::to_string(i) + ".txt";
        archived[name] = "entry " + std::to_string(i) + "\n";
    }
    archived["inner/big.bin"] = randomBytes(1'000'000, 5);
    archived["inner/x.txt"] = "the archive's x";
    for (const auto& [name, content] : archived)
        writeTestFile(work_ / ("src/" + name), content);
    pack(work_ / "src", tools_ / "big.7z", {"inner"}, "");
    std::map<std::string, std::string> want = archived;
    want["inner/x.txt"] = "the user's x";
    want["inner/mine.txt"] = "mine";

    const struct {
        const char* name;    // also the scan folder's
        std::string prefix;  // of the folder the moment is watched in
        bool moving;  // the moment: entries moved into the user's folder, or written by 7-Zip
    } cases[] = {
        {"mid-write", ".wexlo-partial-big.7z-", false},
        {"mid-move", ".wexlo-complete-big.7z-", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = work_ / c.name;
        const std::string archive = in + "/big.7z";
        makeTestDirs(in + "/inner");
        writeTestFile(in + "/inner/x.txt", "the user's x");
        writeTestFile(in + "/inner/mine.txt", "mine");
        ASSERT_TRUE(std::filesystem::copy_file(tools_ / "big.7z", archive));
        writeDefaultConfig(", \"scan_dirs\": [" + jsonText(c.name) +
                           "], \"file_types\": [\".7z\"]");

        Child child(kWine, options());
        std::string folder;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            folder = workFolderIn(in, c.prefix);
            const std::string watched = c.moving ? in + "/inner" : folder + "/inner";
            if (!folder.empty() && entriesIn(watched) >= 20) break;
            std::this_thread::sleep_for(1ms);
        }
        const std::vector<int> sevenZip = processesNaming("7z.exe", winPath(archive));
        // Writing, 7-Zip runs; moving, it has ended.
        EXPECT_EQ(sevenZip.size(), c.moving ? 0u : 1u);
        child.signal(SIGKILL);
        const RunOutput killed = child.finish(30s);
        ASSERT_NE(folder, "") << killed.err;
        EXPECT_EQ(killed.termSignal, SIGKILL);
        const auto waitUntil = std::chrono::steady_clock::now() + 60s;
        for (const int pid : sevenZip) {
            while (!processEnded(pid) && std::chrono::steady_clock::now() < waitUntil)
                std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(processEnded(pid));
        }
        // Cut off where it was meant to be: 7-Zip had more to write, or the
        // move more to do.
        const size_t left = entriesIn(folder + "/inner");
        EXPECT_GT(left, 0u);
        EXPECT_LT(left, archived.size());
        EXPECT_NE(contentsOf(work_ / "wexlo-pending.json").find(jsonText(winPath(in))),
                  std::string::npos);
        EXPECT_EQ(contentsOf(in + "/inner/x.txt"), "the user's x");

        const RunOutput out = runOnePass(options());
        EXPECT_EQ(out.exitCode, 0) << out.err;
        // Killed mid-move, the extraction is reported once it is in place.
        Lines settled{"清理未完成的解压: " + winPath(in)};
        if (c.moving) settled.push_back("解压完成: big.7z → " + winPath(in));
        settled.insert(settled.end(), {"首次执行扫描和解压...", "发现 1 个压缩文件",
                                       "压缩包 big.7z 包含内部目录，直接解压到 " + winPath(in),
                                       "解压完成: big.7z → " + winPath(in),
                                       "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                                       "收到退出信号，正在停止...", "程序已退出"});
        EXPECT_EQ(afterSettings(out), settled);
        EXPECT_TRUE(filesUnder(in, {"big.7z"}) == want) << "not whole, or the user's files touched";
        EXPECT_EQ(namesIn(in), (std::vector<std::string>{"big.7z", "inner"}));
        EXPECT_FALSE(pathExists(work_ / "wexlo-pending.json"));
    }
}

TEST_F(WineReal7z, ExtractedFilesKeepTheArchivesMarkOfOrigin) {
    // Wine has no alternate data streams: it keeps "name:Zone.Identifier" as
    // a file of that name beside the file, which 7-Zip reads and writes as the
    // stream. So what Windows keeps beside each file's data shows here as a
    // file; that a rename takes the stream along cannot show.
    const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/\r\n";
    makeTestDirs(work_ / "nested");
    writeTestFile(work_ / "nested/deep.txt", "deep");
    makeTestDirs(work_ / "src");
    pack(work_ / "nested", work_ / "src/inner.zip", {"deep.txt"}, "");
    writeTestFile(work_ / "src/top.txt", "top");
    makeTestDirs(work_ / "in");
    pack(work_ / "src", work_ / "in/download.zip", {"inner.zip", "top.txt"}, "");
    writeTestFile(work_ / "in/download.zip:Zone.Identifier", mark);
    writeDefaultConfig(R"(, "scan_dirs": ["in"], "file_types": [".zip"])");

    EXPECT_EQ(runOnePass(options()).exitCode, 0);
    EXPECT_EQ(contentsOf(work_ / "in/download/top.txt"), "top");
    EXPECT_EQ(contentsOf(work_ / "in/download/top.txt:Zone.Identifier"), mark);
    EXPECT_EQ(contentsOf(work_ / "in/download/inner.zip:Zone.Identifier"), mark);
    // The nested archive, found by the next pass, hands its mark on in turn.
    EXPECT_EQ(runOnePass(options()).exitCode, 0);
    EXPECT_EQ(contentsOf(work_ / "in/download/inner/deep.txt"), "deep");
    EXPECT_EQ(contentsOf(work_ / "in/download/inner/deep.txt:Zone.Identifier"), mark);
}

TEST_F(WineReal7z, PasswordOnStandardInput) {
    // In the command line 7-Zip read a"b, written -p"a\"b", as "-pa\b -aos".
    // On its standard input it reads the password in the OEM code page: 936
    // here, so Chinese passes too. A ZIP keeps its password in the ANSI code
    // page, 936 as well; 7-Zip makes none with Chinese in it, libarchive does.
    const char* chineseLocale = std::getenv("WEXLO_ZH_LOCPATH");
    if (chineseLocale == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale (WEXLO_ZH_LOCPATH)";
    if (!pathExists("/usr/bin/bsdtar")) GTEST_SKIP() << "no bsdtar to make an AES ZIP";
    const std::string password = "a \"b\" 中文 c\\";
    makeTestDirs(work_ / "src/内部");
    writeTestFile(work_ / "src/内部/a.txt", "from the 7z");
    writeTestFile(work_ / "src/b.txt", "from the zip");
    makeTestDirs(work_ / "in");
    pack(work_ / "src", work_ / "in/names.7z", {"内部"}, password, {"-mhe=on"});
    RunOptions o;
    o.cwd = work_ / "src";
    writeTestFile(tools_ / "zip",
                  "#!/bin/sh\nexec /usr/bin/bsdtar --format zip --options zip:encryption=aes256 "
                  "--passphrase \"$(printf '%s' '" +
                      password + "' | iconv -f UTF-8 -t GBK)\" -cf '" + (work_ / "in/aes.zip") +
                      "' b.txt\n");
    ASSERT_EQ(::chmod((tools_ / "zip").c_str(), 0755), 0);
    const RunOutput zipped = runChild(tools_ / "zip", o);
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
    // Through a stand-in that records each vector and hands its standard
    // input on to the real 7-Zip.
    writeConfig(R"(, "scan_dirs": ["in"], "file_types": [".zip", ".7z"], "password": )" +
                jsonText(password));
    const RunOutput out = runOnePass(options(
        {{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", chineseLocale}, {"FAKE7Z_FORWARD", kDefault7z}}));
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::string in = winPath(work_ / "in");
    EXPECT_EQ(afterSettings(out),
              (Lines{"首次执行扫描和解压...", "发现 2 个压缩文件",
                     "压缩包 aes.zip 无内部目录，创建子目录 " + in + "\\aes",
                     "解压完成: aes.zip → " + in + "\\aes",
                     "压缩包 names.7z 包含内部目录，直接解压到 " + in, "解压完成: names.7z → " + in,
                     "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                     "收到退出信号，正在停止...", "程序已退出"}));
    EXPECT_EQ(contentsOf(work_ / "in/aes/b.txt"), "from the zip");
    EXPECT_EQ(contentsOf(work_ / "in/内部/a.txt"), "from the 7z");
    // No password in any vector; the names of the 7z listed at the second
    // try, with the password; every extraction keeps the mark of origin.
    const std::string zip = verbatim(in + "\\aes.zip");
    const std::string names = verbatim(in + "\\names.7z");
    EXPECT_EQ(
        fakeRuns(),
        (std::vector<ArgVector>{
            {"--help"},
            {"l", "-ba", zip},
            {"x", zip, "-o" + verbatim(partialFolder(in, "aes.zip")), "-y", "-snz", "-aos"},
            {"l", "-ba", names},
            {"l", "-ba", names},
            {"x", names, "-o" + verbatim(partialFolder(in, "names.7z")), "-y", "-snz", "-aos"},
        }));
}

TEST_F(WineE2E, PasswordsStandardInputCannotCarryArePassedOver) {
    // In the default code page 437 7-Zip would read 密码 as "??", and its C
    // runtime ends the text of its input at Ctrl+Z.
    writeTestFile(work_ / "a.zip", "zip");
    writeTestFile(work_ / "listing.txt", "2026-09-04 00:00:00 ....A 1 1  a.txt\r\n");
    writeConfig(R"(, "password": ["密码", "a\u001ab", "next"])");
    const RunOutput out = runOnePass(options({{"LC_ALL", "C.UTF-8"}}));
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::string dir = winPath(work_.path());
    EXPECT_EQ(afterSettings(out), (Lines{"首次执行扫描和解压...", "发现 1 个压缩文件",
                                         "压缩包 a.zip 无内部目录，创建子目录 " + dir + "\\a",
                                         "解压完成: a.zip → " + dir + "\\a",
                                         "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                                         "收到退出信号，正在停止...", "程序已退出"}));
    // The fake takes any password: only the second reached it.
    EXPECT_EQ(fakeInputs(), (Lines{"", "", "next\n"}));
}

TEST_F(WineReal7z, NamesEndingInADotOrASpace) {
    // Explorer can neither open nor remove a folder named "data." or "trail ",
    // so the folders made for archives go without the trailing dots and
    // spaces; a name that would be left empty keeps its rule. The scan folder
    // "sub." is walked as it is named: without the device prefix the system
    // dropped its dot and failed the whole scan directory.
    makeTestDirs(work_ / "src");
    writeTestFile(work_ / "src/x.txt", "x");
    makeTestDirs(work_ / "in/sub.");
    pack(work_ / "src", work_ / "in/trail .zip", {"x.txt"}, "");
    pack(work_ / "src", work_ / "in/data..zip", {"x.txt"}, "");
    pack(work_ / "src", work_ / "in/..zip", {"x.txt"}, "");
    pack(work_ / "src", work_ / "in/sub./deep.zip", {"x.txt"}, "");
    writeDefaultConfig(R"(, "scan_dirs": ["in"])");

    const RunOutput out = runOnePass(options());
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::string in = winPath(work_ / "in");
    EXPECT_EQ(
        afterSettings(out),
        (Lines{"首次执行扫描和解压...", "发现 4 个压缩文件", "跳过 ..zip：目标目录已存在 " + in,
               "压缩包 data..zip 无内部目录，创建子目录 " + in + "\\data",
               "解压完成: data..zip → " + in + "\\data",
               "压缩包 deep.zip 无内部目录，创建子目录 " + in + "\\sub.\\deep",
               "解压完成: deep.zip → " + in + "\\sub.\\deep",
               "压缩包 trail .zip 无内部目录，创建子目录 " + in + "\\trail",
               "解压完成: trail .zip → " + in + "\\trail",
               "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）", "收到退出信号，正在停止...",
               "程序已退出"}));
    EXPECT_EQ(namesIn(work_ / "in"), (std::vector<std::string>{"..zip", "data", "data..zip", "sub.",
                                                               "trail", "trail .zip"}));
    EXPECT_EQ(namesIn(work_ / "in/sub."), (std::vector<std::string>{"deep", "deep.zip"}));
    EXPECT_EQ(contentsOf(work_ / "in/trail/x.txt"), "x");
    EXPECT_EQ(contentsOf(work_ / "in/data/x.txt"), "x");
    EXPECT_EQ(contentsOf(work_ / "in/sub./deep/x.txt"), "x");
}

TEST_F(WineReal7z, AnArchiveWhoseFilesAreThereIsOnlyListed) {
    // Names with spaces, extracted by the real 7-Zip: a shared scenario.
    makeTestDirs(work_ / "src/Photos 2024");
    writeTestFile(work_ / "src/Photos 2024/img 1.jpg", "photo");
    makeTestDirs(work_ / "in");
    pack(work_ / "src", work_ / "in/Photos 2024.zip", {"Photos 2024"}, "");
    writeDefaultConfig(R"(, "scan_dirs": ["in"], "file_types": [".zip"])");
    EXPECT_EQ(runOnePass(options()).exitCode, 0);
    ASSERT_EQ(contentsOf(work_ / "in/Photos 2024/img 1.jpg"), "photo");
    const std::string in = winPath(work_ / "in");

    // The next start, with the fake replaying the real 7-Zip's listing of the
    // zip, so that its runs are seen: it only lists.
    RunOptions list;
    list.cwd = work_.path();
    list.env = {{"WINEDEBUG", "-all"}};
    list.args = {kDefault7z, "l", "-ba", winPath(work_ / "in/Photos 2024.zip")};
    const RunOutput listed = runChild(kWine, list);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    writeTestFile(work_ / "listing.txt", listed.out);
    writeConfig(R"(, "scan_dirs": ["in"], "file_types": [".zip"])");
    const Lines zipOnly = {"首次执行扫描和解压...",
                           "发现 1 个压缩文件",
                           "压缩包 Photos 2024.zip 包含内部目录，直接解压到 " + in,
                           "解压完成: Photos 2024.zip → " + in,
                           "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                           "收到退出信号，正在停止...",
                           "程序已退出"};
    const std::string zip = winPath(work_ / "in/Photos 2024.zip");
    EXPECT_EQ(afterSettings(runOnePass(options())), zipOnly);
    EXPECT_EQ(fakeRuns(), (std::vector<ArgVector>{{"--help"}, {"l", "-ba", verbatim(zip)}}));

    // A file gone: 7-Zip runs again.
    std::filesystem::remove(work_ / "in/Photos 2024/img 1.jpg");
    EXPECT_EQ(afterSettings(runOnePass(options())), zipOnly);
    const std::vector<ArgVector> runs = fakeRuns();
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[4],
              (ArgVector{"x", verbatim(zip), "-o" + verbatim(partialFolder(in, "Photos 2024.zip")),
                         "-y", "-snz", "-aos"}));
}

TEST_F(WineReal7z, ChineseCodePageListing) {
    // 7-Zip writes its listing in the OEM code page, 936 here, where 誠 is
    // D5 5C: its second byte is that of "\". The flat archive was taken for
    // one with a folder and spilled beside itself.
    const char* chineseLocale = std::getenv("WEXLO_ZH_LOCPATH");
    if (chineseLocale == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale (WEXLO_ZH_LOCPATH)";
    makeTestDirs(work_ / "src/錦");
    writeTestFile(work_ / "src/誠品.txt", "flat");
    writeTestFile(work_ / "src/運.txt", "flat too");
    writeTestFile(work_ / "src/錦/淺.txt", "nested");
    makeTestDirs(work_ / "in");
    pack(work_ / "src", work_ / "in/flat.zip", {"誠品.txt", "運.txt"}, "");
    pack(work_ / "src", work_ / "in/nested.zip", {"錦"}, "");
    writeDefaultConfig(R"(, "scan_dirs": ["in"])");

    // Wine takes its code pages from the locale; glibc must know the locale
    // too, or Wine cannot write the Chinese names to disk.
    const RunOptions chinese = options({{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", chineseLocale}});
    const RunOutput out = runOnePass(chinese);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::string in = winPath(work_ / "in");
    EXPECT_EQ(afterSettings(out), (Lines{"首次执行扫描和解压...", "发现 2 个压缩文件",
                                         "压缩包 flat.zip 无内部目录，创建子目录 " + in + "\\flat",
                                         "解压完成: flat.zip → " + in + "\\flat",
                                         "压缩包 nested.zip 包含内部目录，直接解压到 " + in,
                                         "解压完成: nested.zip → " + in,
                                         "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                                         "收到退出信号，正在停止...", "程序已退出"}));
    EXPECT_EQ(contentsOf(work_ / "in/flat/誠品.txt"), "flat");
    EXPECT_EQ(contentsOf(work_ / "in/flat/運.txt"), "flat too");
    EXPECT_EQ(contentsOf(work_ / "in/錦/淺.txt"), "nested");
}

TEST_F(WineReal7z, NamesWindowsCannotHoldAndDeviceNamesAreExtractedOnce) {
    // Made on Linux: names 7z.exe writes otherwise, and 가, which code page
    // 936 lacks, so that the listing in it fails ("Internal Error"). Each
    // start extracted the whole archive again; the device-named archives,
    // handed to 7-Zip as plain paths, opened the devices and failed.
    const char* chineseLocale = std::getenv("WEXLO_ZH_LOCPATH");
    if (chineseLocale == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale (WEXLO_ZH_LOCPATH)";
    const std::map<std::string, std::string> archived = {
        {"odd/10:30 meeting.txt", "a"},
        {"odd/what?.txt", "b"},
        {"odd/con.txt", "c"},
        {"odd/가.txt", "d"},
        {"odd/trail.", "e"},
        {"dir./in.txt", "f"},
        {"sp /x.txt", "g"},
    };
    for (const auto& [name, content] : archived) {
        makeTestDirs(std::filesystem::path(work_ / ("src/" + name)).parent_path());
        writeTestFile(work_ / ("src/" + name), content);
    }
    writeTestFile(work_ / "src/x.txt", "x");
    makeTestDirs(work_ / "in");
    pack(work_ / "src", work_ / "in/odd.zip", {"odd", "dir.", "sp "}, "");
    const std::vector<std::string> devices = {"aux.zip", "com1.zip", "con.zip", "lpt1.zip",
                                              "nul.7z"};
    for (const std::string& name : devices)
        pack(work_ / "src", work_ / ("in/" + name), {"x.txt"}, "");
    writeDefaultConfig(R"(, "scan_dirs": ["in"], "file_types": [".zip", ".7z"])");
    const RunOptions chinese = options({{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", chineseLocale}});

    const RunOutput out = runOnePass(chinese);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::string in = winPath(work_ / "in");
    Lines want = {"首次执行扫描和解压...", "发现 6 个压缩文件"};
    for (const std::string& name : devices) {
        const std::string folder = in + "\\" + name.substr(0, name.find('.'));
        want.push_back("压缩包 " + name + " 无内部目录，创建子目录 " + folder);
        want.push_back("解压完成: " + name + " → " + folder);
    }
    const Lines trailer = {"定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                           "收到退出信号，正在停止...", "程序已退出"};
    Lines first = want;
    first.insert(first.end(),
                 {"压缩包 odd.zip 包含内部目录，直接解压到 " + in, "解压完成: odd.zip → " + in});
    first.insert(first.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(afterSettings(out), first);
    std::map<std::string, std::string> files = {
        {"odd/10_30 meeting.txt", "a"},
        {"odd/what_.txt", "b"},
        {"odd/_con.txt", "c"},
        {"odd/가.txt", "d"},
        {"odd/trail_", "e"},
        {"dir_/in.txt", "f"},
        {"sp_/x.txt", "g"},
    };
    for (const std::string& name : devices)
        files[name.substr(0, name.find('.')) + "/x.txt"] = "x";
    const std::vector<std::string> archives = {"aux.zip",  "com1.zip", "con.zip",
                                               "lpt1.zip", "nul.7z",   "odd.zip"};
    EXPECT_EQ(filesUnder(work_ / "in", archives), files);

    // The next start, through a stand-in that counts the real 7-Zip's runs:
    // only listings: the names' bytes of the ZIP whose listing failed, which
    // need no code page (they carry the UTF-8 flag), then the one in UTF-8
    // for the names the code page lacks.
    writeConfig(R"(, "scan_dirs": ["in"], "file_types": [".zip", ".7z"])");
    RunOptions counted = chinese;
    counted.env.emplace_back("FAKE7Z_FORWARD", kDefault7z);
    const RunOutput again = runOnePass(counted);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    Lines second = {"首次执行扫描和解压...", "发现 6 个压缩文件"};
    for (const std::string& name : devices) {
        second.push_back("跳过 " + name + "：目标目录已存在 " + in + "\\" +
                         name.substr(0, name.find('.')));
    }
    second.insert(second.end(),
                  {"压缩包 odd.zip 包含内部目录，直接解压到 " + in, "解压完成: odd.zip → " + in});
    second.insert(second.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(afterSettings(again), second);
    std::vector<ArgVector> runs = {{"--help"}};
    for (const std::string& name : archives)
        runs.push_back({"l", "-ba", verbatim(in + "\\" + name)});
    runs.push_back({"l", "-slt", "-ba", "-mcp=28591", "-sccUTF-8", verbatim(in + "\\odd.zip")});
    runs.push_back({"l", "-ba", "-sccUTF-8", verbatim(in + "\\odd.zip")});
    EXPECT_EQ(fakeRuns(), runs);
    EXPECT_EQ(filesUnder(work_ / "in", archives), files);
}

TEST_F(WineReal7z, AnArchiveHeldOpenForWritingIsPassedOverUntilLetGo) {
    // A download client keeps the file open for writing, paused at a constant
    // size: 7-Zip cannot open it. Each pass logged a warning, a layout line
    // for an archive whose folder it never read, and a failure.
    const char* chineseLocale = std::getenv("WEXLO_ZH_LOCPATH");
    if (chineseLocale == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale (WEXLO_ZH_LOCPATH)";
    makeTestDirs(work_ / "src/下载内容");
    writeTestFile(work_ / "src/下载内容/a.txt", "a");
    makeTestDirs(work_ / "in");
    const std::string archive = work_ / "in/dl.zip";
    pack(work_ / "src", archive, {"下载内容"}, "");
    writeConfig(R"(, "scan_dirs": ["in"])");
    const RunOptions counted = options(
        {{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", chineseLocale}, {"FAKE7Z_FORWARD", kDefault7z}});

    const auto holder = holdOpen({archive});
    ASSERT_TRUE(holder->waitForErr("held", 60s)) << holder->errSoFar();
    const RunOutput held = runOnePass(counted);
    letGo(*holder);
    EXPECT_EQ(held.exitCode, 0) << held.err;
    const std::string in = winPath(work_ / "in");
    const Lines trailer = {"定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                           "收到退出信号，正在停止...", "程序已退出"};
    Lines want = {"首次执行扫描和解压...", "发现 1 个压缩文件",
                  "跳过 " + in + "\\dl.zip：文件可能仍在写入"};
    want.insert(want.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(afterSettings(held), want);
    EXPECT_EQ(fakeRuns(), std::vector<ArgVector>{{"--help"}});
    EXPECT_EQ(namesIn(work_ / "in"), Lines{"dl.zip"});

    // Let go: the next pass extracts it.
    want = {"首次执行扫描和解压...", "发现 1 个压缩文件",
            "压缩包 dl.zip 包含内部目录，直接解压到 " + in, "解压完成: dl.zip → " + in};
    want.insert(want.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(afterSettings(runOnePass(counted)), want);
    EXPECT_EQ(contentsOf(work_ / "in/下载内容/a.txt"), "a");
}

// Waits out its budget of a few seconds.
class LongWineReal7z : public WineReal7z {};

TEST_F(LongWineReal7z, FilesInUseAtTheDestinationShareOneWaitAndAreNamed) {
    // A player keeps the user's songs open; with overwrite each replacement
    // was tried for about 5 s, one after another, and the failure said
    // "创建输出目录失败: rename …: 访问被拒绝".
    const char* chineseLocale = std::getenv("WEXLO_ZH_LOCPATH");
    if (chineseLocale == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale (WEXLO_ZH_LOCPATH)";
    const std::vector<std::string> songs = {"1.mp3", "2.mp3", "3.mp3", "4.mp3"};
    makeTestDirs(work_ / "src/歌曲");
    makeTestDirs(work_ / "in/歌曲");
    for (const std::string& song : songs) {
        writeTestFile(work_ / ("src/歌曲/" + song), "the archive's " + song);
        writeTestFile(work_ / ("in/歌曲/" + song), "the user's " + song);
    }
    writeTestFile(work_ / "src/歌曲/free.txt", "the archive's free");
    writeTestFile(work_ / "in/歌曲/free.txt", "the user's free");
    pack(work_ / "src", work_ / "in/album.zip", {"歌曲"}, "");
    writeDefaultConfig(R"(, "scan_dirs": ["in"], "overwrite": true)");
    const RunOptions chinese = options({{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", chineseLocale}});

    std::vector<std::string> held;
    for (const std::string& song : songs)
        held.push_back(work_ / ("in/歌曲/" + song));
    const auto holder = holdOpen(held);
    ASSERT_TRUE(holder->waitForErr("held", 60s)) << holder->errSoFar();
    const auto start = std::chrono::steady_clock::now();
    const RunOutput out = runOnePass(chinese);
    const auto took = std::chrono::steady_clock::now() - start;
    letGo(*holder);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const std::string in = winPath(work_ / "in");
    const Lines lines = afterSettings(out);
    ASSERT_EQ(lines.size(), 7u) << out.err;
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
              (Lines{"首次执行扫描和解压...", "发现 1 个压缩文件",
                     "压缩包 album.zip 包含内部目录，直接解压到 " + in}));
    // The first of them the move met, by name.
    const std::string failed = "处理 " + in + "\\album.zip 失败: 无法替换 " + in + "\\歌曲\\";
    EXPECT_EQ(lines[3].rfind(failed, 0), 0u) << lines[3];
    const std::string song = lines[3].substr(std::min(failed.size(), lines[3].size()));
    EXPECT_NE(std::find(songs.begin(), songs.end(), song.substr(0, song.find("："))), songs.end())
        << lines[3];
    EXPECT_TRUE(song.ends_with(".mp3：文件正被另一个程序使用")) << lines[3];
    // One wait for all four, where each had its own of about 5 s.
    EXPECT_LT(took, 4 * 4900ms);
    std::map<std::string, std::string> want = {{"歌曲/free.txt", "the archive's free"}};
    for (const std::string& s : songs)
        want["歌曲/" + s] = "the user's " + s;
    EXPECT_EQ(filesUnder(work_ / "in", {"album.zip"}), want);
    EXPECT_EQ(namesIn(work_ / "in"), (Lines{"album.zip", "歌曲"}));

    // Let go: the next pass replaces them.
    const Lines done = {"首次执行扫描和解压...",
                        "发现 1 个压缩文件",
                        "压缩包 album.zip 包含内部目录，直接解压到 " + in,
                        "解压完成: album.zip → " + in,
                        "定时任务已启动，每隔 5 分钟执行一次（按 Ctrl+C 退出）",
                        "收到退出信号，正在停止...",
                        "程序已退出"};
    EXPECT_EQ(afterSettings(runOnePass(chinese)), done);
    for (const std::string& s : songs)
        want["歌曲/" + s] = "the archive's " + s;
    EXPECT_EQ(filesUnder(work_ / "in", {"album.zip"}), want);
}

TEST_F(WineReal7z, NamesOfEachSystemComeOutAsWritten) {
    // 7-Zip reads names without the UTF-8 flag in the OEM code page, 936
    // here, and those from Unix as UTF-8: a Japanese archive's names came
    // out as Chinese-looking ones, and the listing of a Russian one from
    // Unix stopped at "Internal Error #282228".
    const char* chineseLocale = std::getenv("WEXLO_ZH_LOCPATH");
    if (chineseLocale == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale (WEXLO_ZH_LOCPATH)";
    const struct {
        const char* archive;  // in the order the pass takes them
        const char* codec;    // as Python names the system's code page
        bool fromUnix;        // written on Unix instead of Windows
        int told;             // the code page 7-Zip is told; 0 for none
        const char* folder;
        const char* longName;
        const char* shortName;
        const char* mixed;
    } systems[] = {
        {"cp1251", "cp1251", false, 1251, "Снимки", "Поездка в горы зимой.jpg", "ю.txt",
         "Смета 2024 final.xlsx"},
        {"cp866", "cp866", false, 866, "Фото", "Отпуск на море летом.jpg", "я.txt",
         "Отчёт v2 final.docx"},
        {"cp932", "cp932", false, 932, "写真", "東京旅行の思い出アルバム.jpg", "表.txt",
         "第3話 ぼくらの夏.mp4"},
        {"cp949", "cp949", false, 949, "사진", "가족 여행 사진 모음.jpg", "글.txt",
         "보고서 v2 최종.docx"},
        {"cp950", "cp950", false, 950, "相片", "二零二四年農曆新年家庭聚會合照.jpg", "書.txt",
         "報告 v2 最終版.docx"},
        {"gbk-unix", "gbk", true, 936, "文档", "上海出差报销单据扫描件.pdf", "书.txt",
         "会议纪要 2024-05.docx"},
        {"gbk", "gbk", false, 0, "照片", "二零二四年春节家庭聚会合影.jpg", "一.txt",
         "报告 v2 final.docx"},
        {"koi8_r-unix", "koi8_r", true, 20866, "Музыка", "Лучшие песни девяностых.mp3", "ы.txt",
         "Плейлист 2024 mix.m3u"},
        {"koi8_r", "koi8_r", false, 20866, "Документы", "Договор аренды квартиры.pdf", "ж.txt",
         "Счёт 15 v2.pdf"},
    };
    makeTestDirs(work_ / "in");
    std::vector<LegacyZip> archives;
    for (const auto& s : systems) {
        std::vector<ZipEntry> entries{
            zipFolder(std::string(s.folder) + "/"),
            zipFile(std::string(s.folder) + "/" + s.longName, s.codec),
            zipFile(s.shortName, "short"),
            zipFile(s.mixed, "mixed"),
        };
        for (ZipEntry& entry : entries) {
            entry.codec = s.codec;
            entry.unixHost = s.fromUnix;
        }
        archives.push_back({work_ / ("in/" + std::string(s.archive) + ".zip"), entries});
    }
    writeLegacyZips(archives);
    if (HasFatalFailure()) return;
    // Through a stand-in that records each vector and runs the real 7-Zip.
    writeConfig(R"(, "scan_dirs": ["in"], "file_types": [".zip"])");
    const RunOptions counted = options(
        {{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", chineseLocale}, {"FAKE7Z_FORWARD", kDefault7z}});
    const RunOutput out = runOnePass(counted);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    for (const auto& s : systems) {
        SCOPED_TRACE(s.archive);
        EXPECT_EQ(contentsOf(work_ / ("in/" + std::string(s.folder) + "/" + s.longName)), s.codec);
        EXPECT_EQ(contentsOf(work_ / ("in/" + std::string(s.shortName))), "short");
        EXPECT_EQ(contentsOf(work_ / ("in/" + std::string(s.mixed))), "mixed");
    }
    EXPECT_EQ(filesUnder(work_ / "in").size(), 3 * std::size(systems) + archives.size());

    // Each archive listed for its names' bytes; the code page given to the
    // listing and the extraction when it is not the OEM one or the names come
    // from Unix. The next start only lists.
    const std::string in = winPath(work_ / "in");
    std::vector<ArgVector> first = {{"--help"}};
    std::vector<ArgVector> second = {{"--help"}};
    for (const auto& s : systems) {
        const std::string name = std::string(s.archive) + ".zip";
        const std::string zip = verbatim(in + "\\" + name);
        std::vector<ArgVector> listings = {{"l", "-ba", zip},
                                           {"l", "-slt", "-ba", "-mcp=28591", "-sccUTF-8", zip}};
        ArgVector extraction = {"x", zip, "-o" + verbatim(partialFolder(in, name)), "-y", "-snz"};
        if (s.told != 0) {
            const std::string mcp = "-mcp=" + std::to_string(s.told);
            listings.push_back({"l", "-ba", mcp, "-sccUTF-8", zip});
            extraction.push_back(mcp);
        }
        extraction.push_back("-aos");
        first.insert(first.end(), listings.begin(), listings.end());
        first.push_back(extraction);
        second.insert(second.end(), listings.begin(), listings.end());
    }
    EXPECT_EQ(fakeRuns(), first);
    std::filesystem::remove(log_);
    const RunOutput again = runOnePass(counted);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(fakeRuns(), second);
    const Lines lines = afterSettings(again);
    for (const auto& s : systems) {
        const std::string done = "解压完成: " + std::string(s.archive) + ".zip → " + in;
        EXPECT_NE(std::find(lines.begin(), lines.end(), done), lines.end()) << again.err;
    }
}

TEST_F(WineReal7z, ComplaintInTheChineseCodePageIsLoggedAsUtf8) {
    // 7-Zip names the file in code page 936 (数据 is CA FD BE DD); taken as it
    // was, the line was not UTF-8 and showed as garbage.
    const char* chineseLocale = std::getenv("WEXLO_ZH_LOCPATH");
    if (chineseLocale == nullptr) GTEST_SKIP() << "no zh_CN.UTF-8 locale (WEXLO_ZH_LOCPATH)";
    makeTestDirs(work_ / "src");
    writeTestFile(work_ / "src/数据.txt", "secret data");
    pack(work_ / "src", work_ / "locked.zip", {"数据.txt"}, "right");
    writeDefaultConfig(R"(, "password": "wrong")");
    const RunOutput out =
        runOnePass(options({{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", chineseLocale}}));
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const Lines lines = afterSettings(out);
    const std::string failed = "处理 " + winPath(work_ / "locked.zip") + " 失败: 7z 解压失败: ";
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.rfind(failed, 0) == 0; });
    ASSERT_NE(line, lines.end()) << out.err;
    // The message holds 7-Zip's whole output, over several lines.
    EXPECT_TRUE(isValidUtf8(out.err)) << out.err;
    // A wrong password passes ZipCrypto's one check byte now and then, and
    // 7-Zip then finds it wrong by the CRC: either way the line names the file.
    EXPECT_NE(out.err.find("Wrong password"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find(" : 数据.txt"), std::string::npos) << out.err;
    EXPECT_FALSE(pathExists(work_ / "locked"));
}

}  // namespace
}  // namespace wexlo::support
