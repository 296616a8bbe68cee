#pragma once

// The end-to-end scenarios that both builds must pass alike, the Linux binary
// and wexlo.exe under Wine: one table, run by one runner from each side's
// test program, with what differs between them (how a path is shown, the
// switches 7-Zip gets, how Ctrl+C is pressed) asked of a Target. Built on
// the host only, which drives both.

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/fake7z_log.h"
#include "support/run_wexlo.h"
#include "support/temp_dir.h"

namespace wexlo::support {

using Env = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

enum class Os { kLinux, kWindows };

// Where the fake 7-Zip records what it did and finds its listing (host paths).
struct FakeFiles {
    std::string log;
    std::string inputLog;
    std::string listing;
};

// One build of Wexlo as the scenarios start it.
class Target {
  public:
    virtual ~Target() = default;
    virtual Os os() const = 0;
    // What starts Wexlo: a program and the arguments before none of Wexlo's.
    virtual std::string program() const = 0;
    virtual std::vector<std::string> args() const = 0;
    // A host path as Wexlo shows it and reads it in its configuration.
    virtual std::string shown(const std::string& hostPath) const = 0;
    // A host path as Wexlo hands it to 7-Zip.
    virtual std::string toSevenZip(const std::string& hostPath) const = 0;
    // The host path of the fake 7-Zip's program.
    virtual std::string fake7z() const = 0;
    // seven_zip_path of a real 7-Zip, and of one that reads RAR too; empty
    // where there is none.
    virtual std::string realSevenZip() const = 0;
    virtual std::string rarSevenZip() const = 0;
    // The environment the fake 7-Zip records into `files` with.
    virtual Env fakeEnv(const FakeFiles& files) const = 0;
    // The environment that has Wexlo find a program named bare in `dir`.
    virtual Env searchPath(const std::string& dir) const = 0;
    // Ctrl+C, as the user presses it.
    virtual void interrupt(Child& wexlo) const = 0;
};

// What a scenario's folders are while it runs: the working directory Wexlo
// runs in, and one of the test's own for the fake 7-Zip's records.
struct Stage {
    explicit Stage(const Target& t) : target(t) {}

    const Target& target;
    TempDir work;
    TempDir tools;

    std::string path(const std::string& relative) const;
    FakeFiles fake() const;
    // The text with each «relative path» as Wexlo shows it and each
    // «!relative path» as 7-Zip is given it; «.» is the working directory.
    // In JSON the replacements are escaped.
    std::string expand(const std::string& text, bool json = false) const;
    // The temporary folder of the archive's extraction in the folder (a
    // relative path), empty when there is none.
    std::string partialFolderIn(const std::string& dir, const std::string& archive) const;
};

enum class Run {
    kOnePass,  // until the first pass is over, then Ctrl+C
    kToEnd,    // until it ends by itself
    // Ctrl+C once the fake 7-Zip extracts `extracting`.
    kInterruptedWhileExtracting,
    // Wexlo killed once the fake 7-Zip extracts `extracting`, which ends with it.
    kKilledWhileExtracting,
    // Started while another Wexlo runs in the working directory, which goes on.
    kBesideAnother,
};

// Which 7-Zip a start runs.
enum class Uses { kFake, kReal, kRar };

// An archive the host's 7-Zip packs of `items` in the folder `from`.
struct Packed {
    std::string archive;
    std::string from;
    std::vector<std::string> items;
    std::string password;
    std::vector<std::string> switches;
};

// Every file below `dir` but those named in `leaveOut`, and the names in it.
struct Tree {
    std::string dir;
    std::vector<std::string> leaveOut;
    std::map<std::string, std::string> files;
    std::vector<std::string> names;
};

// One start of Wexlo: what is set up before it, and what is expected after.
// Strings take the placeholders of Stage::expand.
struct Step {
    Run run = Run::kOnePass;
    // Removed before the start, then written (a name ending in "/" is a folder).
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<Packed> archives;
    // Copies of the fake 7-Zip's program.
    std::vector<std::string> fakeCopies;
    std::function<void(const Stage&)> prepare;  // what else
    std::string listing;                        // what the fake 7-Zip lists
    // config.json: seven_zip_path (empty: the 7-Zip it `uses`), no
    // stability wait, and `members`; none at all without `config`, the
    // text `configText` where there is one.
    bool config = true;
    std::optional<std::string> configText;
    Uses uses = Uses::kFake;
    std::string sevenZip;
    std::string members;
    Env env;
    std::string searchPath;  // a folder Wexlo finds bare names in
    std::string extracting;  // the archive the fake 7-Zip sleeps in extracting
    std::function<void(const Stage&)> whileExtracting;

    int exitCode = 0;
    std::optional<std::string> out;
    // The log after the banner and the settings; all of it with `allLines`.
    // A line that ends in "…" stands for every line that starts as it does.
    std::optional<Lines> lines;
    bool allLines = false;
    bool linesStart = false;                     // the log's first lines, not all of it
    std::optional<Lines> settings;               // those between the banner and the 7-Zip line
    Lines once;                                  // each matches one line of the log, and one only
    std::optional<std::vector<ArgVector>> runs;  // the fake 7-Zip's, in order
    std::optional<Lines> inputs;                 // what it read, one per run
    std::vector<std::pair<std::string, std::string>> after;  // files and their bytes
    std::vector<std::string> absent;
    std::vector<Tree> trees;
    std::vector<std::string> hidden;  // never in the log
    std::function<void(const Stage&, const RunOutput&)> check;
};

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

// How a failing test names its scenario.
inline void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// The scenarios as the builds for `os` must pass them.
std::vector<Scenario> sharedScenarios(Os os);

// Runs the scenario's steps in a fresh stage, each step's expectations
// checked as the current test's.
void runScenario(const Scenario& scenario, const Target& target);

}  // namespace wexlo::support
