#pragma once
// The system's window onto the user's calendars: which call-like meetings
// have just begun, and which meeting best matches a moment. Reads only the
// calendars the user has not switched off.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar/CalendarStore.h"
#include "scribwell/core/AutoRecord/MeetingCalendar.h"

namespace scribwell {

class CalendarWatcher : public MeetingCalendar {
public:
    using Meeting = CalendarMeeting;

    // The configured calendar folder by default ("calendar_folder"); none
    // means no calendar access.
    explicit CalendarWatcher(std::shared_ptr<platform::CalendarStore> store = nullptr);

    // Settles `authorized`; the owner calls it when the automatic features start.
    void requestAccess();
    bool authorized() const { return authorized_; }

    std::vector<Meeting> justStarted(Time now, double window) override;
    std::optional<Meeting> bestMatch(Time moment) override;

    static Meeting convert(const platform::CalendarEvent& event);
    // The folder named by the configuration key "calendar_folder", or none.
    static std::optional<std::filesystem::path> configuredFolder();
    static const std::vector<std::string>& conferenceMarkers();

private:
    std::vector<Meeting> meetings(Time around, double slack);

    std::shared_ptr<platform::CalendarStore> store_;
    bool authorized_ = false;
};

}  // namespace scribwell
