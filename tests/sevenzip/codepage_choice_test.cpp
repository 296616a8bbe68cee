/*
 * Checks which code page is chosen for a group of raw names, with the real codePageToUtf8 as the
 * decoder rather than a stub. A table pairs each group of byte strings with the constant expected.
 * All names of a row go into one call, so the choice is made for the group, and a later name can
 * rule out what earlier ones suggest. Groups that prove nothing, empty or pure ASCII, end at kGbk.
 */
#include "sevenzip/codepage_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"

namespace wexlo {
namespace {

// The same names as each system writes them.
const std::string kGbkData = "\xCA\xFD\xBE\xDD.txt";  // 数据.txt
const std::string kGbkPhoto = "\xD5\xD5\xC6\xAC";     // 照片
const std::string kGbkOne = "\xD2\xBB";               // 一, valid UTF-8 by accident
const std::string kBig5Data = "\xA4\xA4\xA4\xE5\xB8\xEA\xAE\xC6.txt";     // 中文資料.txt
const std::string kBig5Photo = "\xB7\xD3\xA4\xF9";                        // 照片
// The escaped backslash is the single byte 0x5C, the second half of the first character after
// 0x95, and no path separator.
const std::string kSjisTable = "\x95\\\x82\xBE\x82\xE6.txt";              // 表だよ.txt
const std::string kSjisPhoto = "\x8E\xCA\x90^";                           // 写真
const std::string kKoreanText = "\xC7\xD1\xB1\xDB \xB9\xAE\xBC\xAD.txt";  // 한글 문서.txt
const std::string kKoreanPhoto = "\xBB\xE7\xC1\xF8";                      // 사진
const std::string kDosHello = "\xAF\xE0\xA8\xA2\xA5\xE2.txt";             // привет.txt
const std::string kDosDocs = "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB";      // Документы
const std::string kWinHello = "\xEF\xF0\xE8\xE2\xE5\xF2.txt";
const std::string kWinDocs = "\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB";
const std::string kKoiHello = "\xD0\xD2\xC9\xD7\xC5\xD4.txt";
const std::string kKoiDocs = "\xE4\xCF\xCB\xD5\xCD\xC5\xCE\xD4\xD9";

TEST(ChooseCodePage, TheCodePageTheNamesReadBestIn) {
    const struct {
        const char* name;
        std::vector<std::string> names;
        int want;
    } cases[] = {
        {"Simplified Chinese", {kGbkData, kGbkPhoto, kGbkOne}, kGbk},
        {"a short name valid UTF-8 by accident", {kGbkOne}, kGbk},
        {"Traditional Chinese", {kBig5Data, kBig5Photo}, kBig5},
        {"Japanese, a backslash byte in a character", {kSjisTable, kSjisPhoto}, kShiftJis},
        {"Korean", {kKoreanText, kKoreanPhoto}, kUhc},
        {"Russian from DOS", {kDosHello, kDosDocs}, kDosCyrillic},
        {"Russian from Windows", {kWinHello, kWinDocs}, kWindowsCyrillic},
        {"Russian in KOI8-R", {kKoiHello, kKoiDocs}, kKoi8R},
        {"one name alone", {kKoiDocs}, kKoi8R},
        // "дом.txt": 936 ends a character on the dot.
        {"a name 936 does not decode", {"\xC4\xCF\xCD.txt"}, kKoi8R},
        // 81 FE is a character in 936 only: Shift-JIS ends at FC.
        {"a candidate that fails one name is out", {kSjisTable, kSjisPhoto, "\x81\xFE"}, kGbk},
        {"nothing to go by", {}, kGbk},
        {"ASCII only", {"a.txt"}, kGbk},
    };
    // A failed EXPECT_EQ lets the loop go on, so one run reports every wrong row, each under its
    // own name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseCodePage(c.names, codePageToUtf8), c.want);
    }
}

}  // namespace
}  // namespace wexlo
