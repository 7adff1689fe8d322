#pragma once
// What a recording knows about its meeting: the calendar event of the moment
// and the call application holding the microphone. Fixed when the recording
// starts; it names the session folder and fills the manifest and the record.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/MadeName.h"
#include "scribwell/core/Recording/CalendarMeeting.h"

namespace scribwell {

struct MeetingContext {
    using Time = std::chrono::system_clock::time_point;

    std::optional<std::string> title;
    std::optional<std::string> app;
    std::vector<std::string> appFamilies;
    std::vector<std::string> attendees;
    std::optional<std::string> link;
    std::optional<Time> scheduledStart;
    std::optional<Time> scheduledEnd;
    // The calendar's identifier of the meeting (not recorded).
    std::optional<std::string> meetingId;
    // The calendar is being read afresh for this recording: its folder is
    // named once the answer is learnt (RecordingSession::learnMeeting), or
    // with what is known here once the answer is overdue.
    bool awaitsCalendar = false;

    MeetingContext() = default;
    MeetingContext(const std::optional<CalendarMeeting>& meeting, const std::optional<std::string>& app,
                   std::vector<std::string> appFamilies);

    // The part of the folder name after the date and time, or nothing.
    std::optional<std::string> folderSuffix() const;
    // "app" and "calendar" for the manifest and the record (only those present).
    nlohmann::json metaFields() const;

    // One folder-name component: separators to blanks, white space folded,
    // cut to `limit` user-perceived characters and `maxBytes` bytes
    // (platform::MadeName). Public for tests.
    static std::optional<std::string> sanitize(const std::optional<std::string>& text, size_t limit,
                                               size_t maxBytes = platform::MadeName::room);

    bool operator==(const MeetingContext&) const = default;
};

}  // namespace scribwell
