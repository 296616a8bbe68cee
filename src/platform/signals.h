#pragma once

namespace wexlo {

// From this call on the interrupt and termination signals no longer end the
// process; they are queued (room for one) for waitForStopSignal. Call it from
// the main flow before any other thread is started.
void subscribeStopSignals();

// Blocks until an interrupt or termination signal has arrived.
void waitForStopSignal();

// Tells the platform that the main flow has finished stopping (a Windows
// console close waits for this before letting the process end).
void stopCompleted();

}  // namespace wexlo
