// The POSIX entry point; arguments are not read.
#include <csignal>

namespace wexlo {
int run();
}

int main() {
    // A log reader that goes away (standard error a pipe nobody reads any
    // more) must not end the program half-way through a pass: the lost log
    // lines are the only harm. 7-Zip starts with the default again.
    std::signal(SIGPIPE, SIG_IGN);
    return wexlo::run();
}
