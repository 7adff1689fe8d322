#pragma once
// The calendar as the automatic-recording controller sees it.
#include <chrono>
#include <optional>
#include <vector>

#include "scribwell/core/Recording/CalendarMeeting.h"

namespace scribwell {

class MeetingCalendar {
public:
    using Time = std::chrono::system_clock::time_point;
    virtual ~MeetingCalendar() = default;
    // Call-like meetings that began at most `window` seconds before `now`
    // (or begin within 30 s after it), in start order.
    virtual std::vector<CalendarMeeting> justStarted(Time now, double window) = 0;
    // The meeting that best matches a moment, or nothing.
    virtual std::optional<CalendarMeeting> bestMatch(Time moment) = 0;
};

}  // namespace scribwell
