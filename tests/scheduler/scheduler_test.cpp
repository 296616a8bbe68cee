#include "scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace wexlo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// Runs the loop with a short period and records when each pass starts,
// relative to the ticker's start, in units of the period.
std::vector<double> passStarts(std::chrono::milliseconds period,
                               const std::vector<std::chrono::milliseconds>& durations) {
    RunContext ctx;
    std::vector<double> starts;
    const Clock::time_point start = Clock::now();
    runTicks(ctx, start, period, [&] {
        starts.push_back(std::chrono::duration<double>(Clock::now() - start) / period);
        std::this_thread::sleep_for(durations[starts.size() - 1]);
        if (starts.size() == durations.size()) ctx.cancel();
    });
    return starts;
}

TEST(RunTicks, FirstTickOnePeriodAfterStart) {
    // Never before its tick; a busy machine may wake the loop late, but not
    // by a whole period.
    const std::vector<double> starts = passStarts(500ms, {0ms, 0ms, 0ms});
    ASSERT_EQ(starts.size(), 3u);
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_GE(starts[i], double(i + 1) - 0.01);
        EXPECT_LT(starts[i], double(i + 1) + 0.8);
    }
}

TEST(RunTicks, OverrunIsFollowedByOnePassNotABacklog) {
    // The second pass lasts 2.5 periods: the tick that fell due during it is
    // taken at once, the others are dropped, and the schedule stays on the
    // multiples of the period. Checked relative to each pass, so that a busy
    // machine's late wake-ups do not matter.
    const std::vector<double> starts = passStarts(400ms, {0ms, 1000ms, 0ms, 0ms});
    ASSERT_EQ(starts.size(), 4u);
    const double slack = 0.3;
    EXPECT_NEAR(starts[0], 1.0, slack);
    EXPECT_NEAR(starts[2], starts[1] + 2.5, slack);       // right after the long pass
    EXPECT_GT(starts[3], std::ceil(starts[2]) - slack);   // waits for the next multiple,
    EXPECT_NEAR(starts[3], std::ceil(starts[2]), slack);  // not another catch-up
}

TEST(RunTicks, CancelWhileWaitingStopsAtOnce) {
    RunContext ctx;
    int passes = 0;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        ctx.cancel();
    });
    const Clock::time_point start = Clock::now();
    runTicks(ctx, start, 1h, [&] { ++passes; });
    canceller.join();
    EXPECT_EQ(passes, 0);
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(RunTicks, HugePeriodDoesNotOverflow) {
    RunContext ctx;
    int passes = 0;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        ctx.cancel();
    });
    runTicks(ctx, Clock::now(), std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()),
             [&] { ++passes; });
    canceller.join();
    EXPECT_EQ(passes, 0);
}

}  // namespace
}  // namespace wexlo
