#pragma once

#include <chrono>

#include "core/context.h"

namespace wexlo {

struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalTime localNow();

// Where the scheduler and the stability wait take their time from, handed
// down to them, so that a test can run minutes of them at once.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Blocks until the deadline; a stop does not cut it short.
    virtual void sleepUntil(TimePoint deadline) = 0;
    // Blocks until the deadline or until the context is cancelled; true
    // when it was cancelled.
    virtual bool waitUntil(const RunContext& ctx, TimePoint deadline) = 0;
};

// The machine's monotonic time.
class SteadyClock final : public Clock {
  public:
    TimePoint now() override;
    void sleepUntil(TimePoint deadline) override;
    bool waitUntil(const RunContext& ctx, TimePoint deadline) override;
};

}  // namespace wexlo
