#include "scheduler.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "support/manual_clock.h"

namespace wexlo {
namespace {

using namespace std::chrono_literals;

TEST(PassPeriod, MinutesWithWrapAround) {
    struct Case {
        int64_t minutes;
        int64_t wantNs;
    };
    const int64_t fiveMinutes = 300'000'000'000;
    const Case cases[] = {
        {1, 60'000'000'000},
        {5, fiveMinutes},
        {0, fiveMinutes},
        {-3, fiveMinutes},
        {153'722'867, 153'722'867 * 60'000'000'000},  // the largest that fits
        {153'722'868, fiveMinutes},                   // wraps to a negative period
        {std::numeric_limits<int64_t>::max(), fiveMinutes},
        // 2^64 / 6e10 rounded up wraps to a small positive period: taken as it is.
        {307'445'735, int64_t(uint64_t(307'445'735) * 60'000'000'000ULL)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passPeriod(c.minutes).count(), c.wantNs) << c.minutes;
}

// Runs the loop on a manual clock and records when each pass starts,
// relative to the ticker's start; each pass takes its duration of the clock.
std::vector<std::chrono::nanoseconds> passStarts(
    std::chrono::nanoseconds period, const std::vector<std::chrono::nanoseconds>& durations) {
    RunContext ctx;
    support::ManualClock clock;
    std::vector<std::chrono::nanoseconds> starts;
    const Clock::TimePoint start = clock.now();
    runTicks(ctx, clock, start, period, [&] {
        starts.push_back(clock.now() - start);
        clock.advance(durations[starts.size() - 1]);
        if (starts.size() == durations.size()) ctx.cancel();
    });
    return starts;
}

TEST(RunTicks, FirstTickOnePeriodAfterStart) {
    const std::vector<std::chrono::nanoseconds> starts =
        passStarts(passPeriod(1), {0min, 0min, 0min});
    EXPECT_EQ(starts, (std::vector<std::chrono::nanoseconds>{1min, 2min, 3min}));
}

TEST(RunTicks, OverrunIsFollowedByOnePassNotABacklog) {
    // The second pass lasts 2.5 periods: the tick that fell due during it is
    // taken at once, the others are dropped, and the schedule stays on the
    // multiples of the period.
    const std::vector<std::chrono::nanoseconds> starts = passStarts(4s, {0s, 10s, 0s, 0s, 5s, 0s});
    EXPECT_EQ(starts, (std::vector<std::chrono::nanoseconds>{4s, 8s, 18s, 20s, 24s, 29s}));
}

TEST(RunTicks, CancelWhileWaitingStopsAtOnce) {
    RunContext ctx;
    int passes = 0;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        ctx.cancel();
    });
    SteadyClock clock;
    const Clock::TimePoint start = clock.now();
    runTicks(ctx, clock, start, 1h, [&] { ++passes; });
    canceller.join();
    EXPECT_EQ(passes, 0);
    EXPECT_LT(clock.now() - start, 5s);
}

TEST(RunTicks, HugePeriodDoesNotOverflow) {
    // A tick that would lie past the clock's end never comes: the loop waits
    // without end, never on a deadline wrapped into the past.
    RunContext ctx;
    support::ManualClock clock;
    int passes = 0;
    runTicks(ctx, clock, clock.now(), std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()),
             [&] {
                 ++passes;
                 ctx.cancel();
             });
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(clock.waits, std::vector<std::chrono::nanoseconds>{std::chrono::nanoseconds::max()});
}

}  // namespace
}  // namespace wexlo
