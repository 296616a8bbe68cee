#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sevenzip/output_lines.h"

namespace wexlo {
namespace {

struct Read {
    std::vector<std::string> lines;
    std::vector<std::string> wholes;
};

Read readAll(std::string_view text, OutputLines::CarriageReturn cr) {
    Read read;
    OutputLines lines(text, cr);
    while (const std::optional<std::string_view> line = lines.next()) {
        read.lines.emplace_back(*line);
        read.wholes.emplace_back(lines.whole());
    }
    return read;
}

TEST(OutputLines, SplitsAtLineFeedsWithOneRuleForCarriageReturns) {
    using L = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string text;
        L dropped;  // lines as read with the carriage return dropped
        L kept;     // and with it kept, as each line stands before its line feed
    };
    const Case cases[] = {
        {"empty text", "", {}, {}},
        {"one line without a line feed", "a", {"a"}, {"a"}},
        {"a final line feed adds no line", "a\nb\n", {"a", "b"}, {"a", "b"}},
        {"empty lines stay", "\n\na\n\n", {"", "", "a", ""}, {"", "", "a", ""}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}, {"a\r", "b\r"}},
        {"CR at the very end", "a\nb\r", {"a", "b"}, {"a", "b\r"}},
        {"a lone CR line", "\r\n\r", {"", ""}, {"\r", "\r"}},
        {"CR inside a line ends no line", "a\rb\nc", {"a\rb", "c"}, {"a\rb", "c"}},
        {"only the last of two CRs", "a\r\r\n", {"a\r"}, {"a\r\r"}},
        {"CR after the line feed starts the next line", "a\n\rb", {"a", "\rb"}, {"a", "\rb"}},
        {"NUL bytes are plain",
         std::string("a\0b\nc", 5),
         {std::string("a\0b", 3), "c"},
         {std::string("a\0b", 3), "c"}},
    };
    for (const Case& c : cases) {
        const Read dropped = readAll(c.text, OutputLines::DropCarriageReturn);
        const Read kept = readAll(c.text, OutputLines::KeepCarriageReturn);
        EXPECT_EQ(dropped.lines, c.dropped) << c.name;
        EXPECT_EQ(kept.lines, c.kept) << c.name;
        // whole() is the same either way: what stood before the line feed.
        EXPECT_EQ(dropped.wholes, c.kept) << c.name;
        EXPECT_EQ(kept.wholes, c.kept) << c.name;
    }
}

}  // namespace
}  // namespace wexlo
