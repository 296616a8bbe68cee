#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "platform/errno_posix.h"
#include "platform/path.h"
#include "platform/process.h"

extern char** environ;

namespace wexlo {

namespace {

// Checked with the effective IDs, the ones the start of the program uses.
bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// What the child needs between its start and the exec of the program. The
// child shares our memory until then: it reads this and writes `error`.
struct ChildStart {
    const char* path;
    char* const* argv;
    char* const* envp;
    int outFd;  // the pipe's write end, or -1 for the null device
    int inFd;   // the input pipe's read end, or -1 for the null device
    pid_t parent;
    int error;  // errno of the step that failed; 0 while all went well
};

// The functions that run in the child are not instrumented by the
// sanitizers: their bookkeeping is shared with us while the child runs.
#define WEXLO_IN_CHILD __attribute__((no_sanitize("address", "undefined")))

[[noreturn]] WEXLO_IN_CHILD void failChild(ChildStart& start) {
    start.error = errno;
    ::_exit(127);
}

// `fd` as descriptor `target`, kept open across the exec.
WEXLO_IN_CHILD bool placeAt(int fd, int target) {
    if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// Runs in the child on its own stack, in our memory, until the exec: only
// system calls here, no allocation, no lock. Every signal is blocked on entry
// (see startChild), so none of our handlers can run in it.
WEXLO_IN_CHILD int childMain(void* data) {
    ChildStart& start = *static_cast<ChildStart*>(data);
    // Whatever we catch or ignore, the child starts with default dispositions
    // and an empty mask, so a terminal's Ctrl+C reaches it.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        // SIGKILL and SIGSTOP cannot be changed, nor the C library's own signals.
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &byDefault, nullptr);
    }
    // A Wexlo that dies, killed or crashed, takes 7-Zip with it: an orphaned
    // 7-Zip would go on writing while the next start settles the crash record.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(start);
    // We may have died before the line above took effect.
    if (::getppid() != start.parent) ::_exit(127);

    // The pipe out of the way of the standard descriptors first.
    int out = start.outFd;
    if (out >= 0 && out <= STDERR_FILENO) {
        out = ::fcntl(out, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (out < 0) failChild(start);
    }
    const int in = start.inFd >= 0 ? start.inFd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || !placeAt(in, STDIN_FILENO)) failChild(start);
    if (out < 0) out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out < 0 || !placeAt(out, STDOUT_FILENO) || !placeAt(out, STDERR_FILENO)) failChild(start);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.path, start.argv, start.envp);
    failChild(start);
    return 127;
}

// The children's stack, with an inaccessible page below it: mapped on the
// first start and kept, since unmapping memory another CPU has run on costs
// more than the rest of a start. Only one child uses it at a time.
std::mutex childStackMutex;
char* childStackBase = nullptr;

// The stack's top, where a stack that grows down starts; null with errno set
// when it cannot be mapped. Called with childStackMutex held.
void* childStackTop() {
    constexpr size_t kSize = 256 * 1024;
    constexpr size_t kGuard = 4096;
    if (childStackBase == nullptr) {
        void* base = ::mmap(nullptr, kSize + kGuard, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        if (::mprotect(base, kGuard, PROT_NONE) != 0) {
            const int code = errno;
            ::munmap(base, kSize + kGuard);
            errno = code;
            return nullptr;
        }
        childStackBase = static_cast<char*>(base);
    }
    return childStackBase + kGuard + kSize;
}

// Starts the child as posix_spawn does (it shares our memory and we wait
// until it has run the program or failed), but with the death signal set
// in it, which posix_spawn has no attribute for. Returns its pid, or -1 with
// errno set.
//
// The death signal comes when the *thread* that started the child ends, not
// the process: only the main flow, which lives as long as the process, starts
// programs (every pass runs in it, see scheduler.cpp).
pid_t startChild(ChildStart& start) {
    const std::lock_guard lock(childStackMutex);
    void* const stack = childStackTop();
    if (stack == nullptr) return -1;
    // No handler of ours may run in the child while it shares our memory.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    start.parent = ::getpid();
    start.error = 0;
    const pid_t pid = ::clone(childMain, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        errno = cloneError;
        return -1;
    }
    if (start.error != 0) {
        // It ended without running the program: reap it.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = start.error;
        return -1;
    }
    return pid;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Status readAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return std::nullopt;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError("read", "pipe");
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

// A pipe whose read end holds `input`, written whole and closed before the
// child starts: the child can never make us wait on it, nor end before we
// have written. Refused when the pipe cannot hold it at once.
Result<int> inputPipe(const std::string& input) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe", "input");
    if (input.size() > 65536) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(input.size()));
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(fds[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    closeFd(fds[1]);
    if (written < input.size()) {
        closeFd(fds[0]);
        return makeError("标准输入的内容超出管道的容量，无法交给程序，未执行", ErrorKind::Refused);
    }
    return fds[0];
}

Status waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errnoError("wait", std::to_string(pid));
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return std::nullopt;
        return errorf("程序退出，状态码 %d", {WEXITSTATUS(status)});
    }
    if (WIFSIGNALED(status)) return errorf("程序被信号 %d 终止", {WTERMSIG(status)});
    return makeError("程序异常结束");
}

}  // namespace

// Child output on POSIX is UTF-8 or a single-byte code page.
const LeadBytes& childOutputLeadBytes() {
    static const LeadBytes none{};
    return none;
}

std::string childOutputText(std::string_view output) {
    return std::string(output);
}

std::optional<std::string> childOutputToUtf8(std::string_view output) {
    return std::string(output);
}

std::optional<std::string> childInputText(std::string_view text) {
    return std::string(text);
}

std::string_view childInputStops() {
    return {};
}

Result<std::string> findProgram(const std::string& program) {
    if (program.find_first_of("\\/:") != std::string::npos) return program;
    const char* pathEnv = std::getenv("PATH");
    const std::string_view path = pathEnv ? pathEnv : "";
    // An unset or empty PATH names no directory at all, not the working one.
    for (size_t start = 0; !path.empty() && start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string dir(path.substr(start, end - start));
        start = end + 1;
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (!isExecutableFile(candidate)) continue;
        // A relative entry would let the working directory decide what runs.
        if (dir.empty()) {
            return errorf("%q 在 PATH 的空目录项（即当前目录）中找到，拒绝执行", {program});
        }
        if (!isAbsolutePath(dir)) {
            return errorf("%q 在 PATH 的相对目录 %q 中找到，拒绝执行", {program, dir});
        }
        return cleanPath(candidate);
    }
    return errorf("在 PATH 中找不到可执行文件 %q", {program});
}

Result<std::string> runProgram(const std::string& program, const std::vector<std::string>& args,
                               bool capture, const std::optional<std::string>& input) {
    // The system takes each text only up to its first NUL.
    if (Status bad = checkProgramText(program, args, std::string_view("\0", 1))) return *bad;
    Result<std::string> found = findProgram(program);
    if (!found.ok()) return *found.err;
    int inFd = -1;
    if (input) {
        Result<int> piped = inputPipe(*input);
        if (!piped.ok()) return *piped.err;
        inFd = piped.value;
    }
    int fds[2] = {-1, -1};
    if (capture) {
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            closeFd(inFd);
            return errnoError("pipe", program);
        }
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    ChildStart start{found.value.c_str(), argv.data(), environ, capture ? fds[1] : -1, inFd, 0, 0};
    const pid_t pid = startChild(start);
    const int code = errno;
    closeFd(fds[1]);
    closeFd(inFd);
    if (pid < 0) {
        closeFd(fds[0]);
        return errorf("无法启动 %s: %s", {found.value, std::strerror(code)});
    }
    Result<std::string> result;
    Status readErr;
    if (capture) readErr = readAll(fds[0], result.value);
    closeFd(fds[0]);
    result.err = waitForExit(pid);
    if (!result.err) result.err = readErr;
    return result;
}

}  // namespace wexlo
