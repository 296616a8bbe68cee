/*
 * Checks the decoding of file names from Windows and DOS code pages into UTF-8, one table row for
 * each language or awkward byte sequence. Code page 936 is held to GB18030, so four-byte sequences
 * decode while the single byte 80 does not.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wexlo {
namespace {

TEST(CodePageToUtf8, NamesFromWindowsOfEachLanguage) {
    // Stands for a failed decoding, which differs from the empty string that empty input gives.
    // One bad spot fails the whole name: CA FD BE starts with a complete character, yet no partial
    // text comes back.
    const std::optional<std::string> none;
    const struct {
        const char* name;
        int codePage;
        std::string in;
        std::optional<std::string> want;
    } cases[] = {
        {"two-byte characters", 936, "\xCA\xFD\xBE\xDD.txt", "数据.txt"},
        {"valid UTF-8 by accident", 936, "\xD2\xBB.txt", "一.txt"},
        {"second byte that of a backslash", 936, "\xD5\x5C\xC6\xB7", "誠品"},
        {"four-byte sequence", 936, "\x81\x30\x81\x30", "\xC2\x80"},
        {"ASCII as it is", 936, "a b.txt", "a b.txt"},
        {"empty", 936, "", ""},
        {"the Euro sign of 936 is no GB18030 byte", 936, "\x80", none},
        {"cut off after a lead byte", 936, "\xCA\xFD\xBE", none},
        {"lead byte before a space", 936, "\xCA x", none},
        {"Big5", 950, "\xA4\xA4\xA4\xE5", "中文"},
        {"Shift-JIS with a backslash byte", 932, "\x95\x5C\x82\xBE\x82\xE6", "表だよ"},
        {"Shift-JIS half-width katakana", 932, "\xB6\xC5", "ｶﾅ"},
        {"Korean", 949, "\xC7\xD1\xB1\xDB", "한글"},
        {"DOS Cyrillic", 866, "\xAF\xE0\xA8\xA2\xA5\xE2", "привет"},
        {"Windows Cyrillic", 1251, "\xEF\xF0\xE8\xE2\xE5\xF2", "привет"},
        {"KOI8-R", 20866, "\xD0\xD2\xC9\xD7\xC5\xD4", "привет"},
        {"Big5 cut off", 950, "\xA4", none},
        {"a code page without a table", 12345, "\xA4", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codePageToUtf8(c.codePage, c.in), c.want);
    }
}

}  // namespace
}  // namespace wexlo
