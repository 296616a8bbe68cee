// Runs a scenario of scenarios.h against a Target.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/json_text.h"
#include "support/rar_sets.h"
#include "support/scenarios.h"

namespace wexlo::support {

namespace {

using namespace std::chrono_literals;

// The first three messages of a log. With the seven settings after them they make up the ten that
// afterSettings takes off.
const Lines kBanner = {"========================================", "Wexlo 自动解压工具",
                       "========================================"};
// The host's 7-Zip, which makes the archives.
const char* const kPacker = "/usr/bin/7z";
// The banner and the seven settings.
constexpr size_t kSettingsEnd = 10;

// The file's bytes; empty while it does not exist.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the fake 7-Zip has begun to sleep in an extraction.
void waitForExtraction(const Stage& stage) {
    const std::string started = stage.fake().log + ".started";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The newline put in front lets the first line match as well: "x\n" becomes "\nx\n", while a
    // line such as "xy" does not match.
    const auto extracting = [&] { return ("\n" + contentsOf(started)).find("\nx\n"); };
    while (extracting() == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(extracting(), std::string::npos) << "the fake 7-Zip never extracted";
}

// seven_zip_path as the configuration names it.
std::string sevenZipOf(const Stage& stage, const Step& step) {
    // A path given by the step wins over `uses`, which then only decides what missing asks for.
    if (!step.sevenZip.empty()) return stage.expand(step.sevenZip);
    switch (step.uses) {
        case Uses::kReal:
            return stage.target.realSevenZip();
        case Uses::kRar:
            return stage.target.rarSevenZip();
        case Uses::kFake:
            break;
    }
    return stage.target.shown(stage.target.fake7z());
}

// Why the scenario cannot run here; empty when it can.
std::string missing(const Scenario& scenario, const Target& target) {
    // Looks through all steps before anything is set up, so that a scenario is skipped as a whole
    // and not halfway through.
    for (const Step& step : scenario.steps) {
        if (step.uses == Uses::kReal && target.realSevenZip().empty()) return "no real 7-Zip";
        if (step.uses == Uses::kRar && (target.rarSevenZip().empty() || rarSets().empty()))
            return "no 7-Zip for RAR or no RAR volume sets";
        if (!step.archives.empty() && ::access(kPacker, X_OK) != 0)
            return std::string("no ") + kPacker + " to make archives";
    }
    return "";
}

// Runs in the folder `from`, so that the items are stored under names relative to it. The password
// follows -p without a space, as 7-Zip expects: "abc" becomes -pabc.
void pack(const Stage& stage, const Packed& packed) {
    RunOptions o;
    o.cwd = stage.path(packed.from);
    o.args = {"a", "-bd", "-y"};
    if (!packed.password.empty()) o.args.push_back("-p" + packed.password);
    o.args.insert(o.args.end(), packed.switches.begin(), packed.switches.end());
    o.args.push_back(stage.path(packed.archive));
    o.args.insert(o.args.end(), packed.items.begin(), packed.items.end());
    makeTestDirs(std::filesystem::path(stage.path(packed.archive)).parent_path());
    const RunOutput out = runChild(kPacker, o);
    // A failed ASSERT leaves only this function; runScenario notices it after setUp through
    // HasFatalFailure.
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;
}

// The order matters: removals make room for new files, archives are packed from files already
// written, and `prepare` sees all of these. The stage is shared by the scenario's steps, so
// whatever is not removed or overwritten here remains from the step before.
void setUp(const Stage& stage, const Step& step) {
    for (const std::string& gone : step.removed)
        std::filesystem::remove_all(stage.path(gone));
    for (const auto& [name, bytes] : step.files) {
        // A name ending in "/" stands for a folder, made without any file in it.
        if (name.ends_with('/')) {
            makeTestDirs(stage.path(name));
            continue;
        }
        makeTestDirs(std::filesystem::path(stage.path(name)).parent_path());
        writeTestFile(stage.path(name), bytes);
    }
    for (const std::string& copy : step.fakeCopies) {
        makeTestDirs(std::filesystem::path(stage.path(copy)).parent_path());
        std::filesystem::copy_file(stage.target.fake7z(), stage.path(copy),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    for (const Packed& packed : step.archives)
        pack(stage, packed);
    if (step.prepare) step.prepare(stage);
    const FakeFiles fake = stage.fake();
    writeTestFile(fake.listing, step.listing);
    // Records of an earlier step would be counted as this one's, and an old ".started" would make
    // waitForExtraction return before the new extraction began.
    for (const std::string& record : {fake.log, fake.log + ".started", fake.inputLog})
        std::filesystem::remove(record);
    // Written just as given, with no marks expanded, and regardless of `config`.
    if (step.configText) {
        writeTestFile(stage.path("config.json"), *step.configText);
        return;
    }
    // Leaves a config.json from an earlier step in place, so a step can start again with the same
    // settings.
    if (!step.config) return;
    // Members are added after the two fixed ones: "a": 1 gives {"seven_zip_path": "...",
    // "file_stable_seconds": 0, "a": 1}. Their marks stand inside JSON strings and are therefore
    // expanded in escaped form.
    const std::string sevenZip = sevenZipOf(stage, step);
    writeTestFile(stage.path("config.json"),
                  "{\"seven_zip_path\": " + jsonText(sevenZip) + ", \"file_stable_seconds\": 0" +
                      (step.members.empty() ? "" : ", " + stage.expand(step.members, true)) + "}");
}

RunOptions optionsFor(const Stage& stage, const Step& step) {
    RunOptions o;
    o.cwd = stage.work.path();
    o.args = stage.target.args();
    o.env = stage.target.fakeEnv(stage.fake());
    if (!step.searchPath.empty()) {
        const Env search = stage.target.searchPath(stage.path(step.searchPath));
        o.env.insert(o.env.end(), search.begin(), search.end());
    }
    for (const auto& [name, value] : step.env)
        o.env.emplace_back(name, stage.expand(value));
    // The sleep makes sure that the signal arrives during an extraction. 1.5 seconds end well
    // within the 60 that interrupted allows. 120 seconds outlast the 30 and 60 that
    // killedWhileExtracting waits, so a 7-Zip left behind cannot pass by ending on its own.
    if (step.run == Run::kInterruptedWhileExtracting || step.run == Run::kKilledWhileExtracting) {
        o.env.emplace_back("FAKE7Z_SLEEP_ON", "x");
        o.env.emplace_back("FAKE7Z_SLEEP_MS",
                           step.run == Run::kKilledWhileExtracting ? "120000" : "1500");
    }
    return o;
}

RunOutput interrupted(const Stage& stage, Child& wexlo) {
    stage.target.interrupt(wexlo);
    RunOutput out = wexlo.finish(60s);
    // Wexlo has to handle the interrupt and exit by itself; dying from the signal counts as a
    // failure.
    EXPECT_EQ(out.termSignal, 0) << "ended by a signal";
    return out;
}

// Kills Wexlo while its 7-Zip extracts; that 7-Zip must end with it.
RunOutput killedWhileExtracting(const Stage& stage, const Step& step, Child& wexlo) {
    waitForExtraction(stage);
    // Looked up while Wexlo still lives, because the check below needs the pid of a process that
    // should be gone by then. The archive's path in the command line tells it from other runs of
    // the fake.
    const std::vector<int> sevenZip =
        processesNaming("fake7z", stage.expand("«" + step.extracting + "»"));
    EXPECT_EQ(sevenZip.size(), 1u) << wexlo.errSoFar();
    // Kept for the comparison at the end: the kill must leave the record on disk exactly as it was
    // during the extraction.
    const std::string record = contentsOf(stage.path("wexlo-pending.json"));
    if (step.whileExtracting) step.whileExtracting(stage);
    // Wexlo alone, as a crash or the kernel's out-of-memory killer ends it.
    wexlo.signal(SIGKILL);
    RunOutput out = wexlo.finish(30s);
    EXPECT_EQ(out.termSignal, SIGKILL) << out.err;
    // Within seconds, where an orphan would sleep on for two minutes.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (const int pid : sevenZip) {
        while (!processEnded(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(processEnded(pid)) << "its 7-Zip outlived it";
        // A survivor is ended here, so that it does not sleep on into later tests.
        if (!processEnded(pid)) ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(contentsOf(stage.path("wexlo-pending.json")), record);
    return out;
}

// Starts Wexlo for the step and returns what it wrote once it has ended.
RunOutput start(const Stage& stage, const Step& step) {
    const RunOptions o = optionsFor(stage, step);
    const std::string& program = stage.target.program();
    switch (step.run) {
        case Run::kToEnd:
            return runChild(program, o);
        // The first run has logged its start line before the second begins, so the two certainly
        // overlap. The second must end by itself and is the one returned, so the step's
        // expectations apply to it. The first is judged here: it must still end in order when
        // interrupted.
        case Run::kBesideAnother: {
            Child first(program, o);
            EXPECT_TRUE(first.waitForErr(kStartLine, 60s)) << first.errSoFar();
            const RunOutput second = runChild(program, o);
            const RunOutput out = interrupted(stage, first);
            EXPECT_EQ(out.exitCode, 0) << out.err;
            EXPECT_EQ(logMessages(out.err).back(), "程序已退出");
            return second;
        }
        case Run::kKilledWhileExtracting: {
            Child wexlo(program, o);
            return killedWhileExtracting(stage, step, wexlo);
        }
        case Run::kInterruptedWhileExtracting: {
            Child wexlo(program, o);
            waitForExtraction(stage);
            return interrupted(stage, wexlo);
        }
        // Leaves the switch for the code below it, which interrupts Wexlo once the first pass is
        // over.
        case Run::kOnePass:
            break;
    }
    Child wexlo(program, o);
    EXPECT_TRUE(wexlo.waitForErr(kStartLine, 60s)) << wexlo.errSoFar();
    return interrupted(stage, wexlo);
}

// Whether the line is the wanted one: a wanted line ending in "…" stands for
// every line that starts as it does.
bool matches(const std::string& line, std::string_view want) {
    // The ellipsis takes three bytes in UTF-8, so its length is measured, not assumed to be 1:
    // "abc…" has 6 bytes, and its first 3 are compared.
    if (!want.ends_with("…")) return line == want;
    return line.starts_with(want.substr(0, want.size() - std::string_view("…").size()));
}

// Works on a copy in which each matching line is replaced by the wanted text. The comparison then
// shows the whole log with only the real differences, and a missing or extra line still fails.
void expectLines(Lines got, const Lines& want, const std::string& err) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (matches(got[i], want[i])) got[i] = want[i];
    }
    EXPECT_EQ(got, want) << err;
}

// The log after the banner and the settings, whose 7-Zip line is checked.
Lines afterSettings(const Stage& stage, const Step& step, const RunOutput& out) {
    const Lines lines = logMessages(out.err);
    // A shorter log is returned whole: the ranges below would run past its end, and the caller can
    // still show what was there.
    if (lines.size() < kSettingsEnd) {
        ADD_FAILURE() << "no banner and settings: " << out.err;
        return lines;
    }
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3), kBanner);
    EXPECT_EQ(lines[kSettingsEnd - 1], "7-Zip: " + sevenZipOf(stage, step));
    if (step.settings) {
        // Positions 3 to 8, the six settings before the 7-Zip line at position 9.
        EXPECT_EQ(Lines(lines.begin() + 3, lines.begin() + kSettingsEnd - 1), *step.settings);
    }
    // Every path the pass names in the system's own form.
    const char foreign = stage.target.os() == Os::kWindows ? '/' : '\\';
    for (auto line = lines.begin() + kSettingsEnd; line != lines.end(); ++line)
        EXPECT_EQ(line->find(foreign), std::string::npos) << *line;
    return Lines(lines.begin() + kSettingsEnd, lines.end());
}

void expectAfter(const Stage& stage, const Step& step, const RunOutput& out) {
    EXPECT_FALSE(out.timedOut) << out.err;
    // A killed run has no exit code, and killedWhileExtracting has already checked its signal.
    if (step.run != Run::kKilledWhileExtracting) {
        EXPECT_EQ(out.exitCode, step.exitCode) << out.err;
    }
    if (step.out) {
        EXPECT_EQ(out.out, *step.out);
    }
    if (step.lines) {
        Lines want;
        for (const std::string& line : *step.lines)
            want.push_back(stage.expand(line));
        Lines got = step.allLines ? logMessages(out.err) : afterSettings(stage, step, out);
        // Only the beginning is compared then. A log shorter than the wanted lines is not filled
        // up, so a missing line still fails.
        if (step.linesStart && got.size() > want.size()) got.resize(want.size());
        expectLines(got, want, out.err);
    }
    const Lines log = logMessages(out.err);
    // Searched in the whole log, banner and settings included, in any position; a line that
    // appears twice fails like one that is missing.
    for (const std::string& line : step.once) {
        const std::string want = stage.expand(line);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string& l) { return matches(l, want); }),
                  1)
            << want << "\n"
            << out.err;
    }
    // Without a value the runs are not checked, whereas an empty list demands that the fake was
    // not run at all. Order and arguments must both agree.
    if (step.runs) {
        std::vector<ArgVector> want;
        for (const ArgVector& run : *step.runs) {
            want.emplace_back();
            for (const std::string& arg : run)
                want.back().push_back(stage.expand(arg));
        }
        EXPECT_EQ(readFake7zLog(stage.fake().log), want);
    }
    if (step.inputs) {
        EXPECT_EQ(readFake7zInputs(stage.fake().inputLog), *step.inputs);
    }
    for (const auto& [name, bytes] : step.after) {
        // contentsOf gives an empty text for a missing file too, so a file wanted empty needs this
        // check of its own.
        EXPECT_TRUE(pathExists(stage.path(name))) << name;
        EXPECT_EQ(contentsOf(stage.path(name)), bytes) << name;
    }
    for (const std::string& name : step.absent)
        EXPECT_FALSE(pathExists(stage.path(name))) << name;
    for (const Tree& tree : step.trees) {
        EXPECT_EQ(filesUnder(stage.path(tree.dir), tree.leaveOut), tree.files) << tree.dir;
        // The names cover the folder's direct entries, subfolders included, so they reveal an
        // empty folder that a list of files does not show.
        if (tree.names.empty()) continue;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(stage.path(tree.dir)))
            names.push_back(entry.path().filename());
        // A directory is listed in no fixed order, so `tree.names` has to be written in sorted
        // order to match.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, tree.names) << tree.dir;
    }
    for (const std::string& text : step.hidden)
        EXPECT_EQ(out.err.find(text), std::string::npos) << text;
    // Comes last, after the general expectations, which do not stop the function when they fail.
    if (step.check) step.check(stage, out);
}

}  // namespace

std::string Stage::path(const std::string& relative) const {
    // "." stands for the working folder itself, so that a step can name it like any path inside
    // it.
    return relative == "." ? work.path() : work / relative;
}

// setUp, optionsFor and expectAfter all take the paths from here, so the fake writes where the
// checks read.
FakeFiles Stage::fake() const {
    return {tools / "fake7z.log", tools / "fake7z-input.log", tools / "listing.txt"};
}

// Replaces each «path», relative to the working folder, by its full path as `shown` writes it, and
// each «!path» by the form that toSevenZip gives. The text around the marks stays as it is.
std::string Stage::expand(const std::string& text, bool json) const {
    static const std::string open = "«";
    static const std::string close = "»";
    std::string out;
    size_t at = 0;
    for (size_t start; (start = text.find(open, at)) != std::string::npos;) {
        const size_t end = text.find(close, start);
        // An opening mark without a closing one ends the search, and the rest is kept unchanged.
        if (end == std::string::npos) break;
        std::string inner = text.substr(start + open.size(), end - start - open.size());
        const bool given = inner.starts_with('!');
        if (given) inner.erase(0, 1);
        std::string replacement =
            given ? target.toSevenZip(path(inner)) : target.shown(path(inner));
        // jsonText adds quotes, but the mark already stands between quotes, so the first and last
        // characters are cut off: C:\a is inserted as C:\\a.
        if (json) replacement = jsonText(replacement).substr(1, jsonText(replacement).size() - 2);
        out += text.substr(at, start - at) + replacement;
        // Continues behind the mark in the original text, so what was inserted is not searched for
        // marks again.
        at = end + close.size();
    }
    return out + text.substr(at);
}

std::string Stage::partialFolderIn(const std::string& dir, const std::string& archive) const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path(dir), ec)) {
        // The "-" after the archive's name keeps "a.7z" from finding the folder of "a.7z.001".
        if (entry.path().filename().string().starts_with(".wexlo-partial-" + archive + "-"))
            return entry.path();
    }
    return "";
}

void runScenario(const Scenario& scenario, const Target& target) {
    const std::string why = missing(scenario, target);
    // Returns from here before the stage is built, so a skipped scenario leaves nothing behind.
    if (!why.empty()) GTEST_SKIP() << why;
    // One stage for all steps: each start finds what the earlier ones left on the disk, which is
    // how a restart after a kill can be tested.
    Stage stage(target);
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        // Names the start in each failure message, counted from 1, so the second step reads "start
        // 2".
        SCOPED_TRACE("start " + std::to_string(i + 1));
        const Step& step = scenario.steps[i];
        setUp(stage, step);
        // Without its archives a step would only report misleading failures. Failed expectations,
        // in contrast, let the next step run.
        if (::testing::Test::HasFatalFailure()) return;
        expectAfter(stage, step, start(stage, step));
    }
}

}  // namespace wexlo::support
