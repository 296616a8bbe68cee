#include "core/text.h"

#include <gtest/gtest.h>

namespace wexlo {
namespace {

TEST(Utf8, ReplacesEachInvalidByte) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"中文", "中文"},
        {"a\xffz", "a\xef\xbf\xbdz"},
        {"\xe4\xb8z", "\xef\xbf\xbd\xef\xbf\xbdz"},                // truncated: one per byte
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // Long runs of ASCII are read eight bytes at a time.
        {"0123456789abcdef\xff", "0123456789abcdef\xef\xbf\xbd"},
        {"01234567\xe4\xb8", "01234567\xef\xbf\xbd\xef\xbf\xbd"},
        {"0123456中89abcdef", "0123456中89abcdef"},
        {"0123456\xe4\xb8"
         "89abcdef",
         "0123456\xef\xbf\xbd\xef\xbf\xbd"
         "89abcdef"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toValidUtf8(c.in), c.want);
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.want);
    }
}

TEST(Space, Trim) {
    EXPECT_EQ(trimSpace(" \t.7Z \n"), ".7Z");
    EXPECT_EQ(trimSpace("\xe3\x80\x80zip\xc2\x85"), "zip");      // U+3000 and U+0085
    EXPECT_EQ(trimSpace("\xe2\x80\x8bzip"), "\xe2\x80\x8bzip");  // U+200B is not white space
    EXPECT_EQ(trimSpace("\xa0zip"), "\xa0zip");                  // a stray byte is not U+00A0
    EXPECT_EQ(trimSpace("   "), "");
    EXPECT_EQ(trimSpace(""), "");
}

TEST(Case, LowerAndFold) {
    EXPECT_EQ(toLower(".ZIP"), ".zip");
    EXPECT_EQ(toLower(".ÄÖÜ"), ".äöü");
    EXPECT_EQ(toLower("ΣΑΣ"), "σασ");         // simple mapping: no final sigma
    EXPECT_EQ(toLower("\xc4\xb0"), "i");      // U+0130: the simple mapping drops the dot
    EXPECT_EQ(toLower("\xe2\x84\xaa"), "k");  // Kelvin sign
    EXPECT_EQ(toLower(".Z\xff"), ".z\xef\xbf\xbd");

    EXPECT_TRUE(equalFold("Interval", "interval"));
    EXPECT_TRUE(equalFold("SCAN_DIRS", "scan_dirs"));
    EXPECT_TRUE(
        equalFold("\xc5\xbf"
                  "kip_if_exist",
                  "skip_if_exist"));                                      // U+017F long s
    EXPECT_TRUE(equalFold("s\xe2\x84\xaaip_if_exist", "skip_if_exist"));  // U+212A Kelvin
    EXPECT_FALSE(equalFold("interval2", "interval"));
    EXPECT_FALSE(equalFold("intervals", "interval"));
}

TEST(Printable, Categories) {
    EXPECT_TRUE(isPrintable(' '));
    EXPECT_TRUE(isPrintable(U'中'));
    EXPECT_TRUE(isPrintable(0x0301));  // combining mark
    EXPECT_TRUE(isPrintable(0x20AC));  // euro sign
    EXPECT_FALSE(isPrintable(0x00A0));
    EXPECT_FALSE(isPrintable(0x200B));
    EXPECT_FALSE(isPrintable(0xE000));  // private use
    EXPECT_FALSE(isPrintable(0x0378));  // unassigned
}

}  // namespace
}  // namespace wexlo
