#pragma once

// Small RAII helpers that put process-wide state back after a test.

#include <string>
#include <vector>

namespace wexlo::support {

// Sets (or, with nullptr, removes) an environment variable for the life of
// the object. Values are UTF-8 on every platform.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool hadOld_ = false;
    std::string old_;
};

// Changes the working directory for the life of the object.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::string saved_;
};

// Collects the program's log lines instead of writing them to standard error.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages logged so far, without their date and time.
    std::vector<std::string> lines() const;
    void clear();
};

}  // namespace wexlo::support
