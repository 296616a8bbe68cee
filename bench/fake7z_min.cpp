// The smallest useful 7-Zip stand-in for timing spawns: "l" prints one line of
// a flat bare listing, every other command prints nothing; the exit status is 0.
// An archive whose name starts with "inner-" is listed as holding a folder of
// its own name (without the extension) with one file in it.
// With WEXLO_BENCH_STARTS_FD set, each run appends its command's first letter
// to that inherited descriptor, so a benchmark can count the starts.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (const char* starts = std::getenv("WEXLO_BENCH_STARTS_FD")) {
        const char mark = argc > 1 ? argv[1][0] : '?';
        if (::write(std::atoi(starts), &mark, 1) != 1) return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "l") == 0) {
        const std::string archive = argv[argc - 1];
        std::string name = archive.substr(archive.rfind('/') + 1);
        std::string listing;
        if (name.rfind("inner-", 0) == 0) {
            name.resize(name.rfind('.'));
            listing = "2024-05-01 12:00:00 D....            0            0  " + name + "\n" +
                      "2024-05-01 12:00:00 ....A         1024          512  " + name +
                      "/readme.txt\n";
        } else {
            listing = "2024-05-01 12:00:00 ....A         1024          512  readme.txt\n";
        }
        if (::write(STDOUT_FILENO, listing.data(), listing.size()) < 0) return 1;
    }
    return 0;
}
