#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace wexlo {

namespace {

std::mutex logMutex;
LogSink logSink = nullptr;

// The lines held back, in order; an empty place is a mark not filled yet.
bool logHeld = false;
uint64_t holdCount = 0;
std::vector<std::optional<std::string>> heldLines;

void put2(std::string& out, int value, char separator) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
    out += separator;
}

void write(std::string_view message) {
    const std::string line = logLine(localNow(), escapeForLog(message));
    if (logSink) {
        logSink(line);
    } else {
        writeStderr(line);
    }
}

void emit(std::string message) {
    std::lock_guard lock(logMutex);
    if (logHeld) {
        heldLines.emplace_back(std::move(message));
    } else {
        write(message);
    }
}

// Under the lock.
void hold() {
    if (!logHeld) ++holdCount;
    logHeld = true;
}

// Under the lock. Nothing logged meanwhile can come between the held lines.
void writeHeld() {
    for (const std::optional<std::string>& message : heldLines) {
        if (message) write(*message);
    }
    heldLines.clear();
    logHeld = false;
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

LogMark markLog() {
    std::lock_guard lock(logMutex);
    hold();
    heldLines.emplace_back();
    return {holdCount, heldLines.size() - 1};
}

void putLogAt(LogMark mark, std::string_view fmt, std::initializer_list<Arg> args) {
    std::string message = format(fmt, args);
    std::lock_guard lock(logMutex);
    if (logHeld && mark.hold == holdCount && mark.place < heldLines.size())
        heldLines[mark.place] = std::move(message);
}

void releaseLog() {
    std::lock_guard lock(logMutex);
    writeHeld();
}

void fatalf(std::string_view fmt, std::initializer_list<Arg> args) {
    {
        std::lock_guard lock(logMutex);
        writeHeld();
    }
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
