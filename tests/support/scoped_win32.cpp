#include <gtest/gtest.h>
#include <windows.h>

#include "platform/util_win32.h"
#include "support/scoped.h"

namespace wexlo::support {

// The wide calls throughout: the C runtime's narrow environment and working
// directory take the ANSI code page, which cannot hold every UTF-8 name.

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    std::wstring old;
    hadOld_ = win32::getEnv(win32::widen(name_).c_str(), old);
    old_ = win32::narrow(old);
    SetEnvironmentVariableW(win32::widen(name_).c_str(),
                            value ? win32::widen(value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
    SetEnvironmentVariableW(win32::widen(name_).c_str(),
                            hadOld_ ? win32::widen(old_).c_str() : nullptr);
}

ScopedCwd::ScopedCwd(const std::string& dir) {
    wchar_t buffer[MAX_PATH];
    saved_ = win32::narrow(std::wstring_view(buffer, GetCurrentDirectoryW(MAX_PATH, buffer)));
    EXPECT_TRUE(SetCurrentDirectoryW(win32::widen(dir).c_str())) << dir;
}

ScopedCwd::~ScopedCwd() {
    EXPECT_TRUE(SetCurrentDirectoryW(win32::widen(saved_).c_str())) << saved_;
}

}  // namespace wexlo::support
