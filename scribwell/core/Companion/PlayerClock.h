#pragma once
// The clock the recording player shows: whole seconds truncated toward zero,
// negative times as zero; "%02d:%02d" below an hour, "%d:%02d:%02d" from an
// hour on (00:05, 59:59, 1:02:03).
#include <cstdint>
#include <string>

namespace scribwell {

std::string playerClock(double seconds);
// The clock of a time in milliseconds (divided by 1000 first).
std::string playerClockOfMilliseconds(int64_t milliseconds);

}  // namespace scribwell
