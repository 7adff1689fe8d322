#pragma once
// The system's window onto the user's calendars: which call-like meetings
// have just begun, and which meeting best matches a moment. Reads only the
// calendars the user has not switched off. Every question asks the store,
// which reads the files that changed since it last did; that takes a while
// on a large or hostile calendar, so it is asked off the window thread
// (CalendarReader), from any thread.
//
// Made without a store of its own, it reads the folder the configuration
// names at the moment of each question: a folder chosen, changed or
// emptied while the program runs is what the next question reads. Access
// to a calendar is then having a folder that can be read, as it is when
// access is asked for; nobody else is asked.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/calendar/CalendarStore.h"
#include "scribwell/core/AutoRecord/MeetingCalendar.h"

namespace scribwell {

class CalendarWatcher : public MeetingCalendar {
public:
    using Meeting = CalendarMeeting;

    // The configured calendar folder by default ("calendar_folder"),
    // followed while the program runs; none means no calendar access.
    explicit CalendarWatcher(std::shared_ptr<platform::CalendarStore> store = nullptr);

    // Settles `authorized`; the owner calls it when the automatic features start.
    void requestAccess();
    bool authorized() const { return authorized_; }
    // The folder the next question reads; none without one.
    std::optional<std::filesystem::path> folder() const;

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
    static std::optional<std::filesystem::path> configuredFolder(const std::optional<nlohmann::json>& config);
    static const std::vector<std::string>& conferenceMarkers();

private:
    // The store of the folder read now, following the configuration when
    // the watcher does (access then follows the folder).
    std::shared_ptr<platform::CalendarStore> currentStore(const std::optional<nlohmann::json>& config);

    const bool followsConfiguration_;
    mutable std::mutex storeMutex_;
    std::shared_ptr<platform::CalendarStore> store_;
    std::atomic<bool> authorized_ = false;
};

}  // namespace scribwell
