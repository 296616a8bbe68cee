/*
 * Lets timed waits finish at once in tests: a wait with a deadline runs the hook, records its
 * length and moves the stored time on to that deadline.
 */
#include "support/manual_clock.h"

#include <algorithm>

namespace wexlo::support {

void ManualClock::passUntil(TimePoint deadline) {
    if (duringWait) duringWait();
    // Read after the hook, which may move the clock itself; a deadline already past is recorded as
    // zero and does not turn time back.
    const TimePoint now = now_.load();
    waits.push_back(std::max(deadline - now, std::chrono::nanoseconds(0)));
    now_.store(std::max(now, deadline));
}

void ManualClock::sleepUntil(TimePoint deadline) {
    passUntil(deadline);
}

bool ManualClock::waitUntil(const RunContext& ctx, TimePoint deadline) {
    if (ctx.cancelled()) return true;
    if (deadline == TimePoint::max()) {
        if (duringWait) duringWait();
        waits.push_back(std::chrono::nanoseconds::max());
        return true;
    }
    passUntil(deadline);
    return ctx.cancelled();
}

}  // namespace wexlo::support
