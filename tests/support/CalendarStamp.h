#pragma once
// A moment as a calendar file writes it, in UTC ("20261214T120000Z").
#include <chrono>
#include <ctime>
#include <string>

namespace testsupport {

inline std::string calendarStamp(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace testsupport
