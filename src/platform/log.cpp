#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/console.h"

namespace wexlo {

namespace {

std::mutex logMutex;
LogSink logSink = nullptr;

void put2(std::string& out, int value, char separator) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
    out += separator;
}

void emit(std::string_view message) {
    const std::string line = logLine(localNow(), message);
    std::lock_guard lock(logMutex);
    if (logSink) {
        logSink(line);
    } else {
        writeStderr(line);
    }
}

}  // namespace

std::string logLine(const LocalTime& t, std::string_view message) {
    char year[8];
    std::snprintf(year, sizeof year, "%04d/", t.year);
    std::string out = year;
    out.reserve(20 + message.size() + 1);
    put2(out, t.month, '/');
    put2(out, t.day, ' ');
    put2(out, t.hour, ':');
    put2(out, t.minute, ':');
    put2(out, t.second, ' ');
    out += message;
    if (message.empty() || message.back() != '\n') out += '\n';
    return out;
}

void logf(std::string_view fmt, std::initializer_list<Arg> args) {
    emit(format(fmt, args));
}

void fatalf(std::string_view fmt, std::initializer_list<Arg> args) {
    emit(format(fmt, args));
    // _Exit runs no destructors and no exit handlers: give the console back
    // here, and keep a window made for us open until the message is read.
    beforeExit(ExitReason::Fatal);
    std::_Exit(1);
}

void setLogSink(LogSink sink) {
    std::lock_guard lock(logMutex);
    logSink = sink;
}

}  // namespace wexlo
