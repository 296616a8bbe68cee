#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace wexlo {

namespace {

// One write per line when possible, so lines from two threads never interleave.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report it
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void writeStderr(std::string_view text) {
    writeAll(STDERR_FILENO, text);
}
void writeStdout(std::string_view text) {
    writeAll(STDOUT_FILENO, text);
}

// A terminal has no mode that stops the program on a click.
void quickEditOff() {}
void restoreConsoleMode() {}

// A terminal window stays open after its programs end, and a service has none.
void beforeExit(ExitReason) {}

}  // namespace wexlo
