#include "platform/calendar/CalendarStore.h"

#include <libical/ical.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/calendar/Recurrence.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/OpenFolder.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using Time = CalendarStore::Time;

constexpr int64_t day = 86400;
// An event is looked for no further back than this before a query, however
// long it says it lasts.
constexpr time_t longestEvent = time_t(200) * 366 * day;

// The library keeps zone tables shared by the whole process: queries take turns.
std::mutex& readingTurn() {
    static std::mutex turn;
    return turn;
}

// Says once per process, on standard error, that a bound cut a calendar file short.
void noteOnce(const fs::path& file, const std::string& what) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    if (!told.insert(file.string() + "\n" + what).second) return;
    std::cerr << "calendar " << file.string() << ": " << what << "\n";
}

struct ComponentFree {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// At most `limit` bytes of a calendar file; `cut` when it holds more. A
// calendar is a regular file: a FIFO or device put in the folder is skipped
// instead of waited on or read forever.
std::optional<std::string> readCalendar(const fs::path& file, size_t limit, bool& cut) {
    cut = false;
    OpenFile open = openRegularFile(file, std::numeric_limits<size_t>::max());
    if (!open) return std::nullopt;
    std::string text;
    text.resize(std::min<uint64_t>(open.size(), limit) + 1);
    size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            if (text.size() > limit) break;
            text.resize(std::min(limit + 1, text.size() * 2 + 4096));
        }
        const ssize_t n = open.readSome(text.data() + have, text.size() - have);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        have += size_t(n);
    }
    text.resize(have);
    if (text.size() > limit) {
        cut = true;
        text.resize(limit);
    }
    return text;
}

Component parse(const std::string& text) { return Component(icalparser_parse_string(text.c_str())); }

// The most each of files of these sizes may read so that together they read
// no more than `total`: all of the smaller ones, an equal part of the rest.
size_t fairShare(std::vector<size_t> sizes, size_t total) {
    std::sort(sizes.begin(), sizes.end());
    size_t left = total;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const size_t each = left / (sizes.size() - i);
        if (sizes[i] > each) return each;
        left -= sizes[i];
    }
    return sizes.empty() ? total : sizes.back();
}

// A file read as far as a bound: its whole events up to there, closed.
std::string closedAtLastEvent(std::string text) {
    const size_t end = text.rfind("\nEND:VEVENT");
    if (end != std::string::npos) {
        const size_t lineEnd = text.find('\n', end + 1);
        text.resize(lineEnd == std::string::npos ? text.size() : lineEnd + 1);
    }
    return text + "\r\nEND:VCALENDAR\r\n";
}

// A calendar's own properties come before its components: the text up to
// the first of them, closed, or nothing when it is no calendar.
std::optional<std::string> headerOf(const std::string& text) {
    const size_t begins = text.find("BEGIN:VCALENDAR");
    if (begins == std::string::npos) return std::nullopt;
    const size_t component = std::min(text.find("\nBEGIN:", begins), text.find("\nEND:VCALENDAR", begins));
    return text.substr(0, component == std::string::npos ? text.size() : component + 1) + "\r\nEND:VCALENDAR\r\n";
}

// The first property of `comp` with this name (standard or extension).
std::optional<std::string> propertyText(icalcomponent* comp, const char* name) {
    for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(comp, ICAL_ANY_PROPERTY)) {
        const char* pname = icalproperty_get_property_name(p);
        if (pname && std::string(pname) == name) {
            const char* value = icalproperty_get_value_as_string(p);
            if (value) return std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> text(const char* value) {
    if (!value) return std::nullopt;
    return std::string(value);
}

// The VCALENDAR of a parsed file (the root itself, or its first child).
icalcomponent* calendarOf(icalcomponent* root) {
    if (!root) return nullptr;
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) return root;
    return icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
}

// The clock reaches a few centuries either side of 1970; a calendar's dates
// may lie anywhere from year 0 to 9999, and are held at its ends.
Time fromTimeT(time_t t) {
    using std::chrono::seconds;
    const auto lowest = std::chrono::duration_cast<seconds>(Time::duration::min()).count() + 1;
    const auto highest = std::chrono::duration_cast<seconds>(Time::duration::max()).count() - 1;
    return std::chrono::system_clock::from_time_t(std::clamp<time_t>(t, lowest, highest));
}

// A time in its own zone; floating times and dates in the local zone.
time_t toTimeT(icaltimetype t) {
    if (t.is_date) {
        std::tm tm{};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }
    if (icaltime_is_utc(t)) return icaltime_as_timet(t);
    if (t.zone) return icaltime_as_timet_with_zone(t, t.zone);
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A DTSTART/RDATE/EXDATE/RECURRENCE-ID value with its TZID resolved.
icaltimetype zoned(icalproperty* prop, icalcomponent* comp) { return icalproperty_get_datetime_with_component(prop, comp); }

// The wall clock of the event's start: its zone, UTC, or the local zone for
// floating times and dates. Seconds as Recurrence counts them.
int64_t localSecondsAt(time_t t, const icaltimetype& start) {
    Recurrence::LocalTime local;
    if (!start.is_date && icaltime_is_utc(start)) return int64_t(t);
    if (!start.is_date && start.zone) {
        const icaltimetype there = icaltime_from_timet_with_zone(t, 0, start.zone);
        local = {there.year, there.month, there.day, there.hour, there.minute, there.second};
    } else {
        std::tm tm{};
        localtime_r(&t, &tm);
        local = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    return Recurrence::localSeconds(local);
}

int64_t localSecondsOf(const icaltimetype& t) {
    return Recurrence::localSeconds({t.year, t.month, t.day, t.is_date ? 0 : t.hour, t.is_date ? 0 : t.minute, t.is_date ? 0 : t.second});
}

// The instant of an occurrence at `local` seconds on the start's wall clock.
time_t instantOf(int64_t local, const icaltimetype& start) {
    const Recurrence::LocalTime fields = Recurrence::localTime(local);
    icaltimetype t = start;
    t.year = static_cast<int>(fields.year);
    t.month = fields.month;
    t.day = fields.day;
    if (!t.is_date) {
        t.hour = fields.hour;
        t.minute = fields.minute;
        t.second = fields.second;
    }
    return toTimeT(t);
}

std::optional<RepeatRule> repeatRule(const icalrecurrencetype& r) {
    RepeatRule rule;
    switch (r.freq) {
        case ICAL_SECONDLY_RECURRENCE: rule.frequency = RepeatRule::Frequency::secondly; break;
        case ICAL_MINUTELY_RECURRENCE: rule.frequency = RepeatRule::Frequency::minutely; break;
        case ICAL_HOURLY_RECURRENCE: rule.frequency = RepeatRule::Frequency::hourly; break;
        case ICAL_DAILY_RECURRENCE: rule.frequency = RepeatRule::Frequency::daily; break;
        case ICAL_WEEKLY_RECURRENCE: rule.frequency = RepeatRule::Frequency::weekly; break;
        case ICAL_MONTHLY_RECURRENCE: rule.frequency = RepeatRule::Frequency::monthly; break;
        case ICAL_YEARLY_RECURRENCE: rule.frequency = RepeatRule::Frequency::yearly; break;
        default: return std::nullopt;
    }
    // Only the Gregorian calendar is followed.
    if (r.rscale && strcasecmp(r.rscale, "GREGORIAN") != 0) return std::nullopt;
    rule.interval = r.interval;
    if (r.count > 0) rule.count = r.count;
    auto list = [](const short* values, size_t size) {
        std::vector<int> out;
        for (size_t i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) out.push_back(values[i]);
        return out;
    };
    rule.bySecond = list(r.by_second, ICAL_BY_SECOND_SIZE);
    rule.byMinute = list(r.by_minute, ICAL_BY_MINUTE_SIZE);
    rule.byHour = list(r.by_hour, ICAL_BY_HOUR_SIZE);
    rule.byMonthDay = list(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    rule.byYearDay = list(r.by_year_day, ICAL_BY_YEARDAY_SIZE);
    rule.byWeekNo = list(r.by_week_no, ICAL_BY_WEEKNO_SIZE);
    rule.bySetPos = list(r.by_set_pos, ICAL_BY_SETPOS_SIZE);
    for (int month : list(r.by_month, ICAL_BY_MONTH_SIZE)) {
        if (icalrecurrencetype_month_is_leap(short(month))) return std::nullopt;
        rule.byMonth.push_back(icalrecurrencetype_month_month(short(month)));
    }
    // The library counts weekdays from Sunday (1); these from Monday (0).
    for (int value : list(r.by_day, ICAL_BY_DAY_SIZE)) {
        const int weekday = icalrecurrencetype_day_day_of_week(short(value));
        if (weekday == ICAL_NO_WEEKDAY) return std::nullopt;
        rule.byDay.push_back({icalrecurrencetype_day_position(short(value)), (weekday + 5) % 7});
    }
    if (r.week_start != ICAL_NO_WEEKDAY) rule.weekStart = (int(r.week_start) + 5) % 7;
    return rule;
}

// An ATTENDEE or ORGANIZER property: its name, address, kind and answer.
CalendarParticipant participant(icalproperty* property, std::optional<std::string> address) {
    CalendarParticipant p;
    if (icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER)) {
        const char* name = icalparameter_get_cn(cn);
        if (name && *name) p.name = name;
    }
    p.url = std::move(address);
    if (icalparameter* type = icalproperty_get_first_parameter(property, ICAL_CUTYPE_PARAMETER)) {
        switch (icalparameter_get_cutype(type)) {
        case ICAL_CUTYPE_INDIVIDUAL: p.kind = CalendarParticipant::Kind::person; break;
        case ICAL_CUTYPE_GROUP: p.kind = CalendarParticipant::Kind::group; break;
        case ICAL_CUTYPE_RESOURCE: p.kind = CalendarParticipant::Kind::resource; break;
        case ICAL_CUTYPE_ROOM: p.kind = CalendarParticipant::Kind::room; break;
        default: p.kind = CalendarParticipant::Kind::unknown; break;
        }
    }
    if (icalparameter* status = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER))
        p.declined = icalparameter_get_partstat(status) == ICAL_PARTSTAT_DECLINED;
    return p;
}

CalendarEvent describe(icalcomponent* event, const std::string& calendarId, time_t start, time_t end, bool allDay) {
    CalendarEvent e;
    e.calendarId = calendarId;
    e.identifier = text(icalcomponent_get_uid(event));
    e.title = text(icalcomponent_get_summary(event));
    e.start = fromTimeT(start);
    e.end = fromTimeT(end);
    e.allDay = allDay;
    e.cancelled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
    e.location = text(icalcomponent_get_location(event));
    if (icalproperty* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) e.url = text(icalproperty_get_url(url));
    if (icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY)) {
        e.hasNotes = true;
        e.notes = text(icalcomponent_get_description(event));
    }
    for (icalproperty* a = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); a;
         a = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY))
        e.attendees.push_back(participant(a, text(icalproperty_get_attendee(a))));
    if (icalproperty* o = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY))
        e.organizer = participant(o, text(icalproperty_get_organizer(o)));
    return e;
}

// What describing one occurrence costs, in steps: its texts are copied.
int64_t describingCost(const CalendarEvent& e) {
    size_t bytes = e.calendarId.size() + e.identifier.value_or("").size() + e.title.value_or("").size() +
                   e.location.value_or("").size() + e.url.value_or("").size() + e.notes.value_or("").size();
    for (const auto& a : e.attendees) bytes += a.name.value_or("").size() + a.url.value_or("").size() + 16;
    return 4 + int64_t(bytes / 256);
}

// Start and length of an event component: the length in seconds from DTEND
// or DURATION, else a day for a date and nothing for a time.
std::optional<std::pair<icaltimetype, time_t>> startAndLength(icalcomponent* event) {
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!dtstart) return std::nullopt;
    icaltimetype start = zoned(dtstart, event);
    if (icaltime_is_null_time(start)) return std::nullopt;
    time_t begin = toTimeT(start);
    time_t length = start.is_date ? 86400 : 0;
    if (icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        icaltimetype end = zoned(dtend, event);
        if (!icaltime_is_null_time(end)) length = toTimeT(end) - begin;
    } else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        length = icaldurationtype_as_int(icalproperty_get_duration(duration));
    }
    return std::make_pair(start, std::max<time_t>(length, 0));
}

bool overlaps(time_t start, time_t end, time_t from, time_t to) {
    if (end > start) return start < to && end > from;
    return start >= from && start <= to;
}

// One event of a file being read: its fixed dates, and its rule's
// expansion, which may take several turns.
struct Reading {
    icalcomponent* event = nullptr;
    icaltimetype start{};
    time_t length = 0;
    bool allDay = false;
    std::set<time_t> excluded;
    std::optional<Recurrence> rule;
    std::optional<time_t> until;
    int64_t spent = 0;
    size_t found = 0;
    int64_t describing = -1;  // what describing one occurrence costs, once known
    bool finished = false;
};

// The reading of one file within its steps.
class FileReading {
public:
    FileReading(const CalendarInfo& calendar, const CalendarStore::Limits& limits, time_t from, time_t to, int64_t steps,
                size_t occurrences, std::vector<CalendarEvent>& out)
        : calendar_(calendar), limits_(limits), from_(from), to_(to), steps_(steps), occurrences_(occurrences), out_(out) {}

    // Reads the events of `cal`; the steps used.
    int64_t read(icalcomponent* cal) {
        // Occurrences replaced by their own components, by UID.
        std::map<std::string, std::set<time_t>> replaced;
        for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
             ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
            icalproperty* rid = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
            const char* uid = icalcomponent_get_uid(ev);
            if (rid && uid) replaced[uid].insert(toTimeT(zoned(rid, ev)));
        }
        std::vector<Reading> repeating;
        for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev && left() > 0;
             ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
            if (auto reading = begin(ev, replaced)) repeating.push_back(std::move(*reading));
        }
        if (!repeating.empty()) {
            // A first share for every repeating event, then the rest in turn.
            const int64_t share = std::max<int64_t>(64, left() / int64_t(2 * repeating.size()));
            for (auto& r : repeating) expand(r, share);
            for (auto& r : repeating) expand(r, limits_.eventSteps);
        }
        for (const auto& r : repeating)
            if (!r.finished) cut_ = true;
        return used_;
    }

    bool cut() const { return cut_ || left() <= 0; }
    size_t found() const { return found_; }

private:
    int64_t left() const { return found_ >= occurrences_ ? 0 : steps_ - used_; }

    // One occurrence described; what it cost, or nothing when the file has
    // found all it may.
    std::optional<int64_t> add(const Reading& r, time_t start) {
        if (found_ >= occurrences_) {
            cut_ = true;
            return std::nullopt;
        }
        CalendarEvent e = describe(r.event, calendar_.id, start, start + r.length, r.allDay);
        const int64_t cost = describingCost(e);
        used_ += cost;
        ++found_;
        out_.push_back(std::move(e));
        return cost;
    }

    // The event's fixed dates now; a rule it follows for later.
    std::optional<Reading> begin(icalcomponent* ev, std::map<std::string, std::set<time_t>>& replaced) {
        used_ += 1;
        auto timing = startAndLength(ev);
        if (!timing) return std::nullopt;
        Reading r;
        r.event = ev;
        r.start = timing->first;
        r.length = timing->second;
        r.allDay = r.start.is_date;
        const time_t first = toTimeT(r.start);

        if (icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY)) {
            if (overlaps(first, first + r.length, from_, to_)) add(r, first);
            return std::nullopt;
        }
        const char* uid = icalcomponent_get_uid(ev);
        if (uid) {
            auto it = replaced.find(uid);
            if (it != replaced.end()) r.excluded = it->second;
        }
        for (icalproperty* x = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); x;
             x = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
            icaltimetype t = zoned(x, ev);
            if (t.is_date && !r.start.is_date) {
                // A date excludes the occurrence on that day.
                t.is_date = 0;
                t.hour = r.start.hour;
                t.minute = r.start.minute;
                t.second = r.start.second;
                t.zone = r.start.zone;
            }
            r.excluded.insert(toTimeT(t));
            used_ += 1;
        }
        std::set<time_t> fixed;
        for (icalproperty* d = icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY); d;
             d = icalcomponent_get_next_property(ev, ICAL_RDATE_PROPERTY)) {
            used_ += 1;
            icaldatetimeperiodtype value = icalproperty_get_rdate(d);
            icaltimetype t = icaltime_is_null_time(value.time) ? value.period.start : value.time;
            if (icaltime_is_null_time(t)) continue;
            if (!t.is_date && !icaltime_is_utc(t) && !t.zone) {
                // The RDATE's own TZID, else the start's zone.
                icaltimetype resolved = zoned(d, ev);
                t.zone = resolved.zone ? resolved.zone : r.start.zone;
            }
            fixed.insert(toTimeT(t));
        }

        icalproperty* rrule = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY);
        std::optional<RepeatRule> rule;
        if (rrule) {
            const icalrecurrencetype value = icalproperty_get_rrule(rrule);
            rule = repeatRule(value);
            if (rule && !icaltime_is_null_time(value.until)) {
                icaltimetype until = value.until;
                // A date lets its whole day in.
                r.until = toTimeT(until) + (until.is_date ? day - 1 : 0);
                // Read on the start's clock, with room for a change of its offset.
                rule->until = (until.is_date ? localSecondsOf(until) + day - 1 : localSecondsAt(*r.until, r.start)) + day;
            }
            if (rule) r.rule = Recurrence::make(*rule, localSecondsOf(r.start), r.allDay);
        }
        // A rule this program does not follow leaves the first date.
        if (!r.rule) fixed.insert(first);
        for (time_t s : fixed)
            if (!r.excluded.count(s) && overlaps(s, s + r.length, from_, to_)) add(r, s);
        if (!r.rule) return std::nullopt;
        restrict(r);
        return r;
    }

    // The rule looks only at the local times that may hold an occurrence
    // overlapping the query, with room for its zone's offset changing.
    void restrict(Reading& r) {
        const time_t a = from_ - std::min(r.length, longestEvent);
        const time_t b = to_;
        int64_t lowest = std::numeric_limits<int64_t>::max(), highest = std::numeric_limits<int64_t>::min();
        for (time_t t : {a - time_t(day), a, a + time_t(day), b - time_t(day), b, b + time_t(day)}) {
            const int64_t offset = localSecondsAt(t, r.start) - int64_t(t);
            lowest = std::min(lowest, offset);
            highest = std::max(highest, offset);
        }
        used_ += 6;
        r.rule->restrictTo(int64_t(a) + lowest, int64_t(b) + highest);
    }

    // Goes on with an event's rule until it has spent `allowance` (within
    // its own and the file's steps) or has nothing more.
    void expand(Reading& r, int64_t allowance) {
        while (!r.finished) {
            const int64_t budget = std::min({allowance - r.spent, limits_.eventSteps - r.spent, left()});
            if (budget <= 0 || r.found >= limits_.eventOccurrences) return;
            int64_t steps = budget;
            int64_t local = 0;
            const auto next = r.rule->next(steps, local);
            const int64_t spent = budget - steps;
            r.spent += spent;
            used_ += spent;
            if (next == Recurrence::Next::done) {
                r.finished = true;
                return;
            }
            if (next == Recurrence::Next::outOfSteps) continue;
            const time_t at = instantOf(local, r.start);
            if (r.until && at > *r.until) {
                r.finished = true;
                return;
            }
            if (r.excluded.count(at) || !overlaps(at, at + r.length, from_, to_)) continue;
            const auto cost = add(r, at);
            if (!cost) return;
            r.spent += *cost;
            ++r.found;
        }
    }

    const CalendarInfo& calendar_;
    const CalendarStore::Limits& limits_;
    time_t from_, to_;
    int64_t steps_;
    int64_t used_ = 0;
    size_t occurrences_, found_ = 0;
    bool cut_ = false;
    std::vector<CalendarEvent>& out_;
};

}  // namespace

CalendarStore::CalendarStore(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

CalendarStore::CalendarStore(std::optional<fs::path> folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {}

CalendarAuthorization CalendarStore::authorizationStatus() const {
    if (!folder_) return CalendarAuthorization::notDetermined;
    std::error_code ec;
    if (fs::is_directory(*folder_, ec) && ::access(folder_->c_str(), R_OK | X_OK) == 0) return CalendarAuthorization::fullAccess;
    return CalendarAuthorization::denied;
}

bool CalendarStore::requestFullAccess() const { return authorizationStatus() == CalendarAuthorization::fullAccess; }

std::vector<CalendarInfo> CalendarStore::calendars() const {
    std::vector<CalendarInfo> found;
    if (authorizationStatus() != CalendarAuthorization::fullAccess) return found;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(*folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // Calendars at the top and one level of account folders below it.
        if (it->is_directory(e) && it.depth() >= 1) it.disable_recursion_pending();
        if (it->is_regular_file(e) && it->path().extension() == ".ics") {
            if (files.size() == limits_.calendars) {
                noteOnce(*folder_, "holds more than " + std::to_string(limits_.calendars) + " calendars; only that many are read");
                break;
            }
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::lock_guard turn(readingTurn());
    for (const auto& file : files) {
        if (currentStopToken().stop_requested()) break;
        bool cut = false;
        auto text = readCalendar(file, limits_.headerBytes, cut);
        if (!text) continue;
        auto header = headerOf(*text);
        if (!header) continue;
        Component root = parse(*header);
        icalcomponent* cal = calendarOf(root.get());
        if (!cal) continue;
        CalendarInfo info;
        info.file = file;
        fs::path relative = file.lexically_relative(*folder_);
        info.id = propertyText(cal, "X-WR-RELCALID").value_or(relative.generic_string());
        info.title = propertyText(cal, "X-WR-CALNAME").value_or(file.stem().string());
        info.account = relative.has_parent_path() ? relative.parent_path().string() : "Local";
        info.color = propertyText(cal, "COLOR");
        if (!info.color) info.color = propertyText(cal, "X-WR-CALCOLOR");
        found.push_back(std::move(info));
    }
    return found;
}

std::vector<CalendarEvent> CalendarStore::events(Time fromTime, Time toTime, const std::vector<CalendarInfo>& chosen) const {
    std::vector<CalendarEvent> out;
    if (authorizationStatus() != CalendarAuthorization::fullAccess) return out;
    const time_t from = std::chrono::system_clock::to_time_t(fromTime);
    const time_t to = std::chrono::system_clock::to_time_t(toTime);

    std::lock_guard turn(readingTurn());
    // The files share what one query may read: none takes more than the
    // others' part unless they leave it unused.
    std::vector<size_t> sizes;
    for (const auto& calendar : chosen) {
        std::error_code ec;
        const auto size = fs::file_size(calendar.file, ec);
        sizes.push_back(ec ? 0 : size_t(std::min<uintmax_t>(size, limits_.fileBytes)));
    }
    const size_t bytesEach = fairShare(sizes, limits_.queryBytes);
    int64_t stepsLeft = limits_.querySteps;
    size_t occurrencesLeft = limits_.queryOccurrences;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const auto& calendar = chosen[i];
        if (currentStopToken().stop_requested()) break;
        const int64_t steps = std::min(limits_.fileSteps, stepsLeft / int64_t(chosen.size() - i));
        const size_t occurrences = occurrencesLeft / (chosen.size() - i);
        if (steps <= 0 || bytesEach == 0) {
            noteOnce(calendar.file, "not read: the other calendars took all one reading may take");
            continue;
        }
        bool cut = false;
        auto text = readCalendar(calendar.file, std::min(limits_.fileBytes, bytesEach), cut);
        if (!text) continue;
        if (cut) {
            noteOnce(calendar.file, "larger than one reading takes; read up to its last whole event within it");
            *text = closedAtLastEvent(std::move(*text));
        }
        Component root = parse(*text);
        text.reset();
        icalcomponent* cal = calendarOf(root.get());
        if (!cal) continue;

        FileReading reading(calendar, limits_, from, to, steps, occurrences, out);
        stepsLeft -= reading.read(cal);
        occurrencesLeft -= reading.found();
        if (reading.cut()) noteOnce(calendar.file, "repeats more than one reading follows; read only as far as that goes");
    }
    return out;
}

}  // namespace platform
