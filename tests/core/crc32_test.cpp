/*
 * Checks the checksum against fixed values, over the whole string and then chained through two
 * halves, the first result seeding the second call.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace wexlo {
namespace {

TEST(Crc32, KnownValuesWholeOrInPieces) {
    struct Case {
        std::string data;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
        {"hello\n", 0x363A3020u},  // as 7-Zip lists it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crc32(c.data), c.crc) << c.data.size();
        // "123456789" is cut into 4 and 5 bytes.
        const size_t half = c.data.size() / 2;
        EXPECT_EQ(crc32Update(crc32Update(0, c.data.substr(0, half)), c.data.substr(half)), c.crc);
    }
}

}  // namespace
}  // namespace wexlo
