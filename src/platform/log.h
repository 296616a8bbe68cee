#pragma once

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

// Where log lines go; tests replace it to capture them. Pass nullptr to restore stderr.
using LogSink = void (*)(std::string_view line);
void setLogSink(LogSink sink);

}  // namespace wexlo
