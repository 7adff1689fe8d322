#include "platform/calendar/CalendarStore.h"

#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "platform/fs/AtomicFile.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using Time = CalendarStore::Time;

// Occurrences examined per recurring event at most: enough for a daily
// meeting over decades, and a bound on a hostile or broken rule.
constexpr int maxOccurrences = 50000;
// The largest calendar file read: far beyond years of a busy calendar.
constexpr size_t calendarSizeLimit = size_t(64) << 20;

struct ComponentFree {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

Component parseFile(const fs::path& file) {
    // A calendar is a regular file of sensible size: a FIFO or device put in
    // the folder is skipped instead of waited on or read forever.
    auto text = platform::readFile(file, calendarSizeLimit);
    if (!text) return nullptr;
    icalcomponent* root = icalparser_parse_string(text->c_str());
    return Component(root);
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

Time fromTimeT(time_t t) { return std::chrono::system_clock::from_time_t(t); }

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

struct Occurrence {
    time_t start;
    time_t end;
};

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

}  // namespace

CalendarStore::CalendarStore(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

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
        if (it->is_regular_file(e) && it->path().extension() == ".ics") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        Component root = parseFile(file);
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

    for (const auto& calendar : chosen) {
        Component root = parseFile(calendar.file);
        icalcomponent* cal = calendarOf(root.get());
        if (!cal) continue;

        // Occurrences replaced by their own components, by UID.
        std::map<std::string, std::set<time_t>> replaced;
        for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
             ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
            icalproperty* rid = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY);
            const char* uid = icalcomponent_get_uid(ev);
            if (rid && uid) replaced[uid].insert(toTimeT(zoned(rid, ev)));
        }

        for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
             ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
            auto timing = startAndLength(ev);
            if (!timing) continue;
            auto [start, length] = *timing;
            bool allDay = start.is_date;
            time_t first = toTimeT(start);

            if (icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY)) {
                if (overlaps(first, first + length, from, to)) out.push_back(describe(ev, calendar.id, first, first + length, allDay));
                continue;
            }

            std::set<time_t> starts;
            std::set<time_t> excluded;
            const char* uid = icalcomponent_get_uid(ev);
            if (uid && replaced.count(uid)) excluded = replaced[uid];
            for (icalproperty* x = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); x;
                 x = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
                icaltimetype t = zoned(x, ev);
                if (t.is_date && !start.is_date) {
                    // A date excludes the occurrence on that day.
                    t.is_date = 0;
                    t.hour = start.hour;
                    t.minute = start.minute;
                    t.second = start.second;
                    t.zone = start.zone;
                }
                excluded.insert(toTimeT(t));
            }

            icalproperty* rrule = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY);
            if (!rrule) {
                starts.insert(first);
            } else {
                icalrecurrencetype rule = icalproperty_get_rrule(rrule);
                icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
                if (!it) {
                    starts.insert(first);
                } else {
                    for (int n = 0; n < maxOccurrences; ++n) {
                        icaltimetype next = icalrecur_iterator_next(it);
                        if (icaltime_is_null_time(next)) break;
                        if (!next.is_date && !icaltime_is_utc(next) && !next.zone) next.zone = start.zone;
                        time_t t = toTimeT(next);
                        if (t > to) break;
                        if (t + length >= from) starts.insert(t);
                    }
                    icalrecur_iterator_free(it);
                }
            }
            for (icalproperty* r = icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY); r;
                 r = icalcomponent_get_next_property(ev, ICAL_RDATE_PROPERTY)) {
                icaldatetimeperiodtype value = icalproperty_get_rdate(r);
                icaltimetype t = icaltime_is_null_time(value.time) ? value.period.start : value.time;
                if (icaltime_is_null_time(t)) continue;
                if (!t.is_date && !icaltime_is_utc(t) && !t.zone) {
                    // The RDATE's own TZID, else the start's zone.
                    icaltimetype resolved = zoned(r, ev);
                    t.zone = resolved.zone ? resolved.zone : start.zone;
                }
                starts.insert(toTimeT(t));
            }
            for (time_t s : starts) {
                if (excluded.count(s)) continue;
                if (overlaps(s, s + length, from, to)) out.push_back(describe(ev, calendar.id, s, s + length, allDay));
            }
        }
    }
    return out;
}

}  // namespace platform
