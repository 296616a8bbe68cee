/*
 * Checks that a wait on the context runs to its deadline while nothing cancels it, and ends early,
 * leaving an error behind, once another thread cancels.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace wexlo {
namespace {

using namespace std::chrono_literals;

TEST(RunContext, CancelFromAnotherThreadWakesTheWaiter) {
    RunContext ctx;
    EXPECT_FALSE(ctx.err());
    EXPECT_FALSE(ctx.waitUntil(RunContext::Clock::now() + 10ms));

    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        ctx.cancel();
    });
    const auto start = RunContext::Clock::now();
    EXPECT_TRUE(ctx.waitUntil(start + 10s));
    // Half the 10s deadline, so a wait that merely timed out fails here.
    EXPECT_LT(RunContext::Clock::now() - start, 5s);
    canceller.join();

    ctx.cancel();  // harmless the second time
    ASSERT_TRUE(ctx.err());
    EXPECT_EQ(ctx.err()->message, "context canceled");
}

}  // namespace
}  // namespace wexlo
