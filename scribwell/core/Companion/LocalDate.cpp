/*
 * Formats a moment in the computer's time zone: one helper breaks it into calendar fields, and
 * both public functions print from those, so they agree on the day.
 */
#include "scribwell/core/Companion/LocalDate.h"

#include <cstdio>
#include <ctime>
#include <cstdlib>

namespace scribwell {

namespace {
std::tm localParts(SystemTime time) {
    // Rounding down keeps a moment before 1970 in its own second instead of the next.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local {};
    ::localtime_r(&t, &local);
    return local;
}
}  // namespace

std::string localIsoDateTime(SystemTime time) {
    std::tm local = localParts(time);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    long offset = local.tm_gmtoff / 60;
    if (offset == 0) {
        std::snprintf(buffer + n, sizeof buffer - size_t(n), "Z");
    } else {
        char sign = offset < 0 ? '-' : '+';
        // The sign is taken first so that the division works on a positive count: -12600 seconds
        // is -210 minutes, printed "-03:30".
        offset = std::labs(offset);
        std::snprintf(buffer + n, sizeof buffer - size_t(n), "%c%02ld:%02ld", sign, offset / 60, offset % 60);
    }
    return buffer;
}

std::string localIsoDate(SystemTime time) {
    std::tm local = localParts(time);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return buffer;
}

}  // namespace scribwell
