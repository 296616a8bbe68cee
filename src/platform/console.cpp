/*
 * Decides on the closing prompt from the facts passed in, without any system call.
 */
#include "platform/console.h"

namespace wexlo {

bool waitsForEnter(ExitReason reason, const ConsoleFacts& facts) {
    if (reason == ExitReason::Stopped) return false;
    return facts.attached == 1 && facts.inputIsConsole && facts.windowShown;
}

}  // namespace wexlo
