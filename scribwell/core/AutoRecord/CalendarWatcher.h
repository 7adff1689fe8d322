#pragma once
// The system's window onto the user's calendars: which call-like meetings
// have just begun, and which meeting best matches a moment. Reads only the
// calendars the user has not switched off. Every question asks the store,
// which reads the files that changed since it last did; that takes a while
// on a large or hostile calendar, so it is asked off the window thread
// (CalendarReader), from any thread.
#include <atomic>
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

    // The meetings of the used calendars whose time overlaps the stretch
    // from `slack` seconds before to `slack` seconds after `around`, by start.
    std::vector<Meeting> meetings(Time around, double slack);
    // The two questions, answered from meetings read beforehand around the
    // moment (at least 180 s and 480 s on each side).
    static std::vector<Meeting> justStartedAmong(const std::vector<Meeting>& meetings, Time now, double window);
    static std::optional<Meeting> bestMatchAmong(const std::vector<Meeting>& meetings, Time moment);
    // The slack of a best match: 8 minutes on each side.
    static constexpr double matchSlack = 480;

    static Meeting convert(const platform::CalendarEvent& event);
    // The folder named by the configuration key "calendar_folder", or none.
    static std::optional<std::filesystem::path> configuredFolder();
    static const std::vector<std::string>& conferenceMarkers();

private:
    std::shared_ptr<platform::CalendarStore> store_;
    std::atomic<bool> authorized_ = false;
};

}  // namespace scribwell
