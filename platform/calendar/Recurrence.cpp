/*
 * Works out when a repeat rule falls, in local seconds, by numbering the rule's periods from the
 * first date and looking at them in turn. make() checks the rule and turns its lists into lookup
 * tables, restrictTo() moves the period number forward to the stretch wanted, and next() loops: it
 * has layOut() gather the period's matching days, then reads candidates off them by index. Rules
 * with one occurrence in each period skip the laying out and are multiplied out from the start.
 * Progress is kept in the object's members, so next() can stop when steps run out and go on in a
 * later call.
 */
#include "platform/calendar/Recurrence.h"

#include <algorithm>

namespace platform {
namespace {

using Frequency = RepeatRule::Frequency;

constexpr int64_t oneDay = 86400;
// Nothing is reckoned past the end of this year.
constexpr int64_t lastYear = 9999;

// Rounds towards minus infinity, where C++ division rounds towards zero; times before 1970 are
// negative and need this. For -1 / 86400 the quotient is 0 with a remainder and the signs differ,
// so the result is -1, the day before 1970-01-01.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// For b above zero the result lies in 0 to b - 1 whatever the sign of a, so it can serve as an
// index: floorMod(-1, 7) is 6.
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }
// Rounds up by flooring the negated value: ceilDiv(7, 3) floors -7 / 3 to -3 and gives 3.
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // The year is taken to begin in March, so January and February belong to the year before and a
    // leap day comes last, where it shifts no other date.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 gives the days before that month, since five
    // months from March hold 153 days. January is month 10, and 1532 / 5 = 306 days lie between 1
    // March and 1 January.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the shifted year is 1969, era 4 and doe
    // 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on the era's
    // final day, 146096, which would otherwise come out as year 400 instead of 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months 10 and 11 counted from March are January and February; they belong to the next
    // calendar year, which is why the year is corrected after the month is known.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

int64_t yearOf(int64_t dayNumber) {
    int64_t y;
    int m, d;
    civilFromDays(dayNumber, y, m, d);
    return y;
}

// 0 Monday … 6 Sunday; 1970-01-01 was a Thursday.
int weekdayOf(int64_t dayNumber) { return static_cast<int>(floorMod(dayNumber + 3, 7)); }

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int yearLength(int64_t y) { return leap(y) ? 366 : 365; }
// The month must be 1 to 12, as it is used as an index.
int monthLength(int64_t y, int m) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : lengths[m - 1];
}

// Where week 1 of year `y` begins, weeks beginning on `weekStart`: the first
// week with at least four days in the year.
int64_t firstWeek(int64_t y, int weekStart) {
    const int64_t jan1 = daysFromCivil(y, 1, 1);
    // The offset is how many days the week holding 1 January had already run. At 3 or fewer, four
    // or more of its days fall in the year and it is week 1; otherwise the following week is. With
    // weeks from Monday, 1 January 2021 was a Friday, offset 4, so week 1 began on 4 January.
    const int offset = static_cast<int>(floorMod(weekdayOf(jan1) - weekStart, 7));
    return offset <= 3 ? jan1 - offset : jan1 + 7 - offset;
}

// An empty list becomes the one value `otherwise`, so the result holds at least one entry and
// perBase_ cannot be 0. The ascending order is what firstIndexFrom() relies on when it searches by
// halves.
std::vector<int> sortedOr(std::vector<int> values, int otherwise) {
    if (values.empty()) values.push_back(otherwise);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// An empty list passes, being a part the rule does not name. With `zero` false a 0 is refused, for
// parts that count from 1 or from -1.
bool within(const std::vector<int>& values, int low, int high, bool zero = true) {
    return std::all_of(values.begin(), values.end(), [&](int v) { return v >= low && v <= high && (zero || v != 0); });
}

// Marks `values` in `positive` and the negative ones, counted from the end,
// in `fromEnd` (-1 at index 1).
void mark(const std::vector<int>& values, std::vector<bool>& positive, std::vector<bool>& fromEnd, size_t size) {
    // `size` must be greater than the largest magnitude in `values`. make() checks the ranges
    // first, so 31 fits 32 entries, 366 fits 367 and 53 fits 54.
    positive.assign(size, false);
    fromEnd.assign(size, false);
    for (int v : values) (v > 0 ? positive[size_t(v)] : fromEnd[size_t(-v)]) = true;
}

std::vector<bool> allowed(const std::vector<int>& values, size_t size) {
    // An empty list allows everything, since a part the rule does not name sets no limit.
    std::vector<bool> out(size, values.empty());
    for (int v : values) out[size_t(v)] = true;
    return out;
}

}  // namespace

int64_t Recurrence::localSeconds(const LocalTime& t) {
    return daysFromCivil(t.year, t.month, t.day) * oneDay + t.hour * 3600 + t.minute * 60 + t.second;
}

Recurrence::LocalTime Recurrence::localTime(int64_t seconds) {
    LocalTime t;
    // Flooring keeps the rest within 0 to 86399 before 1970 too: -1 becomes day -1 with rest
    // 86399, which is 1969-12-31 23:59:59.
    const int64_t days = floorDiv(seconds, oneDay);
    civilFromDays(days, t.year, t.month, t.day);
    const int64_t rest = seconds - days * oneDay;
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

std::optional<Recurrence> Recurrence::make(RepeatRule rule, int64_t start, bool allDay) {
    const Frequency f = rule.frequency;
    const bool belowDay = f == Frequency::secondly || f == Frequency::minutely || f == Frequency::hourly;
    // The interval is a divisor in periodOf() and beyond(), so 0 must not get through.
    if (rule.interval < 1 || (rule.count && *rule.count < 1)) return std::nullopt;
    // These ranges have to hold before the tables are built below, because the values are then
    // used as indices without another check.
    if (!within(rule.bySecond, 0, 60) || !within(rule.byMinute, 0, 59) || !within(rule.byHour, 0, 23) ||
        !within(rule.byMonthDay, -31, 31, false) || !within(rule.byYearDay, -366, 366, false) ||
        !within(rule.byWeekNo, -53, 53, false) || !within(rule.byMonth, 1, 12) || !within(rule.bySetPos, -366, 366, false))
        return std::nullopt;
    for (const auto& w : rule.byDay)
        if (w.day < 0 || w.day > 6 || w.ordinal < -53 || w.ordinal > 53) return std::nullopt;
    if (rule.weekStart < 0 || rule.weekStart > 6) return std::nullopt;
    // Parts that mean nothing for the frequency.
    if (!rule.byWeekNo.empty() && f != Frequency::yearly) return std::nullopt;
    if (!rule.byYearDay.empty() && (f == Frequency::daily || f == Frequency::weekly || f == Frequency::monthly)) return std::nullopt;
    if (!rule.byMonthDay.empty() && f == Frequency::weekly) return std::nullopt;
    if (allDay && belowDay) return std::nullopt;

    Recurrence r;
    r.start_ = start;
    r.allDay_ = allDay;
    r.first_ = localTime(start);
    const int64_t firstDay = floorDiv(start, oneDay);
    const int firstWeekday = weekdayOf(firstDay);
    // Must be settled before missing days are filled in below: a plain weekly rule gets a byDay
    // entry there and would no longer look simple. Months and years vary in length, so they do not
    // qualify.
    r.simple_ = (belowDay || f == Frequency::daily || f == Frequency::weekly) && rule.bySecond.empty() && rule.byMinute.empty() &&
                rule.byHour.empty() && rule.byMonthDay.empty() && rule.byYearDay.empty() && rule.byWeekNo.empty() &&
                rule.byMonth.empty() && rule.bySetPos.empty() && rule.byDay.empty();

    // A rule that names no day takes its days from the first date.
    if (rule.byWeekNo.empty() && rule.byYearDay.empty() && rule.byMonthDay.empty() && rule.byDay.empty()) {
        if (f == Frequency::yearly) {
            // Months the rule does name are kept, and only the day is taken from the first date: a
            // start on 5 March with months 3 and 9 gives the 5th of both.
            if (rule.byMonth.empty()) rule.byMonth.push_back(r.first_.month);
            rule.byMonthDay.push_back(r.first_.day);
        } else if (f == Frequency::monthly) {
            // A month without this day holds no occurrence: a start on the 31st gives nothing in
            // April.
            rule.byMonthDay.push_back(r.first_.day);
        } else if (f == Frequency::weekly) {
            rule.byDay.push_back({0, firstWeekday});
        }
    }
    r.weekdays_.assign(7, false);
    for (const auto& w : rule.byDay) {
        // An nth day means something only within a month or a year.
        if (w.ordinal != 0 && (f == Frequency::monthly || f == Frequency::yearly))
            r.nthWeekdays_.push_back(w);
        else
            r.weekdays_[size_t(w.day)] = true;
    }
    // weekdays_ is all false when the rule names no day and also when it names only nth days, so
    // this flag tells dayMatches() whether weekdays matter at all.
    r.weekdayRule_ = !rule.byDay.empty();
    r.months_ = allowed(rule.byMonth, 13);
    mark(rule.byMonthDay, r.monthDays_, r.monthDaysFromEnd_, 32);
    mark(rule.byYearDay, r.yearDays_, r.yearDaysFromEnd_, 367);
    mark(rule.byWeekNo, r.weeks_, r.weeksFromEnd_, 54);

    if (allDay) {
        // An all-day rule has the single time 00:00, hence one candidate for each matching day,
        // whatever times the rule names.
        r.hours_ = r.minutes_ = r.seconds_ = {0};
    } else {
        // Parts the rule leaves out take the first date's own time: a start at 09:30:00 with hours
        // 9 and 17 gives 09:30 and 17:30.
        r.hours_ = sortedOr(rule.byHour, r.first_.hour);
        r.minutes_ = sortedOr(rule.byMinute, r.first_.minute);
        r.seconds_ = sortedOr(rule.bySecond, r.first_.second);
    }
    // The same parts again as limits, for periods below a day, where a named hour picks among the
    // periods instead of multiplying them. The seconds need 61 entries because 60 is accepted
    // above.
    r.hourAllowed_ = allowed(rule.byHour, 24);
    r.minuteAllowed_ = allowed(rule.byMinute, 60);
    r.secondAllowed_ = allowed(rule.bySecond, 61);
    // Moved last, as everything above still reads from `rule`.
    r.rule_ = std::move(rule);
    return r;
}

bool Recurrence::subDaily() const {
    const Frequency f = rule_.frequency;
    return f == Frequency::secondly || f == Frequency::minutely || f == Frequency::hourly;
}

// Gives 0 for months and years, whose lengths vary, so callers divide by it only for the other
// frequencies.
int64_t Recurrence::periodLength() const {
    switch (rule_.frequency) {
        case Frequency::secondly: return rule_.interval;
        case Frequency::minutely: return rule_.interval * 60;
        case Frequency::hourly: return rule_.interval * 3600;
        case Frequency::daily: return rule_.interval * oneDay;
        case Frequency::weekly: return rule_.interval * 7 * oneDay;
        default: return 0;
    }
}

// Apart from seconds, a period begins on its own boundary and not at the first date, so period 0
// may begin before start_; next() drops the candidates in between.
int64_t Recurrence::periodStart(int64_t k) const {
    switch (rule_.frequency) {
        case Frequency::secondly: return start_ + k * periodLength();
        case Frequency::minutely: return floorDiv(start_, 60) * 60 + k * periodLength();
        case Frequency::hourly: return floorDiv(start_, 3600) * 3600 + k * periodLength();
        case Frequency::daily: return floorDiv(start_, oneDay) * oneDay + k * periodLength();
        case Frequency::weekly: {
            const int64_t firstDay = floorDiv(start_, oneDay);
            // Goes back to the week's first day: from a Wednesday (2) with weeks beginning on
            // Sunday (6) that is floorMod(-4, 7) = 3 days.
            const int64_t weekBegins = firstDay - floorMod(weekdayOf(firstDay) - rule_.weekStart, 7);
            return weekBegins * oneDay + k * periodLength();
        }
        case Frequency::monthly: {
            // Months are numbered through from year 0, so that a step may cross a year. November
            // 2024 is 24298; three months on is 24301, which is year 2025, remainder 1, so
            // February.
            const int64_t month = first_.year * 12 + (first_.month - 1) + k * rule_.interval;
            return daysFromCivil(floorDiv(month, 12), static_cast<int>(floorMod(month, 12)) + 1, 1) * oneDay;
        }
        case Frequency::yearly: return daysFromCivil(first_.year + k * rule_.interval, 1, 1) * oneDay;
    }
    return 0;
}

// When the interval leaves gaps, a time within a gap gives the period before it. From November
// 2024 every 3 months, January 2025 is 2 months on and gives period 0.
int64_t Recurrence::periodOf(int64_t local) const {
    int64_t k = 0;
    switch (rule_.frequency) {
        case Frequency::monthly: {
            const LocalTime t = localTime(local);
            k = floorDiv((t.year * 12 + t.month - 1) - (first_.year * 12 + first_.month - 1), rule_.interval);
            break;
        }
        case Frequency::yearly: k = floorDiv(localTime(local).year - first_.year, rule_.interval); break;
        default: k = floorDiv(local - periodStart(0), periodLength()); break;
    }
    return std::max<int64_t>(k, 0);
}

// Brings a rule that matches no day, such as 30 February, to an end even when neither the rule nor
// the stretch has one.
bool Recurrence::beyond(int64_t k) const {
    switch (rule_.frequency) {
        case Frequency::monthly: return k > (lastYear - first_.year + 1) * 12 / rule_.interval;
        case Frequency::yearly: return k > (lastYear - first_.year + 1) / rule_.interval;
        default: return k > (daysFromCivil(lastYear + 1, 1, 1) * oneDay - periodStart(0)) / periodLength();
    }
}

void Recurrence::restrictTo(int64_t from, int64_t to) {
    from_ = from;
    to_ = to;
    // A rule that counts its occurrences is followed from its first date,
    // unless each period holds exactly one.
    if (rule_.count && !simple_) return;
    // The work moves only forward: a `from` in an earlier period leaves k_ as it is, and a rule
    // already done stays done.
    const int64_t k = periodOf(from);
    if (k > k_) {
        k_ = k;
        // What is laid out belongs to the old period and must be made afresh before candidate()
        // reads it.
        laidOut_ = false;
        if (simple_) counted_ = k;
    }
}

bool Recurrence::nthWeekdayMatches(int64_t dayNumber) const {
    if (nthWeekdays_.empty()) return false;
    int64_t y;
    int m, d;
    civilFromDays(dayNumber, y, m, d);
    const int wd = weekdayOf(dayNumber);
    // Counted within the month, or within the year when a yearly rule names no month.
    const bool inMonth = rule_.frequency == Frequency::monthly || !rule_.byMonth.empty();
    const int64_t begins = inMonth ? daysFromCivil(y, m, 1) : daysFromCivil(y, 1, 1);
    const int64_t ends = inMonth ? begins + monthLength(y, m) - 1 : begins + yearLength(y) - 1;
    for (const auto& w : nthWeekdays_) {
        if (w.day != wd) continue;
        // The first day of this weekday in the month or year. As `dayNumber` falls on the same
        // weekday, the differences below are whole weeks.
        const int64_t firstSuch = begins + floorMod(wd - weekdayOf(begins), 7);
        const int64_t position = (dayNumber - firstSuch) / 7 + 1;
        const int64_t count = (ends - firstSuch) / 7 + 1;
        // Counted from the end, the last is -1: with five Fridays in a month the fifth gives 5 - 5
        // - 1 = -1 and the fourth -2.
        if (w.ordinal > 0 ? position == w.ordinal : position - count - 1 == w.ordinal) return true;
    }
    return false;
}

bool Recurrence::weekNumberMatches(int64_t dayNumber) const {
    int64_t y = yearOf(dayNumber);
    int64_t begins = firstWeek(y, rule_.weekStart);
    // Early January may belong to the last week of the year before, and late December to week 1 of
    // the next. With weeks from Monday, 1 January 2021 lies before week 1 and goes to 2020, whose
    // week 1 began on 30 December 2019; 368 days later is week 368 / 7 + 1 = 53.
    if (dayNumber < begins) {
        begins = firstWeek(--y, rule_.weekStart);
    } else if (const int64_t next = firstWeek(y + 1, rule_.weekStart); dayNumber >= next) {
        begins = next;
        ++y;
    }
    const int64_t number = (dayNumber - begins) / 7 + 1;
    const int64_t weeks = (firstWeek(y + 1, rule_.weekStart) - begins) / 7;
    // The year's last week has index 1 from the end, so week 53 of 53 matches both 53 and -1.
    return weeks_[size_t(number)] || weeksFromEnd_[size_t(weeks - number + 1)];
}

// Each part the rule names must let the day through. months_ needs no test for an empty list, as
// it then allows all months.
bool Recurrence::dayMatches(int64_t dayNumber) const {
    int64_t y;
    int m, d;
    civilFromDays(dayNumber, y, m, d);
    if (!months_[size_t(m)]) return false;
    if (!rule_.byWeekNo.empty() && !weekNumberMatches(dayNumber)) return false;
    if (!rule_.byYearDay.empty()) {
        const int64_t n = dayNumber - daysFromCivil(y, 1, 1) + 1;
        // Both tables count from 1: 31 December of a leap year is day 366 and, from the end, 366 -
        // 366 + 1 = 1, which stands for -1.
        if (!yearDays_[size_t(n)] && !yearDaysFromEnd_[size_t(yearLength(y) - n + 1)]) return false;
    }
    if (!rule_.byMonthDay.empty() && !monthDays_[size_t(d)] && !monthDaysFromEnd_[size_t(monthLength(y, m) - d + 1)]) return false;
    // One match of either kind is enough, so plain weekdays and nth weekdays can stand in one
    // rule.
    if (weekdayRule_ && !weekdays_[size_t(weekdayOf(dayNumber))] && !nthWeekdayMatches(dayNumber)) return false;
    return true;
}

void Recurrence::skipPeriodsTo(int64_t boundary) {
    // Rounded up to the first period that begins at or after the boundary: every 7 seconds from 0,
    // the boundary 86400 gives period 12343, at 86401. The k_ + 1 makes sure that the work moves
    // on.
    k_ = std::max(k_ + 1, ceilDiv(boundary - periodStart(0), periodLength()));
}

bool Recurrence::layOut(int64_t& steps) {
    bases_.clear();
    chosen_.clear();
    choosing_ = false;
    const int64_t begins = periodStart(k_);
    const int64_t firstDay = floorDiv(begins, oneDay);
    // Paid even when the period turns out to hold nothing, so that empty periods use up steps too.
    // A common year costs 1 + 365 / 16 = 23 here, which may take `steps` below zero.
    --steps;
    switch (rule_.frequency) {
        case Frequency::yearly:
        case Frequency::monthly:
        case Frequency::weekly: {
            const int64_t y = yearOf(firstDay);
            const int64_t length = rule_.frequency == Frequency::weekly ? 7
                                   : rule_.frequency == Frequency::yearly ? yearLength(y)
                                                                          : monthLength(y, localTime(begins).month);
            // Looking at a day costs a sixteenth of a step.
            steps -= length / 16;
            // Days are taken in ascending order, on which the order of the candidates rests.
            for (int64_t d = firstDay; d < firstDay + length; ++d)
                if (dayMatches(d)) bases_.push_back(d * oneDay);
            perBase_ = int64_t(hours_.size() * minutes_.size() * seconds_.size());
            break;
        }
        case Frequency::daily:
            if (dayMatches(firstDay)) bases_.push_back(firstDay * oneDay);
            perBase_ = int64_t(hours_.size() * minutes_.size() * seconds_.size());
            break;
        default: {
            // Below a day: the period's day, then its hour and minute, must
            // match; where one does not, the periods up to the next that may
            // are passed over at once.
            if (!dayMatches(firstDay)) {
                skipPeriodsTo((firstDay + 1) * oneDay);
                return false;
            }
            const int64_t ofDay = begins - firstDay * oneDay;
            const int64_t hour = ofDay / 3600, minute = ofDay / 60 % 60, second = ofDay % 60;
            if (!hourAllowed_[size_t(hour)]) {
                // An hourly period is the hour itself, so the next one is simply tried; shorter
                // periods jump past the rest of the hour.
                if (rule_.frequency == Frequency::hourly)
                    ++k_;
                else
                    skipPeriodsTo(firstDay * oneDay + (hour + 1) * 3600);
                return false;
            }
            if (rule_.frequency != Frequency::hourly && !minuteAllowed_[size_t(minute)]) {
                if (rule_.frequency == Frequency::minutely)
                    ++k_;
                else
                    skipPeriodsTo(firstDay * oneDay + hour * 3600 + (minute + 1) * 60);
                return false;
            }
            if (rule_.frequency == Frequency::secondly && !secondAllowed_[size_t(second)]) {
                ++k_;
                return false;
            }
            // The period itself is the base here, and only the parts finer than it multiply it.
            bases_.push_back(begins);
            perBase_ = rule_.frequency == Frequency::hourly     ? int64_t(minutes_.size() * seconds_.size())
                       : rule_.frequency == Frequency::minutely ? int64_t(seconds_.size())
                                                                : 1;
            break;
        }
    }
    const int64_t all = int64_t(bases_.size()) * perBase_;
    // perBase_ is at least 1, so this means that no day matched.
    if (all == 0) {
        ++k_;
        return false;
    }
    index_ = 0;
    if (!rule_.bySetPos.empty()) {
        choosing_ = true;
        for (int p : rule_.bySetPos) {
            // Positions count through the whole period, including candidates before the first
            // date. With 5 candidates, 1 gives index 0, -1 gives index 4, and 6 gives 5, which is
            // dropped.
            const int64_t at = p > 0 ? p - 1 : all + p;
            if (at >= 0 && at < all) chosen_.push_back(at);
        }
        // Two positions may name the same candidate, as 1 and -5 do among five; it must come out
        // once, and in order of time.
        std::sort(chosen_.begin(), chosen_.end());
        chosen_.erase(std::unique(chosen_.begin(), chosen_.end()), chosen_.end());
        total_ = int64_t(chosen_.size());
        if (total_ == 0) {
            ++k_;
            return false;
        }
    } else {
        total_ = all;
        // Candidates before the stretch are passed over at once; those a
        // COUNT reckons with are counted on the way.
        const int64_t firstCounted = firstIndexFrom(start_);
        // In a weekly rule on Monday, Wednesday and Friday that starts on a Wednesday,
        // firstCounted is 1. If the stretch begins after that week, firstWanted is 3, and 3 - 1 =
        // 2 occurrences are added to the count unseen.
        const int64_t firstWanted = std::max(firstCounted, firstIndexFrom(from_));
        steps -= 1;
        if (rule_.count) {
            counted_ += firstWanted - firstCounted;
            if (counted_ >= *rule_.count) {
                done_ = true;
                return false;
            }
        }
        // May equal total_ when the whole period lies before the stretch; next() then goes on to
        // the following period.
        index_ = firstWanted;
    }
    laidOut_ = true;
    return true;
}

int64_t Recurrence::candidate(int64_t index) const {
    const int64_t base = bases_[size_t(index / perBase_)];
    // The index is read like a number whose last digit is the second, then the minute, then the
    // hour. With hours {9, 17}, minutes {0, 30} and one second value 0, index 3 is hour 3 / 2 = 1
    // and minute 3 % 2 = 1, so 17:30; index 4 begins the next day.
    const int64_t j = index % perBase_;
    const int64_t ns = int64_t(seconds_.size()), nm = int64_t(minutes_.size());
    switch (rule_.frequency) {
        case Frequency::secondly: return base;
        case Frequency::minutely: return base + seconds_[size_t(j)];
        case Frequency::hourly: return base + minutes_[size_t(j / ns)] * 60 + seconds_[size_t(j % ns)];
        default: return base + hours_[size_t(j / (nm * ns))] * 3600 + minutes_[size_t(j / ns % nm)] * 60 + seconds_[size_t(j % ns)];
    }
}

// Needs the candidates in ascending order. When all of them lie before `local` the result is their
// number, one past the last index.
int64_t Recurrence::firstIndexFrom(int64_t local) const {
    int64_t low = 0, high = int64_t(bases_.size()) * perBase_;
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (candidate(middle) < local)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

Recurrence::Next Recurrence::next(int64_t& steps, int64_t& at) {
    for (;;) {
        if (done_) return Next::done;
        // Tested after done_, so a finished rule reports `done` even without steps. Nothing is
        // lost on this return, since the position is held in members.
        if (steps <= 0) return Next::outOfSteps;
        if (simple_) {
            // Period k_ holds occurrence k_ + 1, so the period number itself serves as the count.
            if ((rule_.count && k_ >= *rule_.count) || beyond(k_)) {
                done_ = true;
                continue;
            }
            // Reckoned from start_ and not from periodStart(), which would lose the time of day:
            // daily at 09:30 would turn into midnight.
            const int64_t t = start_ + k_ * periodLength();
            if (t > to_ || (rule_.until && t > *rule_.until)) {
                done_ = true;
                continue;
            }
            --steps;
            ++k_;
            if (t < from_) continue;
            at = t;
            return Next::occurrence;
        }
        if (!laidOut_) {
            if (beyond(k_)) {
                done_ = true;
                continue;
            }
            const int64_t begins = periodStart(k_);
            // Later periods begin later still, so nothing more can come.
            if (begins > to_ || (rule_.until && begins > *rule_.until)) {
                done_ = true;
                continue;
            }
            // The result is not needed: where layOut() fails it has moved k_ or set done_, and the
            // loop looks at both again.
            layOut(steps);
            continue;
        }
        if (index_ >= total_) {
            laidOut_ = false;
            ++k_;
            continue;
        }
        --steps;
        const int64_t c = candidate(choosing_ ? chosen_[size_t(index_)] : index_);
        ++index_;
        // Candidates of the first period that lie before the first date are no occurrences and
        // must not use up COUNT.
        if (c < start_) continue;
        if (rule_.count && counted_ >= *rule_.count) {
            done_ = true;
            continue;
        }
        // Counted before the test against from_, because occurrences ahead of the stretch use up
        // COUNT as well.
        ++counted_;
        if (c > to_ || (rule_.until && c > *rule_.until)) {
            done_ = true;
            continue;
        }
        if (c < from_) continue;
        at = c;
        return Next::occurrence;
    }
}

}  // namespace platform
