#pragma once
// The user's calendar for the recordings window: days, weeks and months in
// the default time zone, with the first weekday of the user's region (the
// region of LC_ALL, LC_TIME or LANG). Every answer is computed by ICU, so
// days that are not 24 hours long (daylight saving) come out right.
#include <memory>
#include <optional>
#include <string>

#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {

class LocalCalendar {
public:
    using Time = SystemTime;

    // The calendar of the user's region (one per thread, made once).
    static const LocalCalendar& current();
    // The region of the user's locale ("GB" from "en_GB.UTF-8"); empty when
    // the locale names none.
    static std::string region();

    // `locale`: an ICU locale identifier ("en_GB", "ru_RU").
    explicit LocalCalendar(const std::string& locale);
    ~LocalCalendar();
    LocalCalendar(const LocalCalendar& other);
    LocalCalendar& operator=(const LocalCalendar& other);

    Time startOfDay(Time time) const;
    bool sameDay(Time a, Time b) const;
    bool sameYear(Time a, Time b) const;
    bool sameMonth(Time a, Time b) const;
    // Today and yesterday as seen at `now`.
    bool isToday(Time time, Time now) const { return sameDay(time, now); }
    bool isYesterday(Time time, Time now) const;

    // The first moment of the calendar week holding `time` (its first day
    // is the region's first weekday).
    std::optional<Time> startOfWeek(Time time) const;
    std::optional<Time> startOfMonth(Time time) const;
    // Calendar arithmetic; nothing when the calendar can't compute it. Adding
    // months keeps the day of the month where it exists (31 March less one
    // month is the last day of February).
    std::optional<Time> addingDays(Time time, int days) const;
    std::optional<Time> addingMonths(Time time, int months) const;
    // The hour `hour`:00 of the day holding `day`; the next such time where
    // the day skips it.
    std::optional<Time> atHour(Time day, int hour) const;
    int dayOfMonth(Time time) const;
    // 1 (Sunday) to 7 (Saturday).
    int firstWeekday() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace scribwell
