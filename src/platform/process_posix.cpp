#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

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

// Spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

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
                               bool capture) {
    // The system takes each text only up to its first NUL.
    if (Status bad = checkProgramText(program, args, std::string_view("\0", 1))) return *bad;
    Result<std::string> found = findProgram(program);
    if (!found.ok()) return *found.err;
    int fds[2] = {-1, -1};
    if (capture) {
        if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe", program);
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    }
    // Whatever we block or ignore (the stop signals while the scheduler runs),
    // the child starts with default dispositions and an empty mask, so a
    // terminal's Ctrl+C reaches it.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int code =
        ::posix_spawn(&pid, found.value.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    closeFd(fds[1]);
    if (code != 0) {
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
