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

// Where a child's standard input and output go; its standard error is always
// a pipe, for the log.
enum class Streams {
    kPipes,  // input /dev/null, output a pipe
    // Output on a terminal of the child's own, which it has as its controlling
    // terminal in a session of its own, as a console window; input /dev/null.
    kTerminal,
    kTerminalAndInput,  // the same with input from that terminal too
};

struct RunOptions {
    std::string cwd;
    // After the program's name; a program without a "/" is looked for on PATH.
    std::vector<std::string> args;
    // Added to (or replacing in) the test's own environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::chrono::milliseconds timeout{60000};
    Streams streams = Streams::kPipes;
};

struct RunOutput {
    int exitCode = -1;   // -1 when ended by a signal
    int termSignal = 0;  // the signal that ended it, if any
    bool timedOut = false;
    std::string out;  // with a terminal, all it was sent, escape sequences included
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

    // Read output until `seen` holds (standard error contains `text`), the
    // child has ended or the timeout passes; return whether it holds.
    bool waitFor(const std::function<bool()>& seen, std::chrono::milliseconds timeout);
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout);
    // Whether it still runs, after reading what it wrote meanwhile.
    bool running();
    // Keys as a user types them on its terminal: "\r" is Enter, "\x03" Ctrl+C.
    void type(const std::string& keys);
    void signal(int sig);       // the process only
    void signalGroup(int sig);  // its whole process group
    int pid() const { return pid_; }
    const std::string& errSoFar() const { return output_.err; }
    const std::string& outSoFar() const { return output_.out; }
    // Waits for the end; a run still going at the timeout is killed.
    RunOutput finish(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

  private:
    bool pump(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);
    bool readFrom(int stream);
    bool reaped(bool wait);

    int pid_ = -1;
    int outFd_ = -1;  // a pipe, or the terminal's master side
    int errFd_ = -1;
    // Other processes may keep a terminal open after the child: its end is
    // then the child's, not its streams'.
    bool terminal_ = false;
    bool reaped_ = false;
    int status_ = 0;
    bool finished_ = false;
    RunOutput output_;
};

RunOutput runChild(const std::string& program, const RunOptions& options);

// Whether the process has ended: gone, or a zombie that nobody reaped yet.
bool processEnded(int pid);

// The processes whose command line holds both texts, such as a program's
// name and an archive it works on: Wine starts every Windows process on its
// own, outside the process group of the one that started it.
std::vector<int> processesNaming(const std::string& program, const std::string& argument);

// Runs the program until its first pass is over, then interrupts it like
// Ctrl+C (SIGINT) and waits for it to end.
RunOutput runOnePass(const std::string& program, const RunOptions& options);

}  // namespace wexlo::support
