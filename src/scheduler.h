#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "config/config.h"
#include "core/context.h"
#include "platform/clock.h"
#include "platform/host.h"

namespace wexlo {

// Interval minutes as a period, in signed 64-bit nanoseconds with
// wrap-around; 0 or less gives 5 minutes.
std::chrono::nanoseconds passPeriod(int64_t intervalMinutes);

// The periodic loop: ticks fall due at start + k·period and wait in a slot of
// one, so a pass that overruns is followed by one more at once, never by a
// backlog. Returns when the context is done, or a tick finds it cancelled.
void runTicks(const RunContext& ctx, Clock& clock, Clock::TimePoint start,
              std::chrono::nanoseconds period, const std::function<void()>& pass);

// From the first pass to the stop, on the host's disk, programs and clock:
// takes the host's own folder for this process alone, settles what a crash
// left there, subscribes to the stop signals, runs a pass at once and then
// one per period. `zoneMark`: 7-Zip gives extracted files the archive's mark
// of where it came from. Returns the exit status.
int runScheduler(Host& host, Config cfg, bool zoneMark);

}  // namespace wexlo
