/*
 * Turns a time into the player's clock text; the millisecond form divides and goes through the
 * same code as seconds.
 */
#include "scribwell/core/Companion/PlayerClock.h"

#include <cmath>
#include <cstdio>

namespace scribwell {

std::string playerClock(double seconds) {
    double whole = std::isfinite(seconds) ? std::trunc(seconds) : 0;
    // The cap comes before the cast because converting a double beyond long long's range is
    // undefined.
    long long s = whole > 0 ? (whole < 9e15 ? static_cast<long long>(whole) : 9000000000000000LL) : 0;
    char buffer[48];
    if (s < 3600)
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return buffer;
}

std::string playerClockOfMilliseconds(int64_t milliseconds) { return playerClock(double(milliseconds) / 1000.0); }

}  // namespace scribwell
