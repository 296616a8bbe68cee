/*
 * Runs a program as a child process, gathers its standard output and standard error, and reports
 * how it ended. The Child constructor prepares the streams, environment and arguments, then forks.
 * Both of the child's streams are read in pump's single poll loop, so that it cannot block on one
 * full stream while the test waits on the other. The wait status is fetched once, by reaped, and
 * finish turns it into the result that later calls return again. Two further functions look up
 * processes through /proc, which also works for those that are not the test's own children.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "support/run_wexlo.h"

extern char** environ;

namespace wexlo::support {

namespace {

// A name in options.env drops the inherited entry, so with {"PATH", "/x"} the inherited PATH is
// left out and only PATH=/x is passed on.
std::vector<std::string> childEnvironment(const RunOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : options.env)
            replaced |= key == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [key, value] : options.env)
        env.push_back(key + "=" + value);
    return env;
}

// The null-terminated array that exec takes. It points into the strings themselves, so they must
// stay alive and unchanged until exec has run.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// The master side of a new terminal, and the name of its other side.
int openTerminal(std::string& name) {
    // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("no terminal");
    }
    name = ::ptsname(master);
    return master;
}

}  // namespace

Child::Child(const std::string& program, const RunOptions& options)
    : terminal_(options.streams != Streams::kPipes) {
    int out[2] = {-1, -1};
    int err[2];
    std::string terminal;
    if (terminal_) {
        out[0] = openTerminal(terminal);
    } else if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env = childEnvironment(options);
    std::vector<char*> envp = pointers(env);
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv = pointers(args);
    const bool inputIsTerminal = options.streams == Streams::kTerminalAndInput;

    pid_ = fork();
    if (pid_ == 0) {
        // TIOCSCTTY needs a session leader without a terminal, so setsid comes first. It also
        // makes a process group with the child's pid as its number, which signalGroup and the
        // kills rely on.
        if (terminal_) {
            ::setsid();
            out[1] = ::open(terminal.c_str(), O_RDWR);
            ::ioctl(out[1], TIOCSCTTY, 0);
        } else {
            setpgid(0, 0);
        }
        // The signal mask survives fork and exec: a SIGINT blocked in the test would stay blocked
        // in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The copies made by dup2 stay open across exec, while the pipe ends they come from are
        // closed by O_CLOEXEC.
        dup2(inputIsTerminal ? out[1] : open("/dev/null", O_RDONLY), 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // _exit skips the exit handlers and buffered output inherited from the test. As in a
        // shell, 126 and 127 tell a failed start from the program's own codes.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (!terminal_) {
        // Set on both sides of the fork, because either process may run first and the group must
        // exist before the test signals it.
        setpgid(pid_, pid_);
        close(out[1]);
    }
    // While the parent held a write end, reading would never come to an end of file.
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

Child::~Child() {
    if (!finished_) {
        kill(-pid_, SIGKILL);
        finish(std::chrono::milliseconds(5000));
    }
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) close(fd);
    }
}

// The system hands out the status of an ended child only once, so it is kept. Without `wait`, a
// child still running gives 0 and the answer is false.
bool Child::reaped(bool wait) {
    if (!reaped_) {
        int status = 0;
        pid_t got = 0;
        while ((got = waitpid(pid_, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got == pid_) {
            reaped_ = true;
            status_ = status;
        }
    }
    return reaped_;
}

// Takes what the stream has; false once it is closed (every writer gone).
bool Child::readFrom(int stream) {
    // A reference, so that closing the stream also sets the member to -1, which pump takes as
    // closed.
    int& fd = stream == 0 ? outFd_ : errFd_;
    std::string& sink = stream == 0 ? output_.out : output_.err;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && errno == EINTR) return true;
    close(fd);  // a terminal whose other side is closed reads as an error
    fd = -1;
    return false;
}

// Reads whatever the child writes until `done` holds, both streams are
// closed (with a terminal: the child has ended), or the deadline passes;
// returns whether `done` held or the end came.
bool Child::pump(std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& done) {
    while (!done() && (outFd_ >= 0 || errFd_ >= 0)) {
        // Asked before poll: what the child wrote before its end is then already there, and an
        // empty poll proves that nothing is left.
        const bool ended = terminal_ && reaped(false);
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now())
                                   .count();
        // With a terminal, a look every 50 ms whether the child has ended;
        // once it has, only what is already there is read.
        const long long wait = ended ? 0 : std::max(0LL, terminal_ ? std::min(50LL, left) : left);
        // poll passes over a negative descriptor, so a closed stream needs no case of its own.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(wait)) <= 0) {
            if (ended) return true;
            if (left <= 0) return false;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error counts too: readFrom then closes the stream, where ignoring it
            // would make the loop spin.
            if (fds[i].fd >= 0 && fds[i].revents != 0) readFrom(i);
        }
    }
    return true;
}

bool Child::waitFor(const std::function<bool()>& seen, std::chrono::milliseconds timeout) {
    // pump also returns true when the streams end, so `seen` itself is asked again.
    pump(std::chrono::steady_clock::now() + timeout, seen);
    return seen();
}

bool Child::waitForErr(const std::string& text, std::chrono::milliseconds timeout) {
    return waitFor([&] { return output_.err.find(text) != std::string::npos; }, timeout);
}

bool Child::running() {
    // With a deadline of now, pump still reads everything that is waiting before it gives up.
    pump(std::chrono::steady_clock::now(), [] { return false; });
    return !reaped(false);
}

void Child::type(const std::string& keys) {
    EXPECT_TRUE(terminal_) << "no terminal to type on";
    EXPECT_EQ(write(outFd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void Child::signal(int sig) {
    kill(pid_, sig);
}
void Child::signalGroup(int sig) {
    kill(-pid_, sig);
}

RunOutput Child::finish(std::chrono::milliseconds timeout) {
    if (finished_) return output_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Output is read before the child is reaped, since a child blocked on a full pipe would never
    // end.
    if (!pump(deadline, [] { return false; })) {
        output_.timedOut = true;
        kill(-pid_, SIGKILL);
    }
    reaped(true);
    for (int* fd : {&outFd_, &errFd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    // The field that does not apply keeps its default: a child ended by SIGKILL has exitCode -1
    // and termSignal 9.
    if (WIFEXITED(status_)) output_.exitCode = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) output_.termSignal = WTERMSIG(status_);
    finished_ = true;
    return output_;
}

bool processEnded(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    // The name in parentheses may itself contain ")", so the last one counts: "12 (a) b) Z 1" is a
    // zombie.
    const size_t name = stat.rfind(')');
    return name != std::string::npos && stat.compare(name, 3, ") Z") == 0;
}

std::vector<int> processesNaming(const std::string& program, const std::string& argument) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline(std::istreambuf_iterator<char>(in), {});
        // Arguments are separated by null bytes here, so each text must lie within one argument. A
        // process that is gone or a zombie reads as empty and is not found.
        if (cmdline.find(program) != std::string::npos &&
            cmdline.find(argument) != std::string::npos) {
            found.push_back(std::stoi(pid));
        }
    }
    return found;
}

RunOutput runChild(const std::string& program, const RunOptions& options) {
    Child child(program, options);
    return child.finish(options.timeout);
}

RunOutput runOnePass(const std::string& program, const RunOptions& options) {
    Child child(program, options);
    // Not fatal, so that the child is still interrupted and its output returned when the line
    // never comes.
    EXPECT_TRUE(child.waitForErr(kStartLine, std::chrono::seconds(60))) << child.errSoFar();
    child.signal(SIGINT);
    return child.finish();
}

}  // namespace wexlo::support
