#pragma once

#include <string_view>

namespace wexlo {

// Write the bytes whole. A console shows them through its Unicode output
// (invalid UTF-8 as U+FFFD); a file or a pipe gets them unchanged.
void writeStderr(std::string_view text);
void writeStdout(std::string_view text);

}  // namespace wexlo
