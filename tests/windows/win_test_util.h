#pragma once

// Fixtures for the Windows tests: environment, working directory and
// standard handles changed for the life of an object.

#include <windows.h>

#include <string>

#include "platform/util_win32.h"

namespace wexlo::wintest {

// Sets (or, with nullptr, removes) an environment variable; restores it after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(win32::widen(name)) {
        had_ = win32::getEnv(name_.c_str(), old_);
        SetEnvironmentVariableW(name_.c_str(), value ? win32::widen(value).c_str() : nullptr);
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::wstring name_;
    std::wstring old_;
    bool had_ = false;
};

class ScopedCwd {
  public:
    explicit ScopedCwd(const std::string& dir) {
        wchar_t buffer[MAX_PATH];
        old_.assign(buffer, GetCurrentDirectoryW(MAX_PATH, buffer));
        SetCurrentDirectoryW(win32::widen(dir).c_str());
    }
    ~ScopedCwd() { SetCurrentDirectoryW(old_.c_str()); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::wstring old_;
};

// Replaces a standard handle; puts the old one back after.
class ScopedStdHandle {
  public:
    ScopedStdHandle(DWORD which, HANDLE h) : which_(which), old_(GetStdHandle(which)) {
        SetStdHandle(which, h);
    }
    ~ScopedStdHandle() { SetStdHandle(which_, old_); }
    ScopedStdHandle(const ScopedStdHandle&) = delete;
    ScopedStdHandle& operator=(const ScopedStdHandle&) = delete;

  private:
    DWORD which_;
    HANDLE old_;
};

inline bool copyTestFile(const std::string& from, const std::string& to) {
    return CopyFileW(win32::widen(from).c_str(), win32::widen(to).c_str(), FALSE) != 0;
}

}  // namespace wexlo::wintest
