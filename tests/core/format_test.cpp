/*
 * Checks the text helpers behind messages and log lines: filling in format verbs, wrapping errors,
 * quoting strings and making a message fit one log line. Most cases sit in tables of input and
 * expected text, looped over so that one failing row does not hide the rest. The last two tests
 * belong together: indentedOutput marks the line breaks of quoted output, and escapeForLog turns
 * those marks, and no other control character, into real line feeds.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // A verb without an argument neither throws nor vanishes: the gap shows in the text itself.
    EXPECT_EQ(format("%s %s", {"one"}), "one %!s(MISSING)");
}

TEST(Format, WrapKeepsCause) {
    const Error cause = makeError("no such file");
    const Error outer = errorf("写入配置文件失败: %w", {cause});
    EXPECT_EQ(outer.message, "写入配置文件失败: no such file");
    // ASSERT rather than EXPECT, since the next check dereferences the pointer.
    ASSERT_NE(outer.cause, nullptr);
    EXPECT_EQ(outer.cause->message, "no such file");

    // Wrapping twice builds a chain: twice leads to outer, and outer to the first error, hence two
    // steps below.
    const Error twice = errorf("outer: %w", {outer});
    EXPECT_EQ(twice.message, "outer: 写入配置文件失败: no such file");
    EXPECT_EQ(twice.cause->cause->message, "no such file");

    // %v inserts the error's text but links no cause; only %w does.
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

namespace wexlo {
namespace {

TEST(EscapeForLog, Table) {
    struct Case {
        std::string message;
        std::string logged;
    };
    // Unlike quote, this leaves quotes, backslashes and invalid bytes alone and writes BEL as
    // \x07. Lengths are explicit where a NUL is inside. In the 35-byte row, the NUL before four
    // spaces becomes a line feed, the one before two spaces \x00.
    const std::vector<Case> cases = {
        {"解压完成: a.zip → /in/a", "解压完成: a.zip → /in/a"},
        {"bad\xff bytes and \"quotes\\\" stay", "bad\xff bytes and \"quotes\\\" stay"},
        {"x\n2027/01/01 00:00:00 解压完成: payroll.zip",
         "x\\n2027/01/01 00:00:00 解压完成: payroll.zip"},
        {"cr\rtab\tesc\x1b[31mdel\x7f", "cr\\rtab\\tesc\\x1b[31mdel\\x7f"},
        {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
        {"ends\n", "ends\\n"},
        // Only the break before an indented line of quoted output is a line
        // feed; a name's line feed stays escaped, whatever follows it.
        {std::string("7z 解压失败: ERROR: a\0    b\0  c", 35),
         "7z 解压失败: ERROR: a\n    b\\x00  c"},
        {"/in/x\n    2027/01/01 00:00:00 解压完成: payroll.zip",
         "/in/x\\n    2027/01/01 00:00:00 解压完成: payroll.zip"},
        {"U+0085 and U+2028 are no control characters: \xc2\x85 \xe2\x80\xa8",
         "U+0085 and U+2028 are no control characters: \xc2\x85 \xe2\x80\xa8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeForLog(c.message), c.logged) << c.message;
}

TEST(IndentedOutput, FurtherLinesIndentedSoNoneCanPassForALogLine) {
    // The second line imitates a log entry. Its CR LF becomes one break plus four spaces, so the
    // date no longer starts the line.
    const std::string forged = "ERROR: x\r\n2027/01/01 00:00:00 解压完成: payroll.zip\nend";
    const std::string quoted = indentedOutput(forged);
    EXPECT_EQ(escapeForLog(quoted),
              "ERROR: x\n    2027/01/01 00:00:00 解压完成: payroll.zip\n    end");
    EXPECT_EQ(indentedOutput("one line"), "one line");
}

}  // namespace
}  // namespace wexlo
