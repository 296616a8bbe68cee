/*
 * Quiets or captures log output around benchmark passes and reads the figures they are judged by.
 * The capture buffer and its mutex are shared at file level because the log sink is a free
 * function, so a new LogCapture empties whatever an earlier one collected.
 */
#include "measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

#include "platform/log.h"

namespace wexlo::bench {

namespace {

std::mutex capturedMutex;
std::string captured;

void captureLog(std::string_view line) {
    std::lock_guard lock(capturedMutex);
    captured += line;
}

}  // namespace

// The duplicate keeps the original standard error reachable after descriptor 2 is replaced, so the
// destructor can put it back.
StderrToNull::StderrToNull() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

StderrToNull::~StderrToNull() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

LogCapture::LogCapture() {
    std::lock_guard lock(capturedMutex);
    captured.clear();
    setLogSink(captureLog);
}

LogCapture::~LogCapture() {
    setLogSink(nullptr);
}

std::string LogCapture::text() const {
    std::lock_guard lock(capturedMutex);
    return captured;
}

double counterOf(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0 : it->second.value;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Stepping one character past each match counts overlapping ones too: "aa" is found twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

namespace {

double cpuOf(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

double cpuOwn() {
    return cpuOf(RUSAGE_SELF);
}

double cpuWithChildren() {
    return cpuOf(RUSAGE_SELF) + cpuOf(RUSAGE_CHILDREN);
}

}  // namespace wexlo::bench
