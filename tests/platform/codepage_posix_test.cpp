/*
 * Checks gb18030ToUtf8 against a table of byte strings, where a conversion gives UTF-8 text and
 * malformed input gives no value at all rather than a partial result.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wexlo {
namespace {

// D2 BB is well-formed UTF-8 too, yet its row expects 一, so input that happens to be valid UTF-8
// must still be converted.
TEST(Gb18030ToUtf8, NamesFromAChineseWindows) {
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::string in;
        std::optional<std::string> want;
    } cases[] = {
        {"two-byte characters", "\xCA\xFD\xBE\xDD.txt", "数据.txt"},
        {"valid UTF-8 by accident", "\xD2\xBB.txt", "一.txt"},
        {"second byte that of a backslash", "\xD5\x5C\xC6\xB7", "誠品"},
        {"four-byte sequence", "\x81\x30\x81\x30", "\xC2\x80"},
        {"ASCII as it is", "a b.txt", "a b.txt"},
        {"empty", "", ""},
        {"the Euro sign of 936 is no GB18030 byte", "\x80", none},
        {"cut off after a lead byte", "\xCA\xFD\xBE", none},
        {"lead byte before a space", "\xCA x", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gb18030ToUtf8(c.in), c.want);
    }
}

}  // namespace
}  // namespace wexlo
