#include "core/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace wexlo {
namespace {

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32(""), 0x00000000u);
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32(std::string(32, '\xFF')), 0xFF6CAB0Bu);
}

}  // namespace
}  // namespace wexlo
