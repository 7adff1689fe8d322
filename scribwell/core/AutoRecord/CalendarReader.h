#pragma once
// The calendar as the window thread asks it. Reading the files takes a while
// on a large or hostile calendar, so it happens on a worker of the reader's
// own, one read at a time: the window thread is answered at once from the
// meetings read last around a moment, or told later on the main queue.
// Lives on the main thread; its end asks the read in progress to stop and
// waits for it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

    // From the meetings read last, at once: nothing until a read around the
    // moment has come back, or once it is no longer usable. Each question
    // keeps what is held fresh.
    std::vector<Meeting> justStarted(Time now, double window) override;
    std::optional<Meeting> bestMatch(Time moment) override;

    // A read has come back since the reader was made.
    bool holdsARead() const { return held_.has_value(); }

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

    std::shared_ptr<CalendarWatcher> watcher_;
    std::optional<Held> held_;
    bool reading_ = false;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::SerialExecutor> worker_;
};

}  // namespace scribwell
