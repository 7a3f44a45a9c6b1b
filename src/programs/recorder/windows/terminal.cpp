#include "terminal.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace voka {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long days_from_civil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

long long seconds_of(const SYSTEMTIME& time) {
    return days_from_civil(time.wYear, time.wMonth, time.wDay) * 86400 + time.wHour * 3600 + time.wMinute * 60 +
           time.wSecond;
}

}  // namespace

// A console, not the NUL device, which the C runtime also takes for a character device.
bool is_terminal(int fd) {
    DWORD mode = 0;
    return ::_isatty(fd) != 0 && GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &mode) != 0;
}

void use_bytes_as_written() {
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
}

// The C runtime's strftime names the zone for %z: the offset is the local time's distance from
// the same instant's universal time.
std::string wall_clock_now() {
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    GetSystemTime(&universal);
    if (SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0) local = universal;
    const long long offset_minutes = (seconds_of(local) - seconds_of(universal)) / 60;
    const long long magnitude = std::llabs(offset_minutes);
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02lld%02lld", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, offset_minutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return text;
}

}  // namespace voka
