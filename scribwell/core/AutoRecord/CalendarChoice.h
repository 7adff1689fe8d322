#pragma once
// Which calendars are read: the user switches calendars off, and only the
// switched-off identifiers are stored ("calendar_excluded"), so a calendar
// added later is read at once.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/calendar/CalendarStore.h"

namespace scribwell {

class CalendarChoice {
public:
    CalendarChoice() = delete;

    struct Item {
        std::string id;
        std::string title;
        std::string account;
        std::optional<std::string> color;
        bool operator==(const Item&) const = default;
    };

    // One item per calendar of the configured folder, for the switches;
    // empty outside the installed application (the caller says whether it
    // runs as one) or without calendar access. Never asks for access.
    static std::vector<Item> items(bool runsAsApplication);
    static std::vector<Item> items(const platform::CalendarStore& store, bool runsAsApplication);
    static std::vector<platform::CalendarInfo> used(const std::vector<platform::CalendarInfo>& calendars,
                                                    const std::set<std::string>& excluded);
    static std::vector<std::string> excluded(const std::set<std::string>& current, const std::string& id, bool on);
    // By account, then by title; stable.
    static std::vector<Item> sorted(std::vector<Item> items);
};

}  // namespace scribwell
