#pragma once

// wexlo run under strace, and what the trace shows it and its 7-Zip did to
// names on disk: what was removed, truncated, written into, replaced or moved
// away, by whom, and whether that was one of Wexlo's own files.

#include <sstream>

#include "e2e/crash_harness.h"

namespace wexlo::support {

inline const char* kStrace = "/usr/bin/strace";

// The calls that remove, truncate, replace or create a name; execve to tell
// 7-Zip's processes from wexlo's own; chdir since the paths of the calls that
// take none of a folder are read against the working directory.
inline const char* kTracedCalls =
    "trace=syncfs,fsync,fdatasync,sync_file_range,unlink,unlinkat,rmdir,rename,renameat,renameat2,"
    "open,openat,creat,truncate,"
    "ftruncate,mkdir,mkdirat,symlink,symlinkat,link,linkat,execve,chdir,fchdir";

// The traced wexlo sees the system as beside a running download, with
// gigabytes unwritten, so that it flushes each file on its own, whatever
// else the machine is writing meanwhile: a private mount namespace puts this
// text over /proc/meminfo. Exit status 97 when that cannot be done.
inline const char* kBusyMeminfo = "MemTotal: 16777216 kB\nDirty: 4194304 kB\nWriteback: 0 kB\n";
// A system with nothing else to write, where a flush of the whole file
// system costs no more than each file's own.
inline const char* kQuietMeminfo = "MemTotal: 16777216 kB\nDirty: 0 kB\nWriteback: 0 kB\n";

inline std::string busyMeminfoCommand(const std::string& meminfo, const std::string& command) {
    return "exec /usr/bin/unshare -m --propagation private /bin/sh -c 'mount --bind \"$0\" "
           "/proc/meminfo || exit 97; " +
           command + "' " + meminfo;
}

// Why strace cannot trace a program here as the tests need; empty when it can.
inline const std::string& straceUnavailable() {
    static const std::string why = []() -> std::string {
        if (::access(kStrace, X_OK) != 0) return "no strace (scripts/deps.sh installs it)";
        const Result<std::string> out =
            runProgram(kStrace, {"-f", "-qq", "-o", "/dev/null", "/bin/true"}, true);
        if (!out.ok()) return "strace cannot trace here: " + out.err->message + " " + out.value;
        const Result<std::string> mounted =
            runProgram("/bin/sh", {"-c", busyMeminfoCommand("/dev/null", "exec /bin/true")}, true);
        if (!mounted.ok()) return "no private mount namespace here (root needed): " + mounted.value;
        return "";
    }();
    return why;
}

// Starts wexlo under strace from a script written to `script`: the calls go
// to the file named by WEXLO_TRACE in the environment, and each of `injects`
// tampers with some ("renameat2:error=ENOENT:signal=SIGKILL:when=2": wexlo is
// killed at its second renameat2, which is never made). With `onlyPath`, only
// the calls on that path are traced, and so tampered with.
inline Launch tracedLaunch(const std::string& script, const std::vector<std::string>& injects = {},
                           const char* meminfoText = kBusyMeminfo,
                           const std::string& onlyPath = "") {
    // A call is tampered with only when it is traced.
    std::string calls = kTracedCalls;
    std::string tampering;
    for (const std::string& inject : injects) {
        calls += "," + inject.substr(0, inject.find(':'));
        tampering += " -e inject=" + inject;
    }
    if (!onlyPath.empty()) tampering += " -P '" + onlyPath + "'";
    const std::string command = std::string("exec ") + kStrace + " -f -qq -y -xx -e " + calls +
                                tampering + " -o \"$WEXLO_TRACE\" " + WEXLO_BINARY;
    const std::string meminfo = script + ".meminfo";
    writeTestFile(meminfo, meminfoText);
    writeTestFile(script, "#!/bin/sh\n" + busyMeminfoCommand(meminfo, command) + "\n");
    EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
    Launch launch;
    launch.program = script;
    launch.traced = true;
    return launch;
}

// Each process waits 5 s at its 40th write. 7-Zip writes a large entry
// 128 KiB at a time, after a few lines and small files: it is held inside
// the large file, and a crash falls there. The tracer keeps a held process
// until the time is up, even once it is killed.
inline const std::string kHoldSevenZipMidWrite = "write:delay_enter=5000000:when=40";

// One call as strace printed it, strings and folder paths decoded.
struct TracedCall {
    pid_t pid = 0;
    std::string name;
    std::vector<std::string> args;  // as printed
    bool bySevenZip = false;        // made by a 7-Zip process, after its execve
    std::string line;               // the line, decoded, for messages
};

// strace -xx prints every byte of a string as \xHH; other escapes are read
// as well, in case a version prints some.
inline std::string unescapeTrace(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (c >= '0' && c <= '7') {
            int value = 0;
            size_t n = 0;
            for (; n < 3 && i + n < text.size() && text[i + n] >= '0' && text[i + n] <= '7'; ++n)
                value = value * 8 + (text[i + n] - '0');
            out += static_cast<char>(value);
            i += n - 1;
        } else {
            const std::string_view from = "nrtvf";
            const std::string_view to = "\n\r\t\v\f";
            const size_t at = from.find(c);
            out += at == std::string_view::npos ? c : to[at];
        }
    }
    return out;
}

// The arguments of a call, split at the commas between them.
inline std::vector<std::string> splitTraceArgs(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < text.size()) {
                current += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '[' || c == '{' || c == '<') ++depth;
        if (c == ']' || c == '}' || c == '>') --depth;
        if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        current += c;
    }
    if (!current.empty()) args.push_back(current);
    return args;
}

// The calls of a trace written with -f -y -xx, in order. Lines that only
// finish a call printed before, and signals and exits, are passed over.
inline std::vector<TracedCall> readTrace(const std::string& file) {
    std::vector<TracedCall> calls;
    std::ifstream in(file);
    pid_t wexlo = 0;
    std::vector<pid_t> sevenZips;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        TracedCall call;
        fields >> call.pid;
        std::string rest;
        std::getline(fields >> std::ws, rest);
        if (rest.empty() || rest[0] == '<' || rest[0] == '+' || rest[0] == '-') continue;
        const size_t open = rest.find('(');
        if (open == std::string::npos) continue;
        call.name = rest.substr(0, open);
        std::string_view args = std::string_view(rest).substr(open + 1);
        const size_t unfinished = args.rfind(" <unfinished ...>");
        if (unfinished != std::string_view::npos) {
            args = args.substr(0, unfinished);
        } else {
            const size_t close = args.rfind(") = ");
            args = args.substr(0, close == std::string_view::npos ? args.size() : close);
        }
        call.args = splitTraceArgs(args);
        call.line = unescapeTrace(line);
        if (wexlo == 0) wexlo = call.pid;
        if (call.name == "execve" && call.pid != wexlo) sevenZips.push_back(call.pid);
        call.bySevenZip =
            std::find(sevenZips.begin(), sevenZips.end(), call.pid) != sevenZips.end();
        calls.push_back(std::move(call));
    }
    return calls;
}

// A path with "." and empty elements taken out and ".." applied.
inline std::string cleanTracePath(const std::string& path) {
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// A string argument.
inline std::string traceString(const std::string& arg) {
    const size_t open = arg.find('"');
    const size_t close = arg.rfind('"');
    if (open == std::string::npos || close <= open) return "";
    return unescapeTrace(std::string_view(arg).substr(open + 1, close - open - 1));
}

// The path -y prints after a descriptor, as in 5</tmp/x> or AT_FDCWD</tmp>.
inline std::string traceFdPath(const std::string& arg) {
    const size_t open = arg.find('<');
    const size_t close = arg.rfind('>');
    if (open == std::string::npos || close <= open) return "";
    return unescapeTrace(std::string_view(arg).substr(open + 1, close - open - 1));
}

// The path a call names through a folder descriptor (or none: `dir` empty)
// and a path, relative ones read against `cwd` when no folder is printed.
inline std::string tracePath(const std::string& dir, const std::string& pathArg,
                             const std::string& cwd) {
    const std::string path = traceString(pathArg);
    if (path.starts_with("/")) return cleanTracePath(path);
    std::string base = dir.empty() ? "" : traceFdPath(dir);
    if (base.empty()) base = cwd;
    return cleanTracePath(base + "/" + path);
}

// What the trace shows wexlo (with `cwd` its working directory) and its
// 7-Zip did that changes or removes something under a name.
struct TraceReport {
    std::vector<std::string> faults;             // changes to anything not Wexlo's own
    size_t ownChanges = 0;                       // by wexlo, to its own folders and records
    size_t sevenZipWrites = 0;                   // by 7-Zip, inside its output folder
    std::vector<std::string> replacedByArchive;  // replaced as overwrite allows
    size_t calls = 0;
};

inline bool hasElementStarting(const std::string& path, std::string_view prefix) {
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');) {
        if (part.starts_with(prefix)) return true;
    }
    return false;
}

// Inside (or itself) one of Wexlo's temporary folders, or one of its record
// files in the working directory.
inline bool isWexlosOwn(const std::string& path, const std::string& cwd) {
    if (hasElementStarting(path, ".wexlo-partial-") || hasElementStarting(path, ".wexlo-complete-"))
        return true;
    const size_t slash = path.rfind('/');
    return path.substr(0, slash) == cwd &&
           std::string_view(path).substr(slash + 1).starts_with("wexlo-pending");
}

// A rename or removal that names a path someone could re-point, rather than
// one name in a folder opened before (a descriptor, or the working
// directory, which nobody can swap under a running process).
inline bool namesAPath(const TracedCall& call) {
    const auto arg = [&](size_t i) { return i < call.args.size() ? call.args[i] : std::string(); };
    const auto isPath = [&](size_t name) {
        return traceString(arg(name)).find('/') != std::string::npos;
    };
    const auto onePath = [&](size_t dir, size_t name) {
        return arg(dir).starts_with("AT_FDCWD") && isPath(name);
    };
    const std::string& n = call.name;
    if (n == "rename") return isPath(0) || isPath(1);
    if (n == "unlink" || n == "rmdir") return isPath(0);
    if (n == "unlinkat") return onePath(0, 1);
    if (n == "renameat" || n == "renameat2") return onePath(0, 1) || onePath(2, 3);
    return false;
}

// Reads the trace. `replaceable` names the files that, with overwrite, a
// file of the archive may replace: only by a rename out of a .wexlo-complete
// folder.
inline TraceReport checkTrace(const std::string& file, const std::string& cwd,
                              const std::vector<std::string>& replaceable = {}) {
    TraceReport report;
    const std::vector<TracedCall> calls = readTrace(file);
    report.calls = calls.size();
    for (const TracedCall& call : calls) {
        const auto& a = call.args;
        const auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
        // (what it does, the path it does it to)
        std::vector<std::pair<std::string, std::string>> changes;
        const auto opened = [&](const std::string& path, const std::string& flags) {
            if (flags.find("O_TRUNC") != std::string::npos) {
                changes.emplace_back("truncates", path);
            } else if (flags.find("O_WRONLY") != std::string::npos ||
                       flags.find("O_RDWR") != std::string::npos ||
                       flags.find("O_CREAT") != std::string::npos) {
                changes.emplace_back("writes into", path);
            }
        };
        const auto renamed = [&](const std::string& from, const std::string& to, bool replaces) {
            changes.emplace_back("moves away", from);
            if (replaces) {
                if (std::find(replaceable.begin(), replaceable.end(), to) != replaceable.end() &&
                    hasElementStarting(from, ".wexlo-complete-") && !call.bySevenZip) {
                    report.replacedByArchive.push_back(to);
                } else {
                    changes.emplace_back("replaces", to);
                }
            } else {
                changes.emplace_back("creates", to);
            }
        };
        const std::string& n = call.name;
        if (!call.bySevenZip && namesAPath(call)) {
            report.faults.push_back(
                "wexlo renames or removes by a path, not in a folder it holds: " + call.line);
        }
        if (n == "chdir" || n == "fchdir") {
            report.faults.push_back("changes its working directory: " + call.line);
        } else if (n == "open") {
            opened(tracePath("", arg(0), cwd), arg(1));
        } else if (n == "openat") {
            opened(tracePath(arg(0), arg(1), cwd), arg(2));
        } else if (n == "creat") {
            changes.emplace_back("truncates", tracePath("", arg(0), cwd));
        } else if (n == "truncate") {
            changes.emplace_back("truncates", tracePath("", arg(0), cwd));
        } else if (n == "ftruncate") {
            changes.emplace_back("truncates", cleanTracePath(traceFdPath(arg(0))));
        } else if (n == "unlink" || n == "rmdir") {
            changes.emplace_back("removes", tracePath("", arg(0), cwd));
        } else if (n == "unlinkat") {
            changes.emplace_back("removes", tracePath(arg(0), arg(1), cwd));
        } else if (n == "rename") {
            renamed(tracePath("", arg(0), cwd), tracePath("", arg(1), cwd), true);
        } else if (n == "renameat" || n == "renameat2") {
            const bool noReplace = arg(4).find("RENAME_NOREPLACE") != std::string::npos;
            const std::string from = tracePath(arg(0), arg(1), cwd);
            renamed(from, tracePath(arg(2), arg(3), cwd), !noReplace);
            // An exchange also puts what was under the new name under the old.
            if (arg(4).find("RENAME_EXCHANGE") != std::string::npos)
                changes.emplace_back("replaces", from);
        } else if (n == "mkdir") {
            changes.emplace_back("creates", tracePath("", arg(0), cwd));
        } else if (n == "mkdirat") {
            changes.emplace_back("creates", tracePath(arg(0), arg(1), cwd));
        } else if (n == "symlink" || n == "link") {
            changes.emplace_back("creates", tracePath("", arg(1), cwd));
        } else if (n == "symlinkat") {
            changes.emplace_back("creates", tracePath(arg(1), arg(2), cwd));
        } else if (n == "linkat") {
            changes.emplace_back("creates", tracePath(arg(2), arg(3), cwd));
        }
        for (const auto& [what, path] : changes) {
            if (call.bySevenZip) {
                // 7-Zip writes into its output folder and nowhere else.
                if (hasElementStarting(path, ".wexlo-partial-")) {
                    ++report.sevenZipWrites;
                } else if (path != "/dev/null") {
                    report.faults.push_back("7-Zip " + what + " " + path + ": " + call.line);
                }
                continue;
            }
            // Wexlo makes folders and places whole files where nothing was:
            // that costs nobody anything.
            if (what == "creates") continue;
            if (isWexlosOwn(path, cwd)) {
                ++report.ownChanges;
            } else if (!(what == "writes into" && path == "/dev/null")) {
                report.faults.push_back("wexlo " + what + " " + path + ": " + call.line);
            }
        }
    }
    return report;
}

// A report's faults, one per line, for a failure message.
inline std::string faultLines(const TraceReport& report) {
    std::string out;
    for (const std::string& fault : report.faults)
        out += fault + "\n";
    return out;
}

}  // namespace wexlo::support
