#pragma once

// Fixtures for the Windows tests; the environment and working directory ones
// are in support/scoped.h.

#include <windows.h>

#include <string>

#include "platform/util_win32.h"

namespace wexlo::wintest {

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
