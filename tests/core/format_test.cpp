/*
 * Checks the formatter's verbs, error wrapping and quoting by comparing whole output strings.
 * Wrapped errors are also followed through their cause pointers, level by level.
 */
#include "core/format.h"

#include <gtest/gtest.h>

namespace wexlo {
namespace {

TEST(Format, Verbs) {
    const std::vector<std::string> dirs = {".", "D:\\in"};
    const std::vector<std::string> empty;
    const Error err = makeError("boom");
    EXPECT_EQ(format("扫描目录: %v", {dirs}), "扫描目录: [. D:\\in]");
    EXPECT_EQ(format("%v", {empty}), "[]");
    EXPECT_EQ(format("执行间隔: %d 分钟", {int64_t{-3}}), "执行间隔: -3 分钟");
    EXPECT_EQ(format("%v/%v", {true, false}), "true/false");
    EXPECT_EQ(format("%s and %v", {"text", err}), "text and boom");
    EXPECT_EQ(format("100%% %s", {"done"}), "100% done");
    // A verb with no argument left becomes a marker in the text; the call itself still returns.
    EXPECT_EQ(format("%s %s", {"one"}), "one %!s(MISSING)");
}

TEST(Format, WrapKeepsCause) {
    const Error cause = makeError("no such file");
    const Error outer = errorf("写入配置文件失败: %w", {cause});
    EXPECT_EQ(outer.message, "写入配置文件失败: no such file");
    // A null cause must stop the test here, because the next line dereferences it.
    ASSERT_NE(outer.cause, nullptr);
    EXPECT_EQ(outer.cause->message, "no such file");

    const Error twice = errorf("outer: %w", {outer});
    EXPECT_EQ(twice.message, "outer: 写入配置文件失败: no such file");
    EXPECT_EQ(twice.cause->cause->message, "no such file");

    // %v inserts the message text but links no cause, unlike %w.
    EXPECT_EQ(errorf("plain %v", {cause}).cause, nullptr);
}

TEST(Quote, Table) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"C:\\Program Files\\7-Zip\\7z.exe", R"("C:\\Program Files\\7-Zip\\7z.exe")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
        {"中文 7z", "\"中文 7z\""},
        {"\xff\xfe", R"("\xff\xfe")"},                 // invalid bytes
        {"\xe4\xb8", R"("\xe4\xb8")"},                 // truncated sequence
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // encoded surrogate
        {"\xc2\x85", R"("\u0085")"},                   // NEL: a space, not printable
        {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
        {"\xc2\xad", R"("\u00ad")"},                   // soft hyphen (format)
        {"\xe3\x80\x80", R"("\u3000")"},               // ideographic space
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag (format)
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji: a symbol
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD itself is printable
        {"e\xcc\x81", "\"e\xcc\x81\""},                // combining mark
    };
    for (const Case& c : cases)
        EXPECT_EQ(quote(c.in), c.want) << c.want;
    EXPECT_EQ(format("%q", {"a b"}), "\"a b\"");
}

}  // namespace
}  // namespace wexlo
