// Debian's 7-Zip without the libraries preloaded into wexlo (a test's
// faketime): a 7-Zip held to its output folder cannot open the semaphore
// that faketime shares with the process that started it, and so fails at
// its start. Linked statically, so nothing is preloaded into this one.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int, char** argv) {
    ::unsetenv("LD_PRELOAD");
    char program[] = "/usr/bin/7z";
    argv[0] = program;
    ::execv(program, argv);
    std::perror(program);
    return 127;
}
