#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace wexlo::bench {

struct SpawnResult {
    int status = -1;  // exit status, or -1 when it did not start or end normally
    std::string output;
};

// Starts the program as the product starts 7-Zip for a listing, the plain
// way, without the death signal: posix_spawn, standard input from /dev/null,
// standard output and error into one close-on-exec pipe read to its end in
// 64 KiB reads, default signal dispositions and an empty mask in the child,
// then waitpid.
// `argv` includes the program as its first element.
SpawnResult spawnAndRead(const std::string& path, const std::vector<std::string>& argv);

// Starts a program in `dir` with standard input and output on /dev/null and
// standard error into `logFile`. Returns the process id, or -1.
pid_t spawnLogged(const std::string& path, const std::string& dir, const std::string& logFile);

}  // namespace wexlo::bench
