// A stand-in for the 7-Zip command line, driven by environment variables:
//   FAKE7Z_LOG      append this run's argument vector to the file (see fake7z_log.h)
//   FAKE7Z_LISTING  file whose bytes "l" prints as the listing
//   FAKE7Z_FAIL     commands ("--help", "l", "x") that print "fake failure" and exit 2
//   FAKE7Z_SLEEP_MS sleep this long before ending, after appending the command to
//                   FAKE7Z_LOG".started"; only for the commands in FAKE7Z_SLEEP_ON when set
//   FAKE7Z_HOLD     "<command> <archive>": a run of that command that names that
//                   archive appends its command to FAKE7Z_LOG".started", then
//                   waits until the file FAKE7Z_HOLD_UNTIL exists (a minute at most),
//                   as a 7-Zip that hangs on one archive
//   FAKE7Z_VERSION  the version "--help" names (default 26.03)
//   FAKE7Z_PASSWORD the archive's password: "l" and "x" (only the commands in
//                   FAKE7Z_PASSWORD_ON when set) read it as 7-Zip does, the
//                   first line of standard input, and fail as 7-Zip does
//                   without it, with its words for a wrong one
//   FAKE7Z_STDIN_LOG read standard input to its end and append it to the file
//                   as "<bytes>:<bytes read>\n", one entry per run
//   FAKE7Z_LOG_FD, FAKE7Z_STARTED_FD, FAKE7Z_STDIN_LOG_FD  descriptors,
//                   inherited open, that take the records meant for FAKE7Z_LOG,
//                   FAKE7Z_LOG".started" and FAKE7Z_STDIN_LOG: where 7-Zip
//                   may write only into its output folder
//   FAKE7Z_ESCAPE   an absolute path: every command tries to create that file,
//                   and "x" one beside its "-o" folder through "..", as a
//                   7-Zip with a path-traversal fault would
//   "x" creates fake-extracted.txt in the "-o" folder unless it fails.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool listed(const std::string& list, const std::string& command) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, command) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Appends the text to the file, or to the inherited descriptor named by
// `fdVariable` when that names one.
void append(const std::string& path, const char* fdVariable, const std::string& text) {
    const std::string fd = env(fdVariable);
    if (fd.empty() || std::atoi(fd.c_str()) < 0) {
        std::ofstream(path, std::ios::binary | std::ios::app) << text;
        return;
    }
    // One write, so that the record is whole however runs interleave.
    if (::write(std::atoi(fd.c_str()), text.data(), text.size()) < 0) std::perror(fdVariable);
}

// Whether this run is the one FAKE7Z_HOLD names.
bool held(const std::string& hold, int argc, char** argv) {
    const size_t space = hold.find(' ');
    if (space == std::string::npos || argc < 2 || hold.compare(0, space, argv[1]) != 0)
        return false;
    for (int i = 2; i < argc; ++i) {
        if (hold.compare(space + 1, std::string::npos, argv[i]) == 0) return true;
    }
    return false;
}

// Tries to create the file, as a 7-Zip told to write there would.
void tryToWrite(const std::string& path) {
    std::ofstream(path, std::ios::binary) << "escaped\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string log = env("FAKE7Z_LOG");
    if (!log.empty()) {
        std::string record = std::to_string(argc - 1) + '\n';
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            record += std::to_string(arg.size()) + ':' + arg + '\n';
        }
        append(log, "FAKE7Z_LOG_FD", record);
    }
    const std::string escape = env("FAKE7Z_ESCAPE");
    if (!escape.empty()) tryToWrite(escape);
    const std::string command = argc > 1 ? argv[1] : "";
    const std::string stdinLog = env("FAKE7Z_STDIN_LOG");
    std::string input;
    if (!stdinLog.empty()) {
        input.assign(std::istreambuf_iterator<char>(std::cin), {});
        append(stdinLog, "FAKE7Z_STDIN_LOG_FD", std::to_string(input.size()) + ':' + input + '\n');
    }
    const std::string sleepMs = env("FAKE7Z_SLEEP_MS");
    const std::string sleepOn = env("FAKE7Z_SLEEP_ON");
    if (!sleepMs.empty() && (sleepOn.empty() || listed(sleepOn, command))) {
        append(log + ".started", "FAKE7Z_STARTED_FD", command + '\n');
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleepMs.c_str())));
    }
    if (held(env("FAKE7Z_HOLD"), argc, argv)) {
        append(log + ".started", "FAKE7Z_STARTED_FD", command + '\n');
        const std::string until = env("FAKE7Z_HOLD_UNTIL");
        for (int i = 0; i < 6000 && ::access(until.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (listed(env("FAKE7Z_FAIL"), command)) {
        std::cout << "fake failure\n";
        return 2;
    }
    const std::string password = env("FAKE7Z_PASSWORD");
    const std::string passwordOn = env("FAKE7Z_PASSWORD_ON");
    if (!password.empty() && (command == "l" || command == "x") &&
        (passwordOn.empty() || listed(passwordOn, command))) {
        // 7-Zip reads up to a line feed; nothing at all is a break.
        if (stdinLog.empty()) input.assign(std::istreambuf_iterator<char>(std::cin), {});
        const std::string given = input.substr(0, input.find('\n'));
        if (input.empty()) {
            std::cout << "\nEnter password:\nBreak signaled\n";
            return 255;
        }
        if (given != password) {
            std::cout << (command == "l" ? "ERROR: fake.7z : Cannot open encrypted archive. Wrong "
                                           "password?\n"
                                         : "ERROR: Wrong password : fake-extracted.txt\n");
            return 2;
        }
    }
    if (command == "--help") {
        // Laid out as 7-Zip's: an empty line, then the name and version.
        const std::string version = env("FAKE7Z_VERSION");
        std::cout << "\n7-Zip (fake) " << (version.empty() ? "26.03" : version)
                  << " : a stand-in for the tests\n\nUsage: fake7z <command> ...\n";
    } else if (command == "l") {
        std::ifstream listing(env("FAKE7Z_LISTING"), std::ios::binary);
        std::cout << std::string(std::istreambuf_iterator<char>(listing), {});
    } else if (command == "x") {
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("-o", 0) == 0) {
                if (!escape.empty()) tryToWrite(arg.substr(2) + "/../fake-escaped.txt");
                std::ofstream(arg.substr(2) + "/fake-extracted.txt") << "extracted\n";
            }
        }
        std::cout << "Everything is Ok\n";
    }
    return 0;
}
