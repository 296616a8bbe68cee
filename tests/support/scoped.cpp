/*
 * Routes log lines into one process-wide string, guarded by a mutex because threads may log while
 * a test reads. All captures share that string and the single sink.
 */
#include "support/scoped.h"

#include <mutex>

#include "platform/log.h"
#include "support/log_lines.h"

namespace wexlo::support {

namespace {

std::mutex capturedMutex;
std::string captured;

void captureLine(std::string_view line) {
    std::lock_guard lock(capturedMutex);
    captured += line;
}

}  // namespace

LogCapture::LogCapture() {
    // Emptied before the sink is set, so lines from an earlier capture do not show up.
    clear();
    setLogSink(captureLine);
}

LogCapture::~LogCapture() {
    setLogSink(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(capturedMutex);
    return logMessages(captured);
}

void LogCapture::clear() {
    std::lock_guard lock(capturedMutex);
    captured.clear();
}

}  // namespace wexlo::support
