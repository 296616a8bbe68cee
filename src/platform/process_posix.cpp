#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "platform/errno_posix.h"
#include "platform/fs.h"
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

// Landlock, declared as the kernel's interface has it: the same system call
// numbers on every architecture, and the structures as the kernel reads them.
constexpr long kLandlockCreateRuleset = 444;
constexpr long kLandlockAddRule = 445;
constexpr long kLandlockRestrictSelf = 446;
constexpr unsigned kLandlockCreateRulesetVersion = 1u << 0;
constexpr int kLandlockRulePathBeneath = 1;

struct LandlockRulesetAttr {
    uint64_t handledAccessFs;
};

struct __attribute__((packed)) LandlockPathBeneathAttr {
    uint64_t allowedAccess;
    int32_t parentFd;
};

// The file-system rights that change something; reading and executing are
// left out, so they stay free. Each later ABI adds one that the earlier ones
// did not know, and a ruleset may only name what its kernel knows.
uint64_t landlockWriteRights(long abi) {
    constexpr uint64_t kWriteFile = 1ull << 1;
    constexpr uint64_t kRemoveDir = 1ull << 4;
    constexpr uint64_t kRemoveFile = 1ull << 5;
    constexpr uint64_t kMakeAny = 0x7full << 6;  // char, dir, reg, sock, fifo, block, sym
    constexpr uint64_t kRefer = 1ull << 13;      // ABI 2: renames and links between folders
    constexpr uint64_t kTruncate = 1ull << 14;   // ABI 3
    uint64_t rights = kWriteFile | kRemoveDir | kRemoveFile | kMakeAny;
    if (abi >= 2) rights |= kRefer;
    if (abi >= 3) rights |= kTruncate;
    return rights;
}

// The kernel's Landlock ABI, or 0 with the cause in errno where it has none
// or has it disabled.
long landlockAbi() {
    static const std::pair<long, int> abi = [] {
        const long got =
            ::syscall(kLandlockCreateRuleset, nullptr, 0, kLandlockCreateRulesetVersion);
        return got > 0 ? std::pair<long, int>(got, 0) : std::pair<long, int>(0, errno);
    }();
    errno = abi.second;
    return abi.first;
}

// Lets the ruleset's process have `rights` beneath what the descriptor
// names (`name`, for messages).
Status allowBeneath(int ruleset, int fd, uint64_t rights, const std::string& name) {
    const LandlockPathBeneathAttr beneath{rights, fd};
    if (::syscall(kLandlockAddRule, ruleset, kLandlockRulePathBeneath, &beneath, 0u) != 0)
        return errnoError("landlock_add_rule", name);
    return std::nullopt;
}

// The same beneath the path, opened without following a link in its place;
// `flags` O_DIRECTORY for a folder.
Status allowBeneath(int ruleset, const std::string& path, uint64_t rights, int flags) {
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0) return errnoError("open", path);
    Status err = allowBeneath(ruleset, fd, rights, path);
    ::close(fd);
    return err;
}

// A ruleset that lets its process change nothing but what lies beneath the
// writable folder (nothing at all without one): the held folder itself when
// there is one, so that no path is resolved again. A descriptor the child
// takes on; -1 where the kernel has no Landlock, so that the program runs as
// without restrictions. Writing to the null device stays free: a program or
// script may send its noise there.
Result<int> landlockRuleset(const ChildRestrictions& restrictions) {
    const long abi = landlockAbi();
    if (abi == 0) return -1;
    const LandlockRulesetAttr attr{landlockWriteRights(abi)};
    const int ruleset = static_cast<int>(::syscall(kLandlockCreateRuleset, &attr, sizeof attr, 0u));
    if (ruleset < 0) return errnoError("landlock_create_ruleset", restrictions.writableFolder);
    constexpr uint64_t kFileRights = (1ull << 1) | (1ull << 14);  // write, truncate
    Status err = allowBeneath(ruleset, "/dev/null", kFileRights & attr.handledAccessFs, 0);
    if (!err && restrictions.heldFolder) {
        err = allowBeneath(ruleset, static_cast<int>(restrictions.heldFolder->native()),
                           attr.handledAccessFs, restrictions.heldFolder->path());
    } else if (!err && !restrictions.writableFolder.empty()) {
        err = allowBeneath(ruleset, restrictions.writableFolder, attr.handledAccessFs, O_DIRECTORY);
    }
    if (err) {
        ::close(ruleset);
        return *err;
    }
    return ruleset;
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
    int rulesetFd;  // the Landlock rules the child takes on, or -1 for none
    bool limitsFileSize;
    struct rlimit fileSize;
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

    // Last, so that the steps above are not held to them.
    if (start.limitsFileSize && ::setrlimit(RLIMIT_FSIZE, &start.fileSize) != 0) failChild(start);
    if (start.rulesetFd >= 0) {
        // Landlock binds an unprivileged process only once it can gain no
        // privileges by an exec.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) failChild(start);
        if (::syscall(kLandlockRestrictSelf, start.rulesetFd, 0) != 0) failChild(start);
    }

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
    if (WIFSIGNALED(status)) {
        Error err = errorf("程序被信号 %d 终止", {WTERMSIG(status)});
        if (WTERMSIG(status) == SIGXFSZ) err.kind = ErrorKind::TooLarge;
        return err;
    }
    return makeError("程序异常结束");
}

// The soft limit a child gets for the largest file it may write: `bytes`,
// or the hard limit we have when that is lower. False when the hard limit
// is already lower than the soft one would be.
bool fileSizeLimit(uint64_t bytes, struct rlimit& limit) {
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    const rlim_t wanted = bytes >= RLIM_INFINITY ? RLIM_INFINITY - 1 : static_cast<rlim_t>(bytes);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= wanted) return false;
    limit.rlim_cur = wanted;
    return true;
}

// Whether the process waits in the kernel for the other end of a named pipe
// to be opened.
bool waitsOpeningAPipe(pid_t pid) {
    const Result<std::string> wchan = readFileHead("/proc/" + std::to_string(pid) + "/wchan", 64);
    return wchan.ok() && wchan.value == "wait_for_partner";
}

// Reads the child's output (from `fd`, or none when it is -1) until it ends,
// calling `whileWaiting` (if set) about four times a second and, when
// `restricted`, looking as often whether it waits to open a named pipe; such
// a child is killed, and `stuck` set: a pipe put in the place of an archive
// would keep it, and us, waiting for a writer forever.
Status watchChild(pid_t pid, int fd, std::string& out, bool& stuck, bool restricted,
                  const WhileWaiting& whileWaiting) {
    constexpr auto kPeriod = std::chrono::milliseconds(250);
    auto due = std::chrono::steady_clock::now() + kPeriod;
    char buffer[65536];
    for (;;) {
        // Also between reads: a child that writes without pause is no reason
        // to put the work off.
        if (whileWaiting && std::chrono::steady_clock::now() >= due) {
            whileWaiting();
            due = std::chrono::steady_clock::now() + kPeriod;
        }
        struct pollfd ready = {fd, POLLIN, 0};
        const int n = ::poll(&ready, fd >= 0 ? 1 : 0, 250);
        if (n < 0 && errno != EINTR) return errnoError("poll", "pipe");
        if (n > 0) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got == 0) return std::nullopt;
            if (got < 0 && errno != EINTR) return errnoError("read", "pipe");
            if (got > 0) out.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (fd < 0) {
            // Nothing to read: whether it has ended, leaving it to be reaped.
            siginfo_t info = {};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                return std::nullopt;
        }
        if (restricted && !stuck && waitsOpeningAPipe(pid)) {
            ::kill(pid, SIGKILL);
            stuck = true;
        }
    }
}

// Starts the child as `start` says, with the argument vector, and waits for
// it, `restricted` watched for a wait on a named pipe (watchChild); the input
// pipe's read end, if any, is closed here.
Result<std::string> runChild(ChildStart& start, const std::vector<std::string>& args,
                             const std::string& program, bool capture, bool restricted,
                             const WhileWaiting& whileWaiting) {
    int fds[2] = {-1, -1};
    if (capture) {
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            closeFd(start.inFd);
            return errnoError("pipe", program);
        }
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    start.argv = argv.data();
    start.outFd = capture ? fds[1] : -1;
    const pid_t pid = startChild(start);
    const int code = errno;
    closeFd(fds[1]);
    closeFd(start.inFd);
    if (pid < 0) {
        closeFd(fds[0]);
        return errorf("无法启动 %s: %s", {std::string(start.path), std::strerror(code)});
    }
    Result<std::string> result;
    Status readErr;
    bool stuck = false;
    if (restricted || whileWaiting) {
        readErr = watchChild(pid, fds[0], result.value, stuck, restricted, whileWaiting);
    } else if (capture) {
        readErr = readAll(fds[0], result.value);
    }
    closeFd(fds[0]);
    result.err = waitForExit(pid);
    if (stuck) {
        result.err =
            makeError("程序一直在等待打开一个命名管道（要读取的文件已被换成管道），已将其结束",
                      ErrorKind::Stuck);
    }
    if (!result.err) result.err = readErr;
    return result;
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

std::optional<std::string> unconfinedReason() {
    if (landlockAbi() > 0) return std::nullopt;
    // ENOSYS: a kernel built without it; EOPNOTSUPP: built with it, not enabled.
    return errno == EOPNOTSUPP ? "内核未启用 Landlock" : "内核不支持 Landlock";
}

// The file-size limit is set whatever the kernel: it is as old as POSIX.
ChildHolds childHolds() {
    return {landlockAbi() > 0, true};
}

Result<std::string> runProgram(const std::string& program, const std::vector<std::string>& args,
                               bool capture, const std::optional<std::string>& input,
                               const std::optional<ChildRestrictions>& restrictions,
                               const WhileWaiting& whileWaiting) {
    // The system takes each text only up to its first NUL.
    if (Status bad = checkProgramText(program, args, std::string_view("\0", 1))) return *bad;
    Result<std::string> found = findProgram(program);
    if (!found.ok()) return *found.err;
    ChildStart start{found.value.c_str(), nullptr, environ, -1, -1, 0, -1, false, {}, 0};
    if (restrictions) {
        Result<int> ruleset = landlockRuleset(*restrictions);
        if (!ruleset.ok()) return errorf("无法限制 %s 的写入范围: %w", {program, *ruleset.err});
        start.rulesetFd = ruleset.value;
        if (restrictions->maxFileBytes)
            start.limitsFileSize = fileSizeLimit(*restrictions->maxFileBytes, start.fileSize);
    }
    Result<std::string> result;
    if (input) {
        Result<int> piped = inputPipe(*input);
        if (piped.ok()) {
            start.inFd = piped.value;
        } else {
            result = *piped.err;
        }
    }
    if (result.ok())
        result = runChild(start, args, program, capture, restrictions.has_value(), whileWaiting);
    if (start.rulesetFd >= 0) ::close(start.rulesetFd);
    return result;
}

}  // namespace wexlo
