/*
 * Answers calendar questions with an ICU calendar in the default time zone. Each object holds two
 * calendars: one that keeps the settings, and a working copy that the methods set to a time,
 * change and read. Even const methods therefore write to shared state, so one object must not be
 * used by two threads at once, and current() keeps one per thread. Fields read from the working
 * copy must be taken out before it is set to another time.
 */
#include "scribwell/windows/RecordingsWindow/LocalCalendar.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <chrono>

#include "platform/env/Environment.h"

namespace scribwell {
namespace chr = std::chrono;

struct LocalCalendar::Impl {
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::Calendar> spare;  // the working copy the answers are computed on

    // The working copy set to `time`.
    icu::Calendar& at(Time time) const {
        UErrorCode status = U_ZERO_ERROR;
        spare->setTime(UDate(chr::duration_cast<chr::milliseconds>(time.time_since_epoch()).count()), status);
        return *spare;
    }
    static std::optional<Time> time(icu::Calendar& c) {
        UErrorCode status = U_ZERO_ERROR;
        UDate date = c.getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return Time(chr::duration_cast<Time::duration>(chr::milliseconds(static_cast<int64_t>(date))));
    }
    static int field(icu::Calendar& c, UCalendarDateFields f) {
        UErrorCode status = U_ZERO_ERROR;
        return c.get(f, status);
    }
    // A number that two times share exactly when they fall on one day.
    int64_t dayKey(Time time) const {
        auto& c = at(time);
        // The day of the year is at most 366, so the factor 1000 keeps years apart: 1 March 2024
        // is day 61 and gives 2024061.
        return int64_t(field(c, UCAL_EXTENDED_YEAR)) * 1000 + field(c, UCAL_DAY_OF_YEAR);
    }
    static void toStartOfDay(icu::Calendar& c) {
        UErrorCode status = U_ZERO_ERROR;
        int year = c.get(UCAL_EXTENDED_YEAR, status), day = c.get(UCAL_DAY_OF_YEAR, status);
        // Clearing also drops the hour, minute, second and millisecond, so setting year and day
        // alone gives the start of the day. Both must be read before this.
        c.clear();
        c.set(UCAL_EXTENDED_YEAR, year);
        c.set(UCAL_DAY_OF_YEAR, day);
    }
    void adopt(icu::Calendar* made) {
        calendar.reset(made);
        spare.reset(calendar->clone());
    }
};

std::string LocalCalendar::region() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        auto value = platform::Environment::get(name);
        if (!value || value->empty()) continue;
        // "en_GB.UTF-8" becomes "en_GB", whose region is GB. The first variable that is set and
        // not empty decides, even when it names no region.
        std::string v = value->substr(0, value->find_first_of(".@"));
        if (v == "C" || v == "POSIX") return {};
        icu::Locale locale(v.c_str());
        return locale.getCountry();
    }
    return {};
}

const LocalCalendar& LocalCalendar::current() {
    thread_local std::string madeFor;
    thread_local std::unique_ptr<LocalCalendar> calendar;
    std::string r = region();
    // A changed region replaces this thread's calendar, so a reference from an earlier call is
    // valid only until then.
    if (!calendar || r != madeFor) {
        calendar = std::make_unique<LocalCalendar>(r.empty() ? "en_US" : "en_" + r);
        madeFor = r;
    }
    return *calendar;
}

LocalCalendar::LocalCalendar(const std::string& locale) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar* made = icu::Calendar::createInstance(icu::Locale(locale.c_str()), status);
    // A locale ICU can't make a calendar for falls back to en_US.
    if (U_FAILURE(status) || !made) {
        delete made;
        status = U_ZERO_ERROR;
        made = icu::Calendar::createInstance(icu::Locale("en_US"), status);
    }
    impl_->adopt(made);
}

LocalCalendar::~LocalCalendar() = default;

LocalCalendar::LocalCalendar(const LocalCalendar& other) : impl_(std::make_unique<Impl>()) {
    impl_->adopt(other.impl_->calendar->clone());
}

LocalCalendar& LocalCalendar::operator=(const LocalCalendar& other) {
    if (this != &other) impl_->adopt(other.impl_->calendar->clone());
    return *this;
}

LocalCalendar::Time LocalCalendar::startOfDay(Time time) const {
    auto* c = &impl_->at(time);
    Impl::toStartOfDay(*c);
    return Impl::time(*c).value_or(time);
}

bool LocalCalendar::sameDay(Time a, Time b) const { return impl_->dayKey(a) == impl_->dayKey(b); }

bool LocalCalendar::sameYear(Time a, Time b) const {
    int ya = Impl::field(impl_->at(a), UCAL_EXTENDED_YEAR);
    return ya == Impl::field(impl_->at(b), UCAL_EXTENDED_YEAR);
}

bool LocalCalendar::sameMonth(Time a, Time b) const {
    auto& c = impl_->at(a);
    // c and d are the same working copy, so the fields of a are read before it is set to b.
    int ya = Impl::field(c, UCAL_EXTENDED_YEAR), ma = Impl::field(c, UCAL_MONTH);
    auto& d = impl_->at(b);
    return ya == Impl::field(d, UCAL_EXTENDED_YEAR) && ma == Impl::field(d, UCAL_MONTH);
}

bool LocalCalendar::isYesterday(Time time, Time now) const {
    auto yesterday = addingDays(now, -1);
    return yesterday && sameDay(time, *yesterday);
}

std::optional<LocalCalendar::Time> LocalCalendar::startOfWeek(Time time) const {
    auto* c = &impl_->at(time);
    Impl::toStartOfDay(*c);
    UErrorCode status = U_ZERO_ERROR;
    // Days to step back to the first weekday, counting Sunday as 1. In a week that starts on
    // Monday (2), Wednesday (4) gives 2, and Sunday gives (1 - 2 + 7) % 7 = 6.
    int back = (Impl::field(*c, UCAL_DAY_OF_WEEK) - c->getFirstDayOfWeek(status) + 7) % 7;
    c->add(UCAL_DATE, -back, status);
    if (U_FAILURE(status)) return std::nullopt;
    return Impl::time(*c);
}

std::optional<LocalCalendar::Time> LocalCalendar::startOfMonth(Time time) const {
    auto* c = &impl_->at(time);
    Impl::toStartOfDay(*c);
    UErrorCode status = U_ZERO_ERROR;
    // On the 17th this adds 1 - 17 = -16 days, which lands on the 1st.
    c->add(UCAL_DATE, 1 - Impl::field(*c, UCAL_DATE), status);
    if (U_FAILURE(status)) return std::nullopt;
    return Impl::time(*c);
}

std::optional<LocalCalendar::Time> LocalCalendar::addingDays(Time time, int days) const {
    auto* c = &impl_->at(time);
    UErrorCode status = U_ZERO_ERROR;
    // Adds calendar days, not blocks of 24 hours, so the clock time is kept across a daylight
    // saving change.
    c->add(UCAL_DATE, days, status);
    if (U_FAILURE(status)) return std::nullopt;
    return Impl::time(*c);
}

std::optional<LocalCalendar::Time> LocalCalendar::addingMonths(Time time, int months) const {
    auto* c = &impl_->at(time);
    UErrorCode status = U_ZERO_ERROR;
    c->add(UCAL_MONTH, months, status);
    if (U_FAILURE(status)) return std::nullopt;
    return Impl::time(*c);
}

std::optional<LocalCalendar::Time> LocalCalendar::atHour(Time day, int hour) const {
    auto* c = &impl_->at(day);
    Impl::toStartOfDay(*c);
    c->set(UCAL_HOUR_OF_DAY, hour);
    return Impl::time(*c);
}

int LocalCalendar::dayOfMonth(Time time) const { return Impl::field(impl_->at(time), UCAL_DATE); }

int LocalCalendar::firstWeekday() const {
    UErrorCode status = U_ZERO_ERROR;
    return impl_->calendar->getFirstDayOfWeek(status);
}

}  // namespace scribwell
