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
    // An ignored SIGCHLD, inherited from whoever started us, would let the
    // system reap 7-Zip before we can read its exit status.
    std::signal(SIGCHLD, SIG_DFL);
    return wexlo::run();
}
