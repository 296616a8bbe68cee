#include "pass/free_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace wexlo {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(SpaceReserve, FivePercentUpToOneGiB) {
    EXPECT_EQ(spaceReserve(0), 0u);
    EXPECT_EQ(spaceReserve(100 * kMiB), 5 * kMiB);
    EXPECT_EQ(spaceReserve(20 * kGiB), kGiB);  // where the two meet
    // Twenty bytes less lowers 5 % by exactly one byte, so the cap sets in at 20 GiB and not
    // before.
    EXPECT_EQ(spaceReserve(20 * kGiB - 20), kGiB - 1);
    EXPECT_EQ(spaceReserve(4096 * kGiB), kGiB);
    EXPECT_EQ(spaceReserve(UINT64_MAX), kGiB);
}

TEST(SpaceShortage, TheNeedAgainstTheFreeSpaceLessTheReserve) {
    const std::optional<SpaceShortage> fits;
    const struct {
        const char* name;
        std::optional<uint64_t> needed;
        // Free bytes first, then the size of the whole disk: {6 MiB, 100 MiB} keeps 5 MiB and
        // leaves 1 MiB to write. With 4 MiB free against a reserve of 5, what is left is 0 and
        // does not wrap below zero.
        DiskSpace space;
        std::optional<SpaceShortage> want;
    } cases[] = {
        // A 100 MiB disk keeps 5 MiB.
        {"fits with the reserve to spare", 10 * kMiB, {50 * kMiB, 100 * kMiB}, fits},
        {"fills up to the reserve exactly", 45 * kMiB, {50 * kMiB, 100 * kMiB}, fits},
        {"one byte into the reserve",
         45 * kMiB + 1,
         {50 * kMiB, 100 * kMiB},
         SpaceShortage{45 * kMiB + 1, 45 * kMiB}},
        {"the measured case: 10 MB on a disk with 6 MB free",
         10 * kMiB,
         {6 * kMiB, 100 * kMiB},
         SpaceShortage{10 * kMiB, 1 * kMiB}},
        {"less than the reserve free", 1, {4 * kMiB, 100 * kMiB}, SpaceShortage{1, 0}},
        {"nothing to write fits a full disk", 0, {0, 100 * kMiB}, fits},
        {"a large disk keeps 1 GiB", 10 * kGiB, {11 * kGiB, 1000 * kGiB}, fits},
        {"a large disk keeps 1 GiB, not 5 %",
         10 * kGiB + 1,
         {11 * kGiB, 1000 * kGiB},
         SpaceShortage{10 * kGiB + 1, 10 * kGiB}},
        // Unknown figures never hold an archive back.
        {"a file's size not listed", std::nullopt, {0, 100 * kMiB}, fits},
        {"a file system without size", 10 * kMiB, {0, 0}, fits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spaceShortage(c.needed, c.space), c.want);
    }
}

TEST(MegabytesText, OneDecimalRoundedTheWayAsked) {
    // A megabyte is 2^20 bytes here: 10,000,000 bytes are about 9.54, so up gives 9.6 and down
    // 9.5. The largest count also checks for overflow, as ten times it does not fit in 64 bits.
    const struct {
        uint64_t bytes;
        const char* up;
        const char* down;
    } cases[] = {
        {0, "0.0 MB", "0.0 MB"},
        {1, "0.1 MB", "0.0 MB"},
        {10 * kMiB, "10.0 MB", "10.0 MB"},
        {10 * kMiB + 1, "10.1 MB", "10.0 MB"},
        {10'000'000, "9.6 MB", "9.5 MB"},
        {kMiB * 95 / 10 - 1, "9.5 MB", "9.4 MB"},  // a byte short of 9.5 MB
        {1536 * kMiB, "1536.0 MB", "1536.0 MB"},
        {UINT64_MAX, "17592186044416.0 MB", "17592186044415.9 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(megabytesText(c.bytes, true), c.up);
        EXPECT_EQ(megabytesText(c.bytes, false), c.down);
    }
}

}  // namespace
}  // namespace wexlo
