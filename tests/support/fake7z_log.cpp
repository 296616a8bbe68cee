/*
 * Sets up the environment that the fake 7-Zip runs in and parses the files it leaves behind.
 * Fake7zEnv points the fake at files in one folder and, where descriptors can be inherited, also
 * hands it open ones. The two readers then turn the length-prefixed records back into argument
 * vectors and inputs. Random folder suffixes are masked on the way, so that tests can compare
 * whole arguments with partialFolder().
 */
#include "support/fake7z_log.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "support/inherited_fd.h"
#include "support/temp_dir.h"

namespace wexlo::support {

std::string withoutRandomPart(std::string arg) {
    // "-oC:\..." or, verbatim, "-o\\?\C:\...".
    const bool windows = (arg.size() > 4 && arg[3] == ':') || arg.starts_with(R"(-o\\?\)");
    const size_t slash = arg.find_last_of(windows ? "\\" : "/");
    const size_t name = slash == std::string::npos ? 2 : slash + 1;
    // The prefix test must come first: it guarantees two characters, so that compare() may start
    // at `name`. The 24 is 15 for ".wexlo-partial-", one for the dash and 8 for the random digits,
    // which lets the archive name be empty.
    if (!arg.starts_with("-o") || arg.compare(name, 15, ".wexlo-partial-") != 0 ||
        arg.size() < name + 24 || arg[arg.size() - 9] != '-') {
        return arg;
    }
    for (size_t i = arg.size() - 8; i < arg.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(arg[i]))) return arg;
    }
    arg.replace(arg.size() - 8, 8, "XXXXXXXX");
    return arg;
}

std::string partialFolder(const std::string& dir, const std::string& archiveName) {
    const char separator = dir.size() > 1 && dir[1] == ':' ? '\\' : '/';
    // Cut to 200 bytes at a character boundary, as Wexlo does.
    size_t keep = std::min<size_t>(archiveName.size(), 200);
    // A byte of the form 10xxxxxx continues a UTF-8 character. With 199 ASCII bytes before a
    // three-byte character, byte 200 is such a byte, so `keep` drops to 199 and the character goes
    // entirely. A name of 200 bytes or less skips the loop.
    while (keep > 0 && keep < archiveName.size() &&
           (static_cast<unsigned char>(archiveName[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    return dir + separator + ".wexlo-partial-" + archiveName.substr(0, keep) + "-XXXXXXXX";
}

std::vector<ArgVector> readFake7zLog(const std::string& logPath) {
    std::ifstream in(logPath, std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(in), {});
    std::vector<ArgVector> runs;
    size_t pos = 0;
    // Reads the digits up to `end` and moves `pos` past it. The run "l a.7z" is stored as
    // "2\n1:l\n4:a.7z\n". Since values are taken by length, they may contain colons and line feeds
    // themselves.
    auto readNumber = [&](char end) {
        const size_t stop = data.find(end, pos);
        if (stop == std::string::npos) throw std::runtime_error("truncated fake 7-Zip log");
        const size_t n = std::stoul(data.substr(pos, stop - pos));
        pos = stop + 1;
        return n;
    };
    while (pos < data.size()) {
        const size_t argc = readNumber('\n');
        ArgVector args;
        for (size_t i = 0; i < argc; ++i) {
            const size_t len = readNumber(':');
            args.push_back(withoutRandomPart(data.substr(pos, len)));
            pos += len + 1;  // the value and its line feed
        }
        runs.push_back(std::move(args));
    }
    return runs;
}

// A run that read nothing is stored as "0:\n" and gives an empty string, so entries still match
// runs one to one.
std::vector<std::string> readFake7zInputs(const std::string& logPath) {
    std::ifstream in(logPath, std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> inputs;
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t colon = data.find(':', pos);
        if (colon == std::string::npos) throw std::runtime_error("truncated fake 7-Zip input log");
        const size_t len = std::stoul(data.substr(pos, colon - pos));
        inputs.push_back(data.substr(colon + 1, len));
        pos = colon + 1 + len + 1;  // the bytes and their line feed
    }
    return inputs;
}

Fake7zEnv::Fake7zEnv(const std::string& dir)
    : log_(dir + "/fake7z.log"),
      listing_(dir + "/listing.txt"),
      inputLog_(dir + "/fake7z-input.log") {
    set("FAKE7Z_LOG", log_);
    set("FAKE7Z_STDIN_LOG", inputLog_);
    set("FAKE7Z_LISTING", listing_);
    set("FAKE7Z_FAIL", nullptr);
}

// The explicit loop is needed because the standard does not fix the order in which a vector
// destroys its elements.
Fake7zEnv::~Fake7zEnv() {
    // Newest first, so that a variable set twice gets its first old value back.
    while (!vars_.empty())
        vars_.pop_back();
}

void Fake7zEnv::setListing(const std::string& text) const {
    writeTestFile(listing_, text);
}

// Each call stacks another ScopedEnv instead of replacing an earlier one. The return on nullptr
// has to precede the code below, which builds a std::string from `value`.
void Fake7zEnv::set(const char* name, const char* value) {
    vars_.push_back(std::make_unique<ScopedEnv>(name, value));
    if (value == nullptr) return;
    // The records go where the variable points, through descriptors.
    if (std::string_view(name) == "FAKE7Z_LOG") {
        const FakeLogFds fds = fakeLogFds(value);
        // Empty on Windows, where the fake opens its log by path. A failed open elsewhere gives
        // "-1", which is set all the same and which the fake's append() also answers by using the
        // path.
        if (fds.log.empty()) return;
        vars_.push_back(std::make_unique<ScopedEnv>("FAKE7Z_LOG_FD", fds.log.c_str()));
        vars_.push_back(std::make_unique<ScopedEnv>("FAKE7Z_STARTED_FD", fds.started.c_str()));
    } else if (std::string_view(name) == "FAKE7Z_STDIN_LOG") {
        const int fd = inheritedAppendFd(value);
        if (fd >= 0)
            vars_.push_back(
                std::make_unique<ScopedEnv>("FAKE7Z_STDIN_LOG_FD", std::to_string(fd).c_str()));
    }
}

}  // namespace wexlo::support
