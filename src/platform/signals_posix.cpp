#include <pthread.h>

#include <csignal>

#include "platform/signals.h"

namespace wexlo {

namespace {

// A closed terminal (SIGHUP) stops us as orderly as an interrupt or a
// termination: the archive in hand is finished first.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

// Blocked signals stay pending in the kernel, which is the queue: sigwait takes
// the first, and any later one stays pending and does nothing.
void subscribeStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal() {
    const sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
}

}  // namespace wexlo
