#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace wexlo::support {

// Time that moves only when the code waits, or when the test moves it: a wait
// ends at once, at its deadline, so that minutes of waiting take none.
class ManualClock final : public Clock {
  public:
    TimePoint now() override { return now_.load(); }
    void sleepUntil(TimePoint deadline) override;
    // A wait with no deadline (the clock's last instant) could only end by a
    // stop: it is recorded as endless and reported as cancelled.
    bool waitUntil(const RunContext& ctx, TimePoint deadline) override;
    // Also from another thread, as the world moves on while 7-Zip runs.
    void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }

    // What happens in the world while the code waits (a download that grows,
    // an archive removed); run at the start of every wait.
    std::function<void()> duringWait;
    // How long each wait lasted, in order; an endless one as the largest count.
    std::vector<std::chrono::nanoseconds> waits;

  private:
    void passUntil(TimePoint deadline);

    // Far from the clock's zero, so that a reading minus a wait stays on it.
    std::atomic<TimePoint> now_{TimePoint(std::chrono::hours(24 * 365))};
};

}  // namespace wexlo::support
