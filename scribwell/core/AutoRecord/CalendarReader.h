#pragma once
// The calendar as the window thread asks it. Reading the files takes a while
// on a large or hostile calendar, so it happens on a worker of the reader's
// own, one read at a time: the window thread is answered at once from the
// meetings read last around a moment, or told later on the main queue.
// Lives on the main thread; its end asks the read in progress to stop and
// waits for it.
//
// What it holds follows the calendar: a change in the calendar folder (a
// file added, changed or removed, in it or in an account's folder within,
// or in the file a calendar's link points to) is read at once, and so is a
// change of the settings that names another folder or switches calendars
// off, after which nothing read before answers.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/AutoRecord/MeetingCalendar.h"

namespace platform {
class SerialExecutor;
}

namespace scribwell {

class CalendarWatcher;

class CalendarReader : public MeetingCalendar {
public:
    using Meeting = CalendarMeeting;
    using Clock = std::chrono::steady_clock;

    // How far on each side of a moment one read reaches.
    static constexpr double reach = 900;
    // A read older than this is read again when the calendar is asked.
    static constexpr std::chrono::seconds freshFor{20};
    // Past this, what was read answers no question.
    static constexpr std::chrono::seconds usableFor{150};

    explicit CalendarReader(std::shared_ptr<CalendarWatcher> watcher);
    ~CalendarReader() override;
    CalendarReader(const CalendarReader&) = delete;
    CalendarReader& operator=(const CalendarReader&) = delete;

    // Settles calendar access, then reads around the present.
    void requestAccess();
    // Reads around `now` again when what is held is older than `age` or
    // lies too far from it.
    void keepFresh(Time now, std::chrono::seconds age = freshFor);
    // The meeting that best matches `moment`, read afresh; `answer` is told
    // on the main thread (not at all once the reader has gone).
    void readBestMatch(Time moment, std::function<void(std::optional<Meeting>)> answer);
    // The meeting of a recording started at `moment`, read afresh from the
    // folder the settings name now: with `known` (the identifier and start
    // of the meeting it started for), that meeting as it stands now, or
    // none when it is gone; else the best match. Told as `readBestMatch` tells.
    struct Occurrence {
        std::string id;
        Time start;
    };
    void readMeetingOf(Time moment, std::optional<Occurrence> known, std::function<void(std::optional<Meeting>)> answer);

    // From the meetings read last, at once: nothing until a read around the
    // moment has come back, or once it is no longer usable, or once the
    // settings name other calendars. Each question keeps what is held fresh.
    std::vector<Meeting> justStarted(Time now, double window) override;
    std::optional<Meeting> bestMatch(Time moment) override;

    // Follows the settings of the moment; the owner calls it after every
    // change of the configuration. A calendar folder chosen, changed or
    // emptied, or calendars switched on or off, are read at once.
    void followSettings();

    // The settings name a calendar folder now: only then is there a
    // meeting to wait for before a recording's folder is named.
    bool namesAFolder() const;
    // A read has come back since the reader was made.
    bool holdsARead() const { return held_.has_value(); }
    // The meetings the last read found, without asking for another; none
    // before a read has come back.
    const std::vector<Meeting>* heldMeetings() const { return held_ ? &held_->meetings : nullptr; }

private:
    struct Held {
        Time around;
        Clock::time_point readAt;
        std::vector<Meeting> meetings;
    };
    struct Shared;
    // What is held, when it can answer about `moment` within `slack` seconds on each side.
    const std::vector<Meeting>* usable(Time moment, double slack) const;
    void post(std::function<void()> job);
    // What the settings say about which calendars are read.
    std::string settingsNow() const;
    // Watches `folder` and the account folders in it, on a thread of its
    // own that nobody waits for, instead of the folder watched before.
    void watch(std::optional<std::filesystem::path> folder);
    // Something changed in the watched folders: read again now.
    void folderChanged();

    std::shared_ptr<CalendarWatcher> watcher_;
    std::optional<Held> held_;
    bool reading_ = false;
    // Count the changes of the settings and of the folder: a read begun
    // before the last one is read again.
    uint64_t generation_ = 0;
    uint64_t folderChanges_ = 0;
    // The moment of the last question, around which a change is read.
    Time lastAsked_;
    std::string settings_;
    std::optional<std::filesystem::path> watched_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::SerialExecutor> worker_;
};

}  // namespace scribwell
