#pragma once

// A 7-Zip played on a MemoryDisk, as ninja's FakeCommandRunner plays the
// build's commands: "--help", the bare and the detailed listing and the
// extraction of archives the test describes, with 7-Zip's words for what
// goes wrong, writing into the "-o" folder through the disk and held to
// the run's restrictions exactly where the machine's runner holds the real
// one to them (childHolds), so that no test passes only because the
// stand-in is stricter than the system.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/manual_clock.h"
#include "support/memory_disk.h"

namespace wexlo::support {

struct ScriptedEntry {
    enum class Kind { File, Folder, Link };
    Kind kind = Kind::File;
    // As the archive holds it, with "/" between elements.
    std::string path;
    // A file's bytes; a link's target.
    std::string bytes;
    // The size the listing shows when it is not the bytes' (a gzip's that
    // wrapped); none for a blank column.
    std::optional<std::optional<uint64_t>> listedSize;
    // The detailed listing's flags of a ZIP entry.
    bool utf8Flag = true;
    bool unixHost = false;
};

ScriptedEntry fileEntry(std::string path, std::string bytes);
ScriptedEntry folderEntry(std::string path);
ScriptedEntry linkEntry(std::string path, std::string target);

// How one command ("l" or "x") of an archive goes wrong.
struct ScriptedFailure {
    int exitCode = 2;
    // What 7-Zip prints.
    std::string output = "fake failure\n";
    // "x": this many of the entries are written before it fails.
    size_t entriesWritten = 0;
};

struct ScriptedArchive {
    std::vector<ScriptedEntry> entries;
    // The bare listing printed as it is instead of the entries'.
    std::optional<std::string> listing;
    // Needed by "x"; by "l" too with `namesEncrypted`. Read, as 7-Zip reads
    // it, from the first line of standard input.
    std::string password;
    bool namesEncrypted = false;
    std::optional<ScriptedFailure> listFails;
    std::optional<ScriptedFailure> extractFails;
    // How long each command runs on the clock, calling the caller back
    // about every 250 ms of it, as runProgram does.
    std::chrono::milliseconds listTakes{0};
    std::chrono::milliseconds extractTakes{0};
    // What happens meanwhile: after each call back with the time run so
    // far, and once more (with all of it) right before the command acts.
    std::function<void(std::chrono::milliseconds)> whileListing;
    std::function<void(std::chrono::milliseconds)> whileExtracting;
    // What happens once "x" has written everything, before it ends.
    std::function<void()> afterExtracting;
};

// One run as the runner was asked for it.
struct ScriptedRun {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::optional<ChildRestrictions> restrictions;
};

class Scripted7z final : public ProgramRunner {
  public:
    // 7-Zip is installed at program() on the disk; a run of a program that
    // is not a file there fails to start. `clock`, when given, is what the
    // runs take their time on.
    explicit Scripted7z(MemoryDisk& disk, ManualClock* clock = nullptr);

    const std::string& program() const { return program_; }
    // The archive at the path (in the host's syntax), and the one for every
    // path no other names.
    void add(const std::string& path, ScriptedArchive archive);
    void setDefault(ScriptedArchive archive) { default_ = std::move(archive); }
    ScriptedArchive& archive(const std::string& path);
    ScriptedArchive& defaultArchive() { return default_; }
    // What "--help" names, and whether it fails.
    std::string version = "26.03";
    bool helpFails = false;

    std::vector<ScriptedRun> runs() const { return runs_; }
    // Every run's argument vector, the random part of a temporary folder's
    // name as "XXXXXXXX" (fake7z_log.h).
    std::vector<std::vector<std::string>> argVectors() const;
    // What each run read from its standard input ("" for none).
    std::vector<std::string> inputs() const;
    void clearRuns() { runs_.clear(); }

    Result<std::string> run(const std::string& program, const std::vector<std::string>& args,
                            bool capture, const std::optional<std::string>& input,
                            const std::optional<ChildRestrictions>& restrictions,
                            const WhileWaiting& whileWaiting) override;

  private:
    struct Outcome {
        int exitCode = 0;
        std::string output;
        Status err;  // a failure of the system's rather than 7-Zip's exit code
    };
    Outcome play(const std::vector<std::string>& args, const std::optional<std::string>& input,
                 const std::optional<ChildRestrictions>& restrictions,
                 const WhileWaiting& whileWaiting);
    Outcome list(const ScriptedArchive& archive, const std::string& path, bool detailed,
                 const std::optional<std::string>& input);
    Outcome extract(const ScriptedArchive& archive, const std::string& path,
                    const std::string& outputDir, bool overwrite,
                    const std::optional<std::string>& input,
                    const std::optional<ChildRestrictions>& restrictions);
    void passTime(std::chrono::milliseconds duration, const WhileWaiting& whileWaiting,
                  const std::function<void(std::chrono::milliseconds)>& meanwhile);
    const ScriptedArchive* find(const std::string& path) const;

    MemoryDisk& disk_;
    ManualClock* clock_;
    std::string program_;
    std::map<std::string, ScriptedArchive> archives_;
    ScriptedArchive default_;
    std::vector<ScriptedRun> runs_;
};

// 7-Zip's bare listing ("l -ba") line of one entry.
std::string bareListingLine(const ScriptedEntry& entry);

}  // namespace wexlo::support
