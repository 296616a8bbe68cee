#pragma once

namespace wexlo {

// From this call on the interrupt and termination signals, and on POSIX the
// hang-up of a closed terminal, no longer end the process; they are queued
// (room for one) for waitForStopSignal. Call it from the main flow before any
// other thread is started.
void subscribeStopSignals();

// Blocks until one of those signals has arrived. A Windows console close,
// log-off or shut-down keeps the process alive until the main flow returns
// from main, or until the system's grace period runs out.
void waitForStopSignal();

}  // namespace wexlo
