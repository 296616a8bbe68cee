/*
 * Plays 7-Zip's "--help", "l" and "x" commands against archives described by a test, with a
 * MemoryDisk in place of the file system. A run is first checked and recorded; play() then parses
 * its arguments, looks up the script for the archive's path, lets the scripted time pass and hands
 * over to list() or extract(). Those answer with an exit code, output text and possibly a system
 * error, which run() turns into the caller's Result. Scripts are keyed by cleaned path, and a path
 * without one gets the default script, but the archive must still exist on the disk when the
 * command acts.
 */
#include "support/scripted_7z.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/format.h"
#include "platform/path.h"
#include "support/fake7z_log.h"

namespace wexlo::support {

namespace {

// How often runProgram calls back while a program runs.
constexpr std::chrono::milliseconds kCallBackEvery{250};

bool windowsPaths() {
    return kPathSeparator == '\\';
}

// A path 7-Zip was given as the system reads it: "\\?\C:\x" is "C:\x".
std::string plainPath(const std::string& path) {
    if (!windowsPaths()) return path;
    // The longer prefix has to be tested first, since the shorter one matches it too:
    // "\\?\UNC\srv\share" becomes "\\srv\share" here, but would come out as "UNC\srv\share" from
    // the next test.
    if (path.starts_with(R"(\\?\UNC\)")) return R"(\\)" + path.substr(8);
    if (path.starts_with(R"(\\?\)")) return path.substr(4);
    return path;
}

// An entry's path as 7-Zip on this host writes and lists it.
std::string hostEntryPath(std::string path) {
    if (windowsPaths()) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Text already as wide as the column is returned whole, which also keeps the unsigned subtraction
// from wrapping. A number of 13 digits in a column of 12 therefore pushes the rest of the line
// right instead of being cut.
std::string rightAligned(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The outer optional of `listedSize` says whether the test overrides the size, the inner one
// whether a number is shown at all; an override holding nothing yields a blank column. Without an
// override a link counts the bytes of its target, so one pointing to "a/b" is listed with 3.
std::optional<uint64_t> listedSizeOf(const ScriptedEntry& entry) {
    if (entry.listedSize) return *entry.listedSize;
    if (entry.kind == ScriptedEntry::Kind::Folder) return 0;
    return entry.bytes.size();
}

// Each entry is a block of "Name = value" lines closed by an empty line. An archive without
// entries gives an empty string.
std::string detailedListing(const ScriptedArchive& archive) {
    std::string out;
    for (const ScriptedEntry& entry : archive.entries) {
        const std::optional<uint64_t> size = listedSizeOf(entry);
        out += "Path = " + hostEntryPath(entry.path) + "\n";
        out += std::string("Folder = ") + (entry.kind == ScriptedEntry::Kind::Folder ? "+" : "-") +
               "\n";
        out += "Size = " + (size ? std::to_string(*size) : std::string()) + "\n";
        out += std::string("Characteristics = NTFS") + (entry.utf8Flag ? " UTF8" : "") + "\n";
        out += std::string("Host OS = ") + (entry.unixHost ? "Unix" : "FAT") + "\n\n";
    }
    return out;
}

// 7-Zip's complaint about its command line, and its exit code for it.
constexpr int kCommandLineError = 7;

// Without a line feed, find() returns npos and substr() takes the whole text. Only the line feed
// is cut: "pw\r\n" gives "pw\r", which does not match the password "pw".
std::string firstLine(const std::optional<std::string>& input) {
    if (!input) return "";
    return input->substr(0, input->find('\n'));
}

}  // namespace

ScriptedEntry fileEntry(std::string path, std::string bytes) {
    ScriptedEntry entry;
    entry.path = std::move(path);
    entry.bytes = std::move(bytes);
    return entry;
}

ScriptedEntry folderEntry(std::string path) {
    ScriptedEntry entry;
    entry.kind = ScriptedEntry::Kind::Folder;
    entry.path = std::move(path);
    return entry;
}

// The target travels in `bytes`, from where extract() passes it to the disk as the link's
// destination.
ScriptedEntry linkEntry(std::string path, std::string target) {
    ScriptedEntry entry;
    entry.kind = ScriptedEntry::Kind::Link;
    entry.path = std::move(path);
    entry.bytes = std::move(target);
    return entry;
}

// The columns are fixed: 20 characters of date and time, 5 of attributes, then two sizes of 12, so
// the path starts at offset 53 as long as the size fits. The same number fills both size columns,
// and a link carries the same attributes as a file.
std::string bareListingLine(const ScriptedEntry& entry) {
    const std::optional<uint64_t> size = listedSizeOf(entry);
    const std::string number = size ? std::to_string(*size) : std::string();
    const char* attributes = entry.kind == ScriptedEntry::Kind::Folder ? "D...." : "....A";
    return std::string("2024-01-01 10:00:00 ") + attributes + " " + rightAligned(number, 12) + " " +
           rightAligned(number, 12) + "  " + hostEntryPath(entry.path) + "\n";
}

// The disk is held by reference and the clock by plain pointer, so both must outlive this object.
Scripted7z::Scripted7z(MemoryDisk& disk, ManualClock* clock)
    : disk_(disk), clock_(clock), program_(MemoryDisk::at("opt/7-Zip/7z")) {
    disk_.addFile(program_, "7-Zip");
}

// Adding a path again replaces its script. Cleaning the path here and in both lookups lets
// different spellings of one path meet at the same key.
void Scripted7z::add(const std::string& path, ScriptedArchive archive) {
    archives_[cleanPath(path)] = std::move(archive);
}

// For a path that was never added this is the default script itself, so a change made through the
// reference shows on every other path without a script too.
ScriptedArchive& Scripted7z::archive(const std::string& path) {
    const auto it = archives_.find(cleanPath(path));
    return it == archives_.end() ? default_ : it->second;
}

// Never null, as the default script stands in for a missing one; callers dereference the result
// directly.
const ScriptedArchive* Scripted7z::find(const std::string& path) const {
    const auto it = archives_.find(cleanPath(path));
    return it == archives_.end() ? &default_ : &it->second;
}

std::vector<std::vector<std::string>> Scripted7z::argVectors() const {
    std::vector<std::vector<std::string>> out;
    for (const ScriptedRun& run : runs_) {
        std::vector<std::string> args;
        for (const std::string& arg : run.args)
            args.push_back(withoutRandomPart(arg));
        out.push_back(std::move(args));
    }
    return out;
}

std::vector<std::string> Scripted7z::inputs() const {
    std::vector<std::string> out;
    for (const ScriptedRun& run : runs_)
        out.push_back(run.input.value_or(""));
    return out;
}

Result<std::string> Scripted7z::run(const std::string& program,
                                    const std::vector<std::string>& args, bool capture,
                                    const std::optional<std::string>& input,
                                    const std::optional<ChildRestrictions>& restrictions,
                                    const WhileWaiting& whileWaiting) {
    // What the system refuses, as runProgram refuses it, before anything starts.
    const std::string_view refused =
        windowsPaths() ? std::string_view("\0\"", 2) : std::string_view("\0", 1);
    // The length is given with each literal above because a NUL would otherwise end the view at
    // once and leave nothing to refuse.
    if (Status bad = checkProgramText(program, args, refused)) return *bad;
    // A run refused here or by the check above never reaches `runs_`, so tests see only the runs
    // that started.
    if (program != program_ || disk_.kind(program) != NodeKind::File) {
        return errorf("无法启动 %s: %s", {program, std::string("No such file or directory")});
    }
    // Recorded before it is played, so that callbacks during the run already find it and a failing
    // run is kept as well.
    runs_.push_back({program, args, input, restrictions});
    Outcome outcome = play(args, input, restrictions, whileWaiting);
    std::string output = capture ? std::move(outcome.output) : std::string();
    // Tested apart from the exit code: a run stopped by the system comes back with exit code 0 and
    // would otherwise pass for a success.
    if (outcome.err) return {std::move(output), std::move(outcome.err)};
    if (outcome.exitCode != 0) {
        return {std::move(output), errorf("程序退出，状态码 %d", {outcome.exitCode})};
    }
    return output;
}

// A duration of 600 ms goes in steps of 250, 250 and 100. `whileWaiting` is called after each of
// the three, `meanwhile` with 250, 500 and finally 600. With a duration of zero `whileWaiting` is
// not called at all, while `meanwhile` still gets its one call, with 0.
void Scripted7z::passTime(std::chrono::milliseconds duration, const WhileWaiting& whileWaiting,
                          const std::function<void(std::chrono::milliseconds)>& meanwhile) {
    std::chrono::milliseconds sofar{0};
    while (sofar < duration) {
        const std::chrono::milliseconds step = std::min(duration - sofar, kCallBackEvery);
        // The clock moves before the callbacks, so they read the time already reached. Without a
        // clock the steps and callbacks stay the same.
        if (clock_) clock_->advance(step);
        sofar += step;
        if (whileWaiting) whileWaiting();
        // The last step is left to the call after the loop; without this condition the full time
        // would be reported twice.
        if (meanwhile && sofar < duration) meanwhile(sofar);
    }
    if (meanwhile) meanwhile(sofar);
}

Scripted7z::Outcome Scripted7z::play(const std::vector<std::string>& args,
                                     const std::optional<std::string>& input,
                                     const std::optional<ChildRestrictions>& restrictions,
                                     const WhileWaiting& whileWaiting) {
    const Outcome badCommandLine{kCommandLineError, "Command Line Error:\nUnsupported command\n",
                                 std::nullopt};
    if (args.empty()) return badCommandLine;
    if (args[0] == "--help") {
        if (helpFails) return {2, "fake failure\n", std::nullopt};
        return {0,
                "\n7-Zip (scripted) " + version +
                    " : a stand-in for the tests\n\nUsage: 7z <command> ...\n",
                std::nullopt};
    }
    if (args[0] == "l" && args.size() >= 3) {
        bool bare = false;
        bool detailed = false;
        // The archive is the last argument of "l", so the loop stops before it and its name is not
        // taken for an option.
        for (size_t i = 1; i + 1 < args.size(); ++i) {
            const std::string& s = args[i];
            if (s == "-ba") {
                bare = true;
            } else if (s == "-slt") {
                detailed = true;
            } else if (s != "-sccUTF-8" && !s.starts_with("-mcp=")) {
                return badCommandLine;
            }
        }
        if (!bare) return badCommandLine;
        const std::string path = plainPath(args.back());
        // A copy, because the callbacks run while time passes may change or replace the script.
        // Such a change counts from the next run on, whereas a change to the disk is seen by this
        // one, since list() looks there afterwards.
        const ScriptedArchive archive = *find(path);
        passTime(archive.listTakes, whileWaiting, archive.whileListing);
        return list(archive, path, detailed, input);
    }
    if (args[0] == "x" && args.size() >= 3) {
        std::optional<std::string> output;
        std::optional<bool> overwrite;
        // Here the archive comes second, directly after the command, and the options follow it.
        for (size_t i = 2; i < args.size(); ++i) {
            const std::string& s = args[i];
            if (s.starts_with("-o")) {
                output = plainPath(s.substr(2));
            } else if (s == "-aoa" || s == "-aos") {
                // Unset until one of the two switches is seen, which tells a missing choice from
                // "-aos"; if both are given, the later one wins.
                overwrite = s == "-aoa";
            } else if (s != "-y" && s != "-snz" && !s.starts_with("-mcp=")) {
                return badCommandLine;
            }
        }
        // Wexlo never lets 7-Zip ask what to do with a file that is there.
        if (!output || !overwrite) return badCommandLine;
        const std::string path = plainPath(args[1]);
        const ScriptedArchive archive = *find(path);
        passTime(archive.extractTakes, whileWaiting, archive.whileExtracting);
        return extract(archive, path, *output, *overwrite, input, restrictions);
    }
    return badCommandLine;
}

namespace {

// Whether 7-Zip gets on without the password it asks for, and its words
// when it does not.
std::optional<std::pair<int, std::string>> passwordRefused(const std::string& password,
                                                           const std::optional<std::string>& input,
                                                           const std::string& wrongWords) {
    // An archive without a password accepts any input, or none.
    if (password.empty()) return std::nullopt;
    // 7-Zip reads up to a line feed; nothing at all is a break.
    if (!input || input->empty()) {
        return std::make_pair(
            255, std::string("\nEnter password (will not be echoed):\nBreak signaled\n"));
    }
    // An input of just "\n" gets this far: it is an empty password, hence wrong with exit code 2,
    // and not the break with 255 that no input gives.
    if (firstLine(input) != password) return std::make_pair(2, wrongWords);
    return std::nullopt;
}

}  // namespace

Scripted7z::Outcome Scripted7z::list(const ScriptedArchive& archive, const std::string& path,
                                     bool detailed, const std::optional<std::string>& input) {
    if (disk_.kind(path) != NodeKind::File && !(disk_.kind(path) == NodeKind::Link)) {
        return {2, "ERROR: " + path + "\nThe system cannot find the file specified.\n",
                std::nullopt};
    }
    // With readable names the listing asks for nothing, even if the archive has a password for
    // extraction.
    if (archive.namesEncrypted) {
        const auto refused = passwordRefused(
            archive.password, input,
            "ERROR: " + path + " : Cannot open encrypted archive. Wrong password?\n");
        if (refused) return {refused->first, refused->second, std::nullopt};
    }
    if (archive.listFails) {
        return {archive.listFails->exitCode, archive.listFails->output, std::nullopt};
    }
    // Decided before `listing` is looked at, so the verbatim text replaces the bare listing only.
    if (detailed) return {0, detailedListing(archive), std::nullopt};
    if (archive.listing) return {0, *archive.listing, std::nullopt};
    std::string out;
    for (const ScriptedEntry& entry : archive.entries)
        out += bareListingLine(entry);
    return {0, out, std::nullopt};
}

Scripted7z::Outcome Scripted7z::extract(const ScriptedArchive& archive, const std::string& path,
                                        const std::string& outputDir, bool overwrite,
                                        const std::optional<std::string>& input,
                                        const std::optional<ChildRestrictions>& restrictions) {
    if (disk_.kind(path) != NodeKind::File && disk_.kind(path) != NodeKind::Link) {
        return {2, "ERROR: " + path + "\nThe system cannot find the file specified.\n",
                std::nullopt};
    }
    // front() must not be called on an empty vector, so an archive without entries leaves the name
    // blank.
    const std::string firstFile = archive.entries.empty() ? "" : archive.entries.front().path;
    if (const auto refused = passwordRefused(archive.password, input,
                                             "ERROR: Wrong password : " + firstFile + "\n")) {
        return {refused->first, refused->second, std::nullopt};
    }
    // Held to what the machine's runner would hold it to, and no more:
    // otherwise it may write anywhere, as the system lets it.
    const ChildHolds holds = childHolds();
    // Climbs until dirName() returns its own argument, as from "/tmp/out" over "/tmp" to "/". A
    // writer for that root is the unrestricted case below.
    std::string top = outputDir;
    while (dirName(top) != top)
        top = dirName(top);
    const auto writer =
        restrictions && holds.writableFolder
            ? disk_.writerFor(restrictions->writableFolder, restrictions->heldFolder)
            : disk_.writerFor(top, nullptr);
    const std::optional<uint64_t> maxBytes =
        restrictions && holds.maxFileBytes ? restrictions->maxFileBytes : std::nullopt;
    // The smaller number keeps the loop within the entries: a failure set after 5 entries of an
    // archive with 3 writes all 3 and then fails.
    const size_t count = archive.extractFails ? std::min(archive.extractFails->entriesWritten,
                                                         archive.entries.size())
                                              : archive.entries.size();
    // Turns a refusal by the disk into 7-Zip's own failure, exit code 2 with a message, so run()
    // reports an exit status and not the disk's error.
    const auto cannot = [](const Error& err) {
        return Outcome{2, "ERROR: Can not open output file : " + err.message + "\n", std::nullopt};
    };
    // Done ahead of the loop, so the output folder appears even when no entry is written.
    if (Status err = disk_.programMakeDirs(*writer, outputDir)) return cannot(*err);
    for (size_t i = 0; i < count; ++i) {
        const ScriptedEntry& entry = archive.entries[i];
        const std::string dest = joinPath(outputDir, hostEntryPath(entry.path));
        if (entry.kind == ScriptedEntry::Kind::Folder) {
            if (Status err = disk_.programMakeDirs(*writer, dest)) return cannot(*err);
            continue;
        }
        // An archive may hold "a/b.txt" without an entry for "a", so the parent folder is made for
        // each file and link.
        if (Status err = disk_.programMakeDirs(*writer, dirName(dest))) return cannot(*err);
        if (entry.kind == ScriptedEntry::Kind::Link) {
            if (Status err = disk_.programMakeLink(*writer, dest, entry.bytes)) return cannot(*err);
            continue;
        }
        Status err = disk_.programWriteFile(*writer, dest, entry.bytes, overwrite, maxBytes);
        // "-aos": a file that is there already stays as it is.
        if (err && err->kind == ErrorKind::Exists && !overwrite) continue;
        // Stopped by the system at the size it may write.
        if (err && err->kind == ErrorKind::TooLarge) {
            Error stopped = errorf("程序被信号 %d 终止", {25});
            // The kind is set by hand so that callers can recognise the size limit without reading
            // the message. Entries written earlier stay on the disk, and `afterExtracting` is not
            // called.
            stopped.kind = ErrorKind::TooLarge;
            return {0, "", stopped};
        }
        if (err) return cannot(*err);
    }
    // Also runs ahead of a scripted failure, once the entries allowed to it are written, but not
    // after a write that ended the run early.
    if (archive.afterExtracting) archive.afterExtracting();
    if (archive.extractFails) {
        return {archive.extractFails->exitCode, archive.extractFails->output, std::nullopt};
    }
    return {0, "Everything is Ok\n", std::nullopt};
}

}  // namespace wexlo::support
