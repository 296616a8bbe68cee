// Windows enters through wmain (linked with -municode); arguments are not read.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/console.h"

namespace wexlo {
int run();
}

int wmain(int, wchar_t**) {
    // Unattended: a drive without a disk or a crash must fail the call or end
    // the process, never wait for a click on a system dialog. 7-Zip inherits
    // the mode.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // Everything we print goes through the console layer; should anything use
    // the C runtime's streams, they must not turn "\n" into "\r\n" either.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    wexlo::quickEditOff();
    const int status = wexlo::run();
    wexlo::restoreConsoleMode();
    return status;
}
