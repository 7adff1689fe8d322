#pragma once
// One coming calendar meeting as the home page lists it.
#include <set>
#include <string>
#include <vector>

#include "scribwell/Companion/MeetingPrep.h"

namespace scribwell {

struct UpcomingMeeting {
    std::string title;
    SystemTime start;
    SystemTime end;
    std::string calendar;                      // the calendar's name
    std::vector<MeetingPrep::Person> attendees;
    std::set<std::string> me;                  // the user's own names and addresses, raw
    bool operator==(const UpcomingMeeting&) const = default;
};

}  // namespace scribwell
