// The smallest useful 7-Zip stand-in for timing spawns: "l" prints one line of
// a flat bare listing, every other command prints nothing; the exit status is 0.
// With WEXLO_BENCH_STARTS set, each run appends its command's first letter to
// that file, so a benchmark can count the starts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (const char* starts = std::getenv("WEXLO_BENCH_STARTS")) {
        const int fd = ::open(starts, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        const char mark = argc > 1 ? argv[1][0] : '?';
        if (fd < 0 || ::write(fd, &mark, 1) != 1) return 1;
        ::close(fd);
    }
    if (argc > 1 && std::strcmp(argv[1], "l") == 0) {
        static const char line[] =
            "2024-05-01 12:00:00 ....A         1024          512  readme.txt\n";
        if (::write(STDOUT_FILENO, line, sizeof line - 1) < 0) return 1;
    }
    return 0;
}
