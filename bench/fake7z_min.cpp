// The smallest useful 7-Zip stand-in for timing spawns: "l" prints one line of
// a flat bare listing, every other command prints nothing; the exit status is 0.
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "l") == 0) {
        static const char line[] =
            "2024-05-01 12:00:00 ....A         1024          512  readme.txt\n";
        if (::write(STDOUT_FILENO, line, sizeof line - 1) < 0) return 1;
    }
    return 0;
}
