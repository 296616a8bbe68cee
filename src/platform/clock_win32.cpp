/*
 * Reads the Windows local time, dropping its weekday and milliseconds.
 */
#include <windows.h>

#include "platform/clock.h"

namespace wexlo {

LocalTime localNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace wexlo
