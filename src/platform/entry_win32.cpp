// Windows enters through wmain (linked with -municode); arguments are not read.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace wexlo {
int run();
}

int wmain(int, wchar_t**) {
    // Everything we print goes through the console layer; should anything use
    // the C runtime's streams, they must not turn "\n" into "\r\n" either.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return wexlo::run();
}
