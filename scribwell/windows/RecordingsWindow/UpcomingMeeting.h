#pragma once
// The next calendar meetings as the home page lists them: the timed, not
// cancelled events of the coming seven days in the calendars the user reads,
// each with the people invited who are coming, and the names and addresses
// under which the calendars list the user. The query never asks for calendar
// access: without it there are no meetings.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scribwell/core/Companion/MeetingPrep.h"
#include "scribwell/core/Sessions/IsoDate.h"

namespace platform {
class CalendarStore;
}

namespace scribwell {

struct UpcomingMeeting {
    // One participant: a name and an e-mail address, either may be missing.
    using Person = MeetingPrep::Person;

    std::string title;     // empty when the event has none
    SystemTime start;
    SystemTime end;
    std::string calendar;  // the calendar's title
    std::vector<Person> attendees;  // organizer first; no rooms, no one who declined
    std::set<std::string> me;       // the same for every meeting of one query

    bool operator==(const UpcomingMeeting&) const = default;

    static constexpr double week = 604800;  // seconds ahead that are looked at

    // At most `limit` meetings starting from `from`, earliest first; events
    // that start together keep the calendar's order. Only a copy running as
    // the installed application reads the calendars.
    static std::vector<UpcomingMeeting> next(SystemTime from, int limit, bool runsAsApplication);
    static std::vector<UpcomingMeeting> next(SystemTime from, int limit, bool runsAsApplication,
                                             const platform::CalendarStore& store);

    // The address of a "mailto:" link (any letter case), percent-escapes
    // decoded; nothing for another link or a broken escape.
    static std::optional<std::string> address(const std::optional<std::string>& url);
};

}  // namespace scribwell
