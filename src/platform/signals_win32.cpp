#include <windows.h>

#include "platform/signals.h"

namespace wexlo {

namespace {

// Manual reset: the first signal sets it, later ones find it set and change
// nothing, which is the queue of one.
HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            SetEvent(stopEvent);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            SetEvent(stopEvent);
            // Returning would let the system end the process at once. Holding
            // this thread keeps it alive until the main flow has stopped and
            // returned from main (status 0), or until the system's grace
            // period runs out and it ends the process itself.
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void subscribeStopSignals() {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForStopSignal() {
    WaitForSingleObject(stopEvent, INFINITE);
}

}  // namespace wexlo
