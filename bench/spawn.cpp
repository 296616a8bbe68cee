/*
 * Starts child programs through posix_spawn with a clean signal state and redirected standard
 * streams. One path collects the child's output through a pipe and then reaps it; the other
 * returns the process id at once, which leaves the waiting to the caller. Both build the same
 * SpawnSetup and argument array before spawning.
 */
#include "spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

extern char** environ;

namespace wexlo::bench {

namespace {

// Spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        // The mask and the default dispositions set above take effect only with these flags.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// The pointers borrow from `args`, which must stay alive and unchanged until the spawn call
// returns. The closing null ends the array as exec requires.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int waitStatus(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait, so EINTR retries. A child killed by a signal yields -1,
    // like a failed wait.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SpawnResult spawnAndRead(const std::string& path, const std::vector<std::string>& args) {
    SpawnResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies on 1 and 2 lose the close-on-exec flag, while the pipe's own descriptors close at
    // exec. The parent closes its write end as well, since otherwise the read loop would never see
    // end of file.
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 2);
    std::vector<char*> argv = argvOf(args);
    pid_t pid = 0;
    const int code =
        ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    ::close(fds[1]);
    if (code != 0) {
        ::close(fds[0]);
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    result.status = waitStatus(pid);
    return result;
}

pid_t spawnLogged(const std::string& path, const std::string& dir, const std::string& logFile) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so a relative `logFile` is opened from the caller's
    // directory, before the change to `dir`.
    posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());
    std::vector<char*> argv = argvOf({path});
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

}  // namespace wexlo::bench
