// Windows enters through wmain (linked with -municode); arguments are not read.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace wexlo {
int run();
}

namespace {

// A click into the window starts a QuickEdit selection, and while it lasts
// every write to the console blocks, and with it the whole program. Off while
// Wexlo runs; the user's mode comes back when run() returns.
class QuickEditOff {
  public:
    QuickEditOff() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
        if (!GetConsoleMode(input_, &saved_)) return;  // not a console
        if (!(saved_ & ENABLE_QUICK_EDIT_MODE)) return;
        const DWORD mode = (saved_ | ENABLE_EXTENDED_FLAGS) & ~ENABLE_QUICK_EDIT_MODE;
        changed_ = SetConsoleMode(input_, mode) != 0;
    }
    ~QuickEditOff() {
        // With the extended flag, QuickEdit and insert mode are taken from the value.
        if (changed_) SetConsoleMode(input_, saved_ | ENABLE_EXTENDED_FLAGS);
    }
    QuickEditOff(const QuickEditOff&) = delete;
    QuickEditOff& operator=(const QuickEditOff&) = delete;

  private:
    HANDLE input_;
    DWORD saved_ = 0;
    bool changed_ = false;
};

}  // namespace

int wmain(int, wchar_t**) {
    // Unattended: a drive without a disk or a crash must fail the call or end
    // the process, never wait for a click on a system dialog. 7-Zip inherits
    // the mode.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // Everything we print goes through the console layer; should anything use
    // the C runtime's streams, they must not turn "\n" into "\r\n" either.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const QuickEditOff quickEdit;
    return wexlo::run();
}
