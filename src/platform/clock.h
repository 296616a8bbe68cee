/*
 * Passes the local wall-clock time around without any platform header.
 */
#pragma once

namespace wexlo {

struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalTime localNow();

}  // namespace wexlo
