/*
 * Saves an environment variable or the working directory, changes it, and restores it on
 * destruction, so nested objects unwind in reverse order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/scoped.h"

namespace wexlo::support {

namespace {

void setVariable(const std::string& name, const char* value) {
    if (value) {
        ::setenv(name.c_str(), value, 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // Kept apart from the value, so an unset variable is removed again rather than restored as
    // empty.
    hadOld_ = old != nullptr;
    // Copied before the change, since setenv may invalidate getenv's pointer.
    if (hadOld_) old_ = old;
    setVariable(name_, value);
}

ScopedEnv::~ScopedEnv() {
    setVariable(name_, hadOld_ ? old_.c_str() : nullptr);
}

ScopedCwd::ScopedCwd(const std::string& dir) : saved_(std::filesystem::current_path().string()) {
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    EXPECT_FALSE(ec) << dir;
}

ScopedCwd::~ScopedCwd() {
    // The error code form does not throw on a failed change, which would end the program in a
    // destructor.
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    EXPECT_FALSE(ec) << saved_;
}

}  // namespace wexlo::support
