/*
 * Starts a program with fork and execve, collects its two output streams through pipes, and
 * reports how it ended. Reading happens only inside pump, which both waiting for a text and
 * finishing go through, so output gathered while waiting is still in the final result. Finishing
 * reads until both pipes close, then reaps the process and stores the result; the destructor kills
 * and reaps a child that was never finished.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "support/run_wexlo.h"

extern char** environ;

namespace wexlo::support {

namespace {

// Inherited variables that the options also name are dropped first, so that the child does not see
// two entries for one name.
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

}  // namespace

Child::Child(const std::string& program, const RunOptions& options) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2 makes
    // on 1 and 2 do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Built before the fork, so the child does not allocate. envp points into these strings, so
    // env must stay unchanged until execve.
    std::vector<std::string> env = childEnvironment(options);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};

    pid_ = fork();
    if (pid_ == 0) {
        // Parent and child both set the group, so it exists whichever runs first and a group
        // signal sent right after construction finds it.
        setpgid(0, 0);
        // A blocked signal stays blocked across execve, so the mask is cleared to let SIGINT and
        // others reach the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Exit code 126 means the working directory could not be entered, 127 that the program
        // could not be started. _exit skips the test process's exit handlers and buffered output.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execve(prog.c_str(), argv, envp.data());
        _exit(127);
    }
    setpgid(pid_, pid_);
    // The parent must drop its write ends, or reading would never reach end of file.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

Child::~Child() {
    if (!finished_) {
        // The negative number addresses the whole group, including processes the child started
        // that stayed in it.
        kill(-pid_, SIGKILL);
        finish(std::chrono::milliseconds(5000));
    }
}

// Reads whatever the child writes until `done` holds, both pipes are closed,
// or the deadline passes; returns whether `done` held or the pipes closed.
bool Child::pump(std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& done) {
    while (!done() && (outFd_ >= 0 || errFd_ >= 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // poll ignores negative descriptors, so a pipe that is already closed can keep its slot.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        // A timeout or an interrupted call goes round again, where the deadline is checked.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        int* owners[2] = {&outFd_, &errFd_};
        std::string* sinks[2] = {&output_.out, &output_.err};
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, so what is left in the pipe is read before read returns
            // 0 and the pipe is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                *owners[i] = -1;
            }
        }
    }
    return true;
}

bool Child::waitForErr(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pump(deadline, [&] { return output_.err.find(text) != std::string::npos; });
    // Searched again because pump also returns true when the pipes close without the text having
    // appeared.
    return output_.err.find(text) != std::string::npos;
}

void Child::signal(int sig) {
    kill(pid_, sig);
}
void Child::signalGroup(int sig) {
    kill(-pid_, sig);
}

RunOutput Child::finish(std::chrono::milliseconds timeout) {
    // The process is already reaped, so a second call returns the stored result instead of waiting
    // again.
    if (finished_) return output_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is never true, so success here means both pipes closed. A descendant that
    // keeps one open can therefore run into the timeout too.
    if (!pump(deadline, [] { return false; })) {
        output_.timedOut = true;
        kill(-pid_, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    for (int* fd : {&outFd_, &errFd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (WIFEXITED(status)) output_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) output_.termSignal = WTERMSIG(status);
    finished_ = true;
    return output_;
}

RunOutput runChild(const std::string& program, const RunOptions& options) {
    Child child(program, options);
    return child.finish(options.timeout);
}

RunOutput runOnePass(const std::string& program, const RunOptions& options) {
    Child child(program, options);
    // EXPECT rather than ASSERT, so the child is still interrupted and reaped when the line does
    // not come.
    EXPECT_TRUE(child.waitForErr(kStartLine, std::chrono::seconds(60))) << child.errSoFar();
    child.signal(SIGINT);
    return child.finish();
}

}  // namespace wexlo::support
