// When Wexlo asks for Enter before it ends: the facts of each way it is
// started, as Windows reports them.

#include "platform/console.h"

#include <gtest/gtest.h>

namespace wexlo {
namespace {

TEST(WaitsForEnter, OnlyAWindowOfItsOwnWaitsAndOnlyForAMessage) {
    const struct {
        const char* how;
        ConsoleFacts facts;
        bool firstRunOrFatal;  // what ExitReason::FirstRun and ::Fatal get
    } cases[] = {
        {"double-click, a shortcut, Win+R", {1, true, true}, true},
        {"a terminal, a script, cmd /c wexlo.exe 2>>wexlo.log", {2, true, true}, false},
        {"alone on a new console, standard input a file or a pipe", {1, false, true}, false},
        {"no console: a service, a detached start", {0, false, false}, false},
        {"a console without a window, or on a hidden desktop", {1, true, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(waitsForEnter(ExitReason::FirstRun, c.facts), c.firstRunOrFatal);
        EXPECT_EQ(waitsForEnter(ExitReason::Fatal, c.facts), c.firstRunOrFatal);
        // Stopped by Ctrl+C, a closed window or a shut-down: never.
        EXPECT_FALSE(waitsForEnter(ExitReason::Stopped, c.facts));
    }
}

}  // namespace
}  // namespace wexlo
