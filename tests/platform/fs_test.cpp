// File-system rules shared by every host.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/fs.h"

namespace wexlo {
namespace {

using std::chrono::milliseconds;

TEST(RenameWaitBudget, SharedByTheRenamesWhileItLives) {
    // Without a budget every pause is allowed, as each rename's own limit
    // is all there is.
    EXPECT_TRUE(takeRenameWait(milliseconds(60'000)));
    {
        const RenameWaitBudget budget(milliseconds(100));
        EXPECT_TRUE(takeRenameWait(milliseconds(60)));
        EXPECT_FALSE(takeRenameWait(milliseconds(60)));  // 40 left
        {
            const RenameWaitBudget inner(milliseconds(10));
            EXPECT_FALSE(takeRenameWait(milliseconds(40)));
        }
        // The outer one's is as it was.
        EXPECT_TRUE(takeRenameWait(milliseconds(40)));
        EXPECT_FALSE(takeRenameWait(milliseconds(1)));
    }
    EXPECT_TRUE(takeRenameWait(milliseconds(60'000)));
}

}  // namespace
}  // namespace wexlo
