// Path rules shared by every host.

#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"

namespace wexlo {
namespace {

TEST(WithoutTrailingDotsAndSpaces, Table) {
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"data", "data"},
        {"data.", "data"},
        {"trail ", "trail"},
        {"mixed. . ", "mixed"},
        {"a.b", "a.b"},
        {" lead", " lead"},
        {"中文。", "中文。"},  // only the ASCII dot and space
        {"x\t", "x\t"},
        // Nothing would be left: the name stays.
        {".", "."},
        {"..", ".."},
        {" . ", " . "},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutTrailingDotsAndSpaces(c.in), c.want) << "[" << c.in << "]";
    }
}

}  // namespace
}  // namespace wexlo
