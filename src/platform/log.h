#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/format.h"
#include "platform/clock.h"

namespace wexlo {

// "YYYY/MM/DD HH:MM:SS message\n"; no line feed is added when the message
// already ends with one.
std::string logLine(const LocalTime& time, std::string_view message);

// Writes one line to standard error, whole, safe from several threads.
void logf(std::string_view fmt, std::initializer_list<Arg> args = {});

// Logs the line, then ends the process with status 1: at once, but for the
// Enter that beforeExit (console.h) asks for in a window made for us alone.
[[noreturn]] void fatalf(std::string_view fmt, std::initializer_list<Arg> args = {});

// Holding lines back. While held, every line logged (from any thread) is
// kept in order instead of written; a mark keeps a place among them for a
// line that is only known later. releaseLog writes what is held, in order,
// each line stamped with the time it is written, and ends the hold. A mark
// never filled takes no line. fatalf writes what is held before its own line.
struct LogMark {
    uint64_t hold = 0;  // which hold it belongs to: a mark outlives none
    size_t place = 0;
};
// Holds, if not held yet, and keeps the next place for putLogAt.
LogMark markLog();
// Fills the place the mark kept; nothing once its hold is released.
void putLogAt(LogMark mark, std::string_view fmt, std::initializer_list<Arg> args = {});
void releaseLog();

// Where log lines go; tests replace it to capture them. Pass nullptr to restore stderr.
using LogSink = void (*)(std::string_view line);
void setLogSink(LogSink sink);

}  // namespace wexlo
