#pragma once
// One calendar meeting as the calendar watcher reports it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

struct CalendarMeeting {
    using Time = std::chrono::system_clock::time_point;
    std::string id;
    std::string title;
    Time start;
    Time end;
    std::vector<std::string> attendees;
    std::optional<std::string> link;
    bool looksLikeCall = false;
    bool operator==(const CalendarMeeting&) const = default;
};

}  // namespace scribwell
