#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/log_lines.h"

namespace wexlo::support {

// The start of the line logged once the first pass is over and the timer runs.
inline const char* kStartLine = "定时任务已启动";

struct RunOptions {
    std::string cwd;
    // Added to (or replacing in) the test's own environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::chrono::milliseconds timeout{60000};
};

struct RunOutput {
    int exitCode = -1;   // -1 when ended by a signal
    int termSignal = 0;  // the signal that ended it, if any
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A child process with its standard output and standard error captured
// separately, in a process group of its own (so a test can signal the group
// like a terminal's Ctrl+C).
class Child {
  public:
    Child(const std::string& program, const RunOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads output until standard error contains `text` or the timeout passes.
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout);
    void signal(int sig);       // the process only
    void signalGroup(int sig);  // its whole process group
    int pid() const { return pid_; }
    const std::string& errSoFar() const { return output_.err; }
    RunOutput finish(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

  private:
    bool pump(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool finished_ = false;
    RunOutput output_;
};

RunOutput runChild(const std::string& program, const RunOptions& options);

// Runs the program until its first pass is over, then interrupts it like
// Ctrl+C (SIGINT) and waits for it to end.
RunOutput runOnePass(const std::string& program, const RunOptions& options);

}  // namespace wexlo::support
