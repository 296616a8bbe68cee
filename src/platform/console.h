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

// Why the process is about to end.
enum class ExitReason {
    Stopped,   // a stop signal: the log said all there was to say
    FirstRun,  // the template was written and the user has to edit it
    Fatal,     // start-up failed; the last log line says why
};

// What tells whether the console window closes with the process before
// anyone could read its last lines.
struct ConsoleFacts {
    // Processes attached to our console, ourselves included; 0 without one.
    // Alone on it, the console was made for us (a double-click) and its
    // window closes when we end; a terminal, a script or `cmd /c` stays on it.
    unsigned attached = 0;
    // Standard input is that console, so that an Enter can be read there.
    bool inputIsConsole = false;
    // The console has a window on a desktop someone sees: not a console made
    // without one, nor a service's or a logged-off task's hidden desktop.
    bool windowShown = false;
};

// Whether to ask for Enter before ending: only after the first run or a fatal
// error, and only where nobody else keeps the window and someone can answer.
bool waitsForEnter(ExitReason reason, const ConsoleFacts& facts);

// The question, written on the console itself: never into standard output
// or standard error, which may be a file or a pipe.
inline constexpr std::string_view kPressEnterPrompt = "按回车键退出...";

// The last call before the process ends: gives the console mode back and, on
// Windows when waitsForEnter says so, asks kPressEnterPrompt and waits for
// Enter. Elsewhere a terminal outlives the programs it runs: never waits.
void beforeExit(ExitReason reason);

}  // namespace wexlo
