#pragma once
// The occurrences of a repeat rule (RRULE) that fall in a stretch of time,
// worked out here in the rule's own terms rather than by walking it from its
// first date: a rule that may be entered anywhere (one without COUNT, or one
// whose every period holds one occurrence) is entered at the stretch, and
// every step of the work is paid for from steps the caller hands over, so
// that no rule costs more than that, however it is written. The work may be
// taken up again with more steps where it stopped.
//
// Times are local wall-clock seconds in the zone of the event's start: days
// since 1970-01-01 times 86,400 plus the time of day. The caller turns them
// into instants.
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct RepeatRule {
    enum class Frequency { secondly, minutely, hourly, daily, weekly, monthly, yearly };
    struct Weekday {
        int ordinal = 0;  // the nth such day of the month or year (negative: from its end); 0: every one
        int day = 0;      // 0 Monday … 6 Sunday
    };

    Frequency frequency = Frequency::daily;
    int64_t interval = 1;
    std::optional<int64_t> count;
    std::optional<int64_t> until;  // local seconds, inclusive
    std::vector<int> bySecond, byMinute, byHour, byMonthDay, byYearDay, byWeekNo, byMonth, bySetPos;
    std::vector<Weekday> byDay;
    int weekStart = 0;  // 0 Monday … 6 Sunday
};

class Recurrence {
public:
    struct LocalTime {
        int64_t year = 1970;
        int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    };
    enum class Next { occurrence, done, outOfSteps };

    // Nothing for a rule this program does not follow: a part out of its
    // range or without meaning for the rule's frequency, a time of day
    // repeated on a date-only start. `start` is the first date's local time.
    static std::optional<Recurrence> make(RepeatRule rule, int64_t start, bool allDay);

    // Looks only at occurrences from `from` to `to` (local seconds) from now
    // on, taking the work up at the first period that may hold one.
    void restrictTo(int64_t from, int64_t to);

    // The next occurrence into `at`, paying from `steps`: `outOfSteps` when
    // they ran out first (the work can go on with more), `done` when there
    // is none left in the stretch.
    Next next(int64_t& steps, int64_t& at);

    static int64_t localSeconds(const LocalTime& time);
    static LocalTime localTime(int64_t seconds);

private:
    Recurrence() = default;
    bool subDaily() const;
    int64_t periodLength() const;  // in seconds, for periods of fixed length
    int64_t periodStart(int64_t k) const;
    // The period that holds `local` (the first when it lies before it).
    int64_t periodOf(int64_t local) const;
    // Whether period `k` lies past the last year this program reckons with.
    bool beyond(int64_t k) const;
    bool dayMatches(int64_t day) const;
    bool nthWeekdayMatches(int64_t day) const;
    bool weekNumberMatches(int64_t day) const;
    // Lays out period `k_`: where its candidates lie and which of them
    // count. False when it holds none (`k_` has then moved on).
    bool layOut(int64_t& steps);
    int64_t candidate(int64_t index) const;
    // The first candidate at or after `local`, by its index.
    int64_t firstIndexFrom(int64_t local) const;
    void skipPeriodsTo(int64_t boundary);

    RepeatRule rule_;
    int64_t start_ = 0;
    bool allDay_ = false;
    // Each period holds exactly one occurrence, one period length apart.
    bool simple_ = false;
    LocalTime first_;
    // Times a period expands to: of the day, or of the hour, or of the minute.
    std::vector<int> hours_, minutes_, seconds_;
    // What limits a period below a day: its hour, minute, second.
    std::vector<bool> hourAllowed_, minuteAllowed_, secondAllowed_;
    std::vector<bool> months_, monthDays_, monthDaysFromEnd_, yearDays_, yearDaysFromEnd_, weeks_, weeksFromEnd_;
    // BYDAY split into every-such-day and the nth-such-day entries.
    std::vector<bool> weekdays_;
    std::vector<RepeatRule::Weekday> nthWeekdays_;
    bool weekdayRule_ = false;

    int64_t from_ = INT64_MIN, to_ = INT64_MAX;
    int64_t k_ = 0;  // the period
    bool laidOut_ = false;
    std::vector<int64_t> bases_;   // where the period's matching days (or the period itself) begin
    int64_t perBase_ = 1;          // candidates from each base
    std::vector<int64_t> chosen_;  // BYSETPOS: the chosen candidate indices
    bool choosing_ = false;
    int64_t index_ = 0, total_ = 0;  // the next candidate and how many there are
    int64_t counted_ = 0;            // occurrences since the first date, for COUNT
    bool done_ = false;
};

}  // namespace platform
