/*
 * Reads and sleeps on std::chrono::steady_clock; the wait that a cancellation can end is left to
 * the RunContext.
 */
#include "platform/clock.h"

#include <thread>

namespace wexlo {

Clock::TimePoint SteadyClock::now() {
    return std::chrono::steady_clock::now();
}

void SteadyClock::sleepUntil(TimePoint deadline) {
    std::this_thread::sleep_until(deadline);
}

bool SteadyClock::waitUntil(const RunContext& ctx, TimePoint deadline) {
    return ctx.waitUntil(deadline);
}

}  // namespace wexlo
