#pragma once

#include <string_view>

namespace wexlo {

// Write the bytes whole. A console shows them through its Unicode output
// (invalid UTF-8 as U+FFFD); a file or a pipe gets them unchanged.
void writeStderr(std::string_view text);
void writeStdout(std::string_view text);

// A click into a Windows console window starts a QuickEdit selection, and
// while it lasts every write to the console blocks, and with it the whole
// program. quickEditOff switches it off; restoreConsoleMode gives the user's
// mode back and may be called more than once. Both do nothing elsewhere.
void quickEditOff();
void restoreConsoleMode();

}  // namespace wexlo
