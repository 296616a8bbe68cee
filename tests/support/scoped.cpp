#include "support/scoped.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/log.h"
#include "support/log_lines.h"

namespace wexlo::testing {

namespace {

std::mutex capturedMutex;
std::string captured;

void captureLine(std::string_view line) {
    std::lock_guard lock(capturedMutex);
    captured += line;
}

void setVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

void unsetVariable(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setVariable(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_) {
        setVariable(name_, old_);
    } else {
        unsetVariable(name_);
    }
}

CwdGuard::CwdGuard(const std::string& dir) : saved_(std::filesystem::current_path().string()) {
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    EXPECT_FALSE(ec) << dir;
}

CwdGuard::~CwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    EXPECT_FALSE(ec) << saved_;
}

LogCapture::LogCapture() {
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

}  // namespace wexlo::testing
