/*
 * Turns calendar text into a CalendarFile in two phases. First the scanner cuts the text into
 * parts, and each is parsed with libical on its own; events are screened against the stretch asked
 * about while their times are still wall clocks with a zone number. Then, with the last part read,
 * the zones named by events are worked out, events with a time in a zone that could not be had are
 * dropped, and lengths are computed. The order matters because a zone may be described after the
 * events that use it. The lookups from a time to its zone and instant rest on the zone list filled
 * in that second phase.
 */
#include "platform/calendar/CalendarFile.h"

#include <libical/ical.h>
#include <strings.h>

#include <algorithm>
#include <map>

namespace platform {
namespace {

struct FreeComponent {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ParsedPart = std::unique_ptr<icalcomponent, FreeComponent>;

struct FreeProperty {
    void operator()(icalproperty* p) const { icalproperty_free(p); }
};

// One flat part, as the library reads it: a component one level deep.
ParsedPart parsePart(const std::string& text) { return ParsedPart(icalparser_parse_string(text.c_str())); }

// Copies the text, which belongs to the parsed component and goes with it. An absent property
// stays nullopt, apart from one written empty.
std::optional<std::string> textOf(const char* value) {
    if (!value) return std::nullopt;
    return std::string(value);
}

// Translates the library's rule, or gives nothing when a part of it can't be expressed here, so
// that no rule is followed halfway. UNTIL is left to the callers, who read it differently: against
// an offset for a zone, as a time with a zone for an event.
std::optional<RepeatRule> repeatRuleOf(const icalrecurrencetype& r) {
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
    // The library's arrays have a fixed size and end at a marker value; a completely filled one
    // may have no marker, hence the bound on the size as well.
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
        // A month marked as leap (written 5L) belongs to other calendars than the Gregorian.
        if (icalrecurrencetype_month_is_leap(short(month))) return std::nullopt;
        rule.byMonth.push_back(icalrecurrencetype_month_month(short(month)));
    }
    // The library counts weekdays from Sunday (1); these from Monday (0).
    for (int value : list(r.by_day, ICAL_BY_DAY_SIZE)) {
        const int weekday = icalrecurrencetype_day_day_of_week(short(value));
        if (weekday == ICAL_NO_WEEKDAY) return std::nullopt;
        // The position is the number before the weekday, 0 when there is none. For -1FR it is -1,
        // and Friday, 6 in the library, becomes (6 + 5) % 7 = 4; Sunday, 1, becomes 6.
        rule.byDay.push_back({icalrecurrencetype_day_position(short(value)), (weekday + 5) % 7});
    }
    if (r.week_start != ICAL_NO_WEEKDAY) rule.weekStart = (int(r.week_start) + 5) % 7;
    return rule;
}

// An ATTENDEE or ORGANIZER property: its name, address, kind and answer.
CalendarParticipant participantOf(icalproperty* property, std::optional<std::string> address) {
    CalendarParticipant p;
    if (icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER)) {
        const char* name = icalparameter_get_cn(cn);
        if (name && *name) p.name = name;
    }
    p.url = std::move(address);
    if (icalparameter* type = icalproperty_get_first_parameter(property, ICAL_CUTYPE_PARAMETER)) {
        // A CUTYPE not listed here becomes unknown, while a missing one leaves the kind as it was
        // initialised.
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

// Reads what has no bearing on when the event takes place. It is called once an event is sure of
// its place, so those passed over cost no copies.
CalendarEvent detailsOf(icalcomponent* event) {
    CalendarEvent e;
    e.identifier = textOf(icalcomponent_get_uid(event));
    e.title = textOf(icalcomponent_get_summary(event));
    e.cancelled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
    e.location = textOf(icalcomponent_get_location(event));
    if (icalproperty* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) e.url = textOf(icalproperty_get_url(url));
    if (icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY)) {
        // Set by the property being there, whatever its text.
        e.hasNotes = true;
        e.notes = textOf(icalcomponent_get_description(event));
    }
    for (icalproperty* a = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); a;
         a = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY))
        e.attendees.push_back(participantOf(a, textOf(icalproperty_get_attendee(a))));
    if (icalproperty* o = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY))
        e.organizer = participantOf(o, textOf(icalproperty_get_organizer(o)));
    return e;
}

// Text under 16 characters is taken to lie inside the string object, which sizeof already counts:
// 15 characters cost 0, 16 cost the capacity plus one for the terminator.
size_t textCost(const std::optional<std::string>& text) { return text && text->size() >= 16 ? text->capacity() + 1 : 0; }

// Estimates the memory an event holds. Vectors count by capacity, not by size, which is why
// event() shrinks them before the event is stored. Must be called while `details` is set, before
// the event is moved from.
size_t costOf(const CalendarFile::Event& e) {
    const CalendarEvent& d = *e.details;
    size_t bytes = sizeof(CalendarFile::Event) + sizeof(CalendarEvent) + 32 + textCost(d.identifier) + textCost(d.title) +
                   textCost(d.location) + textCost(d.url) + textCost(d.notes);
    bytes += d.attendees.capacity() * sizeof(CalendarParticipant);
    for (const auto& a : d.attendees) bytes += textCost(a.name) + textCost(a.url);
    if (d.organizer) bytes += textCost(d.organizer->name) + textCost(d.organizer->url);
    if (e.rule) bytes += sizeof(RepeatRule) + 64;
    bytes += (e.dates.capacity() + e.exceptions.capacity()) * sizeof(CalendarFile::Time);
    bytes += e.dateLengths.capacity() * sizeof(int64_t);
    return bytes;
}

// The wall clock of a library time.
int64_t clockOf(const icaltimetype& t) {
    // A date stands for its midnight: whatever its time fields hold is ignored.
    return Recurrence::localSeconds({t.year, t.month, t.day, t.is_date ? 0 : t.hour, t.is_date ? 0 : t.minute, t.is_date ? 0 : t.second});
}

constexpr int64_t dayLength = 86400;
// How far a wall-clock time may lie from the instant it names: the widest
// offset of a zone, with room to spare. Whether an event may matter is told
// from its times as written, before the zones of the file are worked out.
constexpr int64_t offsetReach = 2 * dayLength;
// How long a repeating event's occurrence, moved elsewhere by one of its
// own components, may have lasted where it was: that component is kept
// while the place it was moved from may matter, so that the occurrence
// does not come back there.
constexpr int64_t movedReach = 366 * dayLength;

// A timed UTC value is exact; a date or a time in another zone may lie up to two days to either
// side. A zoned clock of 1000000 gives 827200 here and 1172800 from latestInstant.
int64_t earliestInstant(const CalendarFile::Time& t) {
    return t.zone == CalendarFile::Time::utc && !t.date ? t.clock : t.clock - offsetReach;
}

int64_t latestInstant(const CalendarFile::Time& t) {
    return t.zone == CalendarFile::Time::utc && !t.date ? t.clock : t.clock + offsetReach;
}

// Reads one file's parts into a CalendarFile.
class FileParts {
public:
    // Both are kept by reference and must outlive this object. The file's `kept` span has to be
    // set before the first event is read, since mayMatter() judges by it.
    FileParts(CalendarFile& file, const CalendarFile::Limits& limits) : file_(file), limits_(limits) {}

    // Picks out the calendar's name, id and colour. The two colour properties are held apart until
    // finish(), so that the choice between them does not hang on which comes first in the file.
    void calendarProperty(const std::string& line) {
        std::unique_ptr<icalproperty, FreeProperty> property(icalproperty_new_from_string(line.c_str()));
        if (!property) return;
        const char* name = icalproperty_get_property_name(property.get());
        const char* value = icalproperty_get_value_as_string(property.get());
        if (!name || !value) return;
        const std::string n = name;
        auto set = [&](std::optional<std::string>& into) {
            // The first one written wins; a repeated property changes nothing.
            if (!into) into = value;
        };
        if (n == "X-WR-CALNAME") set(file_.name);
        if (n == "X-WR-RELCALID") set(file_.id);
        if (n == "COLOR") set(colour_);
        if (n == "X-WR-CALCOLOR") set(calendarColour_);
    }

    // Stores a described zone's observances under its TZID; the first description of a name wins.
    // Nothing is worked out yet: finish() does that, and just for names that events use and
    // TimeZone does not know by itself.
    void zone(const CalendarScanner::Part& part) {
        ParsedPart zone = parsePart(part.text);
        if (!zone) return;
        icalproperty* tzid = icalcomponent_get_first_property(zone.get(), ICAL_TZID_PROPERTY);
        const char* name = tzid ? icalproperty_get_tzid(tzid) : nullptr;
        if (!name || described_.count(name)) return;
        std::vector<TimeZone::Observance> observances;
        bool followed = true;
        for (const auto& text : part.pieces) {
            ParsedPart piece = parsePart(text);
            if (!piece) continue;
            TimeZone::Observance o;
            icalproperty* start = icalcomponent_get_first_property(piece.get(), ICAL_DTSTART_PROPERTY);
            icalproperty* to = icalcomponent_get_first_property(piece.get(), ICAL_TZOFFSETTO_PROPERTY);
            icalproperty* from = icalcomponent_get_first_property(piece.get(), ICAL_TZOFFSETFROM_PROPERTY);
            // One observance that can't be followed spoils the whole zone: with a change missing,
            // times after it would be off by the difference.
            if (!start || !to) {
                followed = false;
                continue;
            }
            const icaltimetype begins = icalproperty_get_dtstart(start);
            if (icaltime_is_null_time(begins)) {
                followed = false;
                continue;
            }
            o.start = clockOf(begins);
            o.offsetTo = icalproperty_get_tzoffsetto(to);
            // Without TZOFFSETFROM the observance is taken to change nothing: the offset before
            // equals the one after.
            o.offsetFrom = from ? icalproperty_get_tzoffsetfrom(from) : o.offsetTo;
            if (icalproperty* rrule = icalcomponent_get_first_property(piece.get(), ICAL_RRULE_PROPERTY)) {
                const icalrecurrencetype value = icalproperty_get_rrule(rrule);
                // repeatRuleOf leaves UNTIL unset; it is filled in below. With an offset before
                // the change of -14400, an UNTIL of 06:00 UTC becomes 02:00 on the wall clock.
                o.rule = repeatRuleOf(value);
                if (!o.rule) {
                    followed = false;
                    continue;
                }
                // UNTIL is written in UTC: on the wall clock before the change.
                if (!icaltime_is_null_time(value.until))
                    o.rule->until = clockOf(value.until) + (icaltime_is_utc(value.until) ? o.offsetFrom : 0);
            }
            for (icalproperty* d = icalcomponent_get_first_property(piece.get(), ICAL_RDATE_PROPERTY); d;
                 d = icalcomponent_get_next_property(piece.get(), ICAL_RDATE_PROPERTY)) {
                const icaldatetimeperiodtype value = icalproperty_get_rdate(d);
                // An RDATE holds a time or a period, and a null time means the period, whose start
                // counts. UTC values go to `instants`, as no offset is needed to place them; the
                // others stay wall clocks in `dates`.
                const icaltimetype t = icaltime_is_null_time(value.time) ? value.period.start : value.time;
                if (icaltime_is_null_time(t)) continue;
                (icaltime_is_utc(t) ? o.instants : o.dates).push_back(clockOf(t));
            }
            observances.push_back(std::move(o));
        }
        // An unfollowed zone is stored with no observances instead of being left out, so that
        // finish() still finds the name and does not let its times float as if nobody described
        // it.
        described_[name] = followed ? std::move(observances) : std::vector<TimeZone::Observance>{};
    }

    // Reads an event's times, decides whether it is kept, and reads its details last. DTSTART
    // comes before the other times because floating ones borrow its zone; an event without a
    // usable one is dropped.
    void event(const CalendarScanner::Part& part) {
        ParsedPart parsed = parsePart(part.text);
        icalcomponent* ev = parsed.get();
        if (!ev || icalcomponent_isa(ev) != ICAL_VEVENT_COMPONENT) return;
        CalendarFile::Event e;
        Ending ending;
        icalproperty* dtstart = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY);
        if (!dtstart) return;
        auto start = timeOf(dtstart, icalproperty_get_dtstart(dtstart), std::nullopt);
        if (!start) return;
        e.start = *start;
        // DTEND takes precedence: DURATION is looked at only when there is no DTEND. With neither,
        // finish() gives the length.
        if (icalproperty* dtend = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY)) {
            ending.end = timeOf(dtend, icalproperty_get_dtend(dtend), e.start);
        } else if (icalproperty* duration = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY)) {
            ending.duration = icaldurationtype_as_int(icalproperty_get_duration(duration));
        }
        if (icalproperty* rid = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY))
            e.replaces = timeOf(rid, icalproperty_get_recurrenceid(rid), e.start);
        for (icalproperty* x = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); x;
             x = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY))
            if (auto t = timeOf(x, icalproperty_get_exdate(x), e.start)) e.exceptions.push_back(*t);
        for (icalproperty* d = icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY); d;
             d = icalcomponent_get_next_property(ev, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype value = icalproperty_get_rdate(d);
            const bool period = icaltime_is_null_time(value.time);
            auto t = timeOf(d, period ? value.period.start : value.time, e.start);
            if (!t) continue;
            // Goes in together with the period pushed below, so both lists have the same indices;
            // a plain date gets a Period with nothing set.
            e.dates.push_back(*t);
            // A period lasts as long as it says, by its end or its duration.
            Period length;
            if (period && !icaltime_is_null_time(value.period.end))
                length.end = timeOf(d, value.period.end, e.start);
            else if (period && !icaldurationtype_is_null_duration(value.period.duration))
                length.duration = icaldurationtype_as_int(value.period.duration);
            ending.periods.push_back(std::move(length));
        }
        if (icalproperty* rrule = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype value = icalproperty_get_rrule(rrule);
            if (auto rule = repeatRuleOf(value)) {
                e.rule = std::make_shared<const RepeatRule>(std::move(*rule));
                // There is no property to pass, as an UNTIL carries no TZID of its own: it is
                // either in UTC or read in the start's zone.
                if (!icaltime_is_null_time(value.until)) e.until = timeOf(nullptr, value.until, e.start);
            } else {
                // The event stays, with its start and its written dates, and the flag tells that
                // it repeats in a way not followed. mayMatter() then sees no rule and judges by
                // those times alone.
                e.ruleUnfollowed = true;
            }
        }
        // Set by timeOf() while this event's times were read. The whole event goes, since the time
        // whose zone found no place would pass for a floating one; the flag is cleared so the next
        // event is judged by itself.
        if (namesTooMany_) {
            namesTooMany_ = false;
            problem("names more than " + std::to_string(limits_.zoneNames) + " time zones; the events written in the others are left out");
            return;
        }
        // Looked at and left: it takes no place.
        if (!mayMatter(e, ending)) return;
        // Set by the first event that finds no room, not by the last that fits: a file with
        // exactly the allowed number does not count as full.
        if (file_.events.size() >= limits_.events) {
            full_ = true;
            return;
        }
        e.details = std::make_shared<const CalendarEvent>(detailsOf(ev));
        e.dates.shrink_to_fit();
        e.exceptions.shrink_to_fit();
        e.end = part.end;
        // The event and its ending are pushed together; finish() pairs them by index.
        file_.events.push_back(std::move(e));
        endings_.push_back(std::move(ending));
    }

    // Once every part is read: the zones worked out, and the events whose
    // times can be read kept.
    void finish() {
        int described = 0;
        bool refused = false, tooMany = false;
        for (const auto& name : names_) {
            // Three sources in turn: a zone TimeZone knows by that name, the file's own
            // description, and the machine's zone. A description is thus not even tried for a
            // known name.
            std::shared_ptr<const TimeZone> zone = TimeZone::named(name);
            if (!zone) {
                auto it = described_.find(name);
                if (it == described_.end()) {
                    // A zone nobody describes: its times float.
                    zone = TimeZone::machine();
                } else if (described >= int(limits_.describedZones)) {
                    tooMany = true;
                } else {
                    ++described;
                    TimeZone::Bounds bounds = limits_.zone;
                    // Each zone may take its own bound of steps or what the file has left,
                    // whichever is less. With 1000 steps for the file, 700 of them spent, and a
                    // bound of 500, `left` is 300, `short_` is true and the bound becomes 300. If
                    // the zone fails having used up those 300, the file's allowance ran out, not
                    // the zone's, so it counts as unfinished and not as refused.
                    const int64_t left = limits_.zoneSteps - file_.zoneStepsSpent;
                    const bool short_ = left < bounds.steps;
                    bounds.steps = std::min(bounds.steps, left);
                    int64_t spent = 0;
                    zone = TimeZone::described(it->second, bounds, &spent);
                    file_.zoneStepsSpent += spent;
                    if (!zone && short_ && spent >= bounds.steps)
                        file_.zonesUnfinished = true;
                    else if (!zone)
                        refused = true;
                }
            }
            // Pushed even when null, to keep the list in the order of `names_`: the zone number in
            // a time is an index into it. readable() sorts out the events that point at a null
            // one.
            file_.zones.push_back(std::move(zone));
        }
        if (refused) problem("describes a time zone whose rules repeat more often than yearly or change too often; the events written in it are left out");
        if (tooMany) problem("describes more than " + std::to_string(limits_.describedZones) + " time zones; the events written in the others are left out");
        if (file_.zonesUnfinished) problem("describes more time zones than one reading works out; the events written in the others wait for the next");
        auto& events = file_.events;
        // Events are compacted in place: `i` reads, `kept` writes and never runs ahead of it. If
        // the second of three is dropped, the third moves to index 1. `endings_` is not compacted,
        // so it must be indexed by `i`.
        size_t kept = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            CalendarFile::Event& e = events[i];
            const Ending& ending = endings_[i];
            // One time in a zone that could not be had drops the whole event. That goes for
            // exceptions too: without them, an occurrence that was taken out would come back.
            if (!readable(e.start) || (ending.end && !readable(*ending.end)) || (e.replaces && !readable(*e.replaces)) ||
                (e.until && !readable(*e.until)) || !std::all_of(e.dates.begin(), e.dates.end(), [&](auto& t) { return readable(t); }) ||
                !std::all_of(e.exceptions.begin(), e.exceptions.end(), [&](auto& t) { return readable(t); }))
                continue;
            // The difference is taken between instants, not clocks, so it holds across zones and
            // clock changes. From 09:00 at UTC+1 to 12:00 at UTC+2 is 08:00 to 10:00 UTC: 7200
            // seconds, not 10800. With no end or duration, a date lasts a day and a timed event no
            // time.
            if (ending.end)
                e.length = file_.instantOf(*ending.end) - file_.instantOf(e.start);
            else if (ending.duration)
                e.length = *ending.duration;
            else
                e.length = e.start.date ? 86400 : 0;
            // An end before the start counts as no length.
            e.length = std::max<int64_t>(e.length, 0);
            // `dateLengths` is filled when at least one date has a length of its own, and then has
            // one entry for each date; otherwise it stays empty.
            if (std::any_of(ending.periods.begin(), ending.periods.end(), [](const Period& p) { return p.end || p.duration; })) {
                if (!std::all_of(ending.periods.begin(), ending.periods.end(), [&](const Period& p) { return !p.end || readable(*p.end); }))
                    continue;
                e.dateLengths.reserve(e.dates.size());
                for (size_t d = 0; d < e.dates.size(); ++d) {
                    const Period& p = ending.periods[d];
                    // Marks a date without a length of its own; 0 can't serve, as a period may
                    // really last no time.
                    int64_t length = -1;
                    if (p.end)
                        length = std::max<int64_t>(file_.instantOf(*p.end) - file_.instantOf(e.dates[d]), 0);
                    else if (p.duration)
                        length = std::max<int64_t>(*p.duration, 0);
                    e.dateLengths.push_back(length);
                }
            }
            // Has to come before the move below, which empties the event.
            file_.cost += costOf(e);
            if (kept != i) events[kept] = std::move(e);
            ++kept;
        }
        events.resize(kept);
        events.shrink_to_fit();
        endings_ = {};
        // COLOR is preferred to X-WR-CALCOLOR, wherever each stood in the file.
        file_.color = colour_ ? colour_ : calendarColour_;
        file_.cost += file_.zones.size() * 64 + sizeof(CalendarFile);
    }

    // An event that may matter came past the bound of those kept.
    bool full() const { return full_; }

private:
    // How long an RDATE period lasts: by its end, or by its duration;
    // neither for a plain date.
    struct Period {
        std::optional<CalendarFile::Time> end;
        std::optional<int64_t> duration;
    };
    // How an event's length is written: DTEND or DURATION; and its RDATEs'.
    struct Ending {
        // Kept beside the event until finish(), because an end turns into a length only once the
        // zones of both times are known. At most one of the two is set.
        std::optional<CalendarFile::Time> end;
        std::optional<int64_t> duration;
        std::vector<Period> periods;  // one for each of the event's dates
    };

    // Whether an occurrence of the event may overlap the stretch the file is
    // read for, told generously from its times as written.
    bool mayMatter(const CalendarFile::Event& e, const Ending& ending) const {
        const CalendarFile::Span& span = file_.kept;
        // The longest the event could last, given how far each clock may lie from its instant. A
        // one-hour event in a named zone counts as 3600 + 2 * 172800 = 349200 seconds. Too long
        // merely keeps an event that isn't needed; too short would lose one that is.
        int64_t longest = e.start.date ? dayLength : 0;
        if (ending.end)
            longest = latestInstant(*ending.end) - earliestInstant(e.start);
        else if (ending.duration)
            longest = *ending.duration;
        longest = std::max<int64_t>(longest, 0);
        // Both ends are inclusive: an occurrence that just touches the span counts.
        auto occursAt = [&](const CalendarFile::Time& t, int64_t length) {
            return earliestInstant(t) <= span.to && latestInstant(t) + length >= span.from;
        };
        // Judged by where the occurrence went and where it was; its own dates and rule are not
        // looked at.
        if (e.replaces) return occursAt(e.start, longest) || occursAt(*e.replaces, movedReach);
        if (occursAt(e.start, longest)) return true;
        for (size_t d = 0; d < e.dates.size(); ++d) {
            int64_t length = longest;
            if (const Period& p = ending.periods[d]; p.end)
                length = std::max<int64_t>(latestInstant(*p.end) - earliestInstant(e.dates[d]), 0);
            else if (p.duration)
                length = std::max<int64_t>(*p.duration, 0);
            if (occursAt(e.dates[d], length)) return true;
        }
        if (!e.rule) return false;
        // A rule's occurrences come from its start on, up to its UNTIL (a
        // date lets its whole day in); with a COUNT, or none, without end.
        if (earliestInstant(e.start) > span.to) return false;
        // The last occurrence may begin as late as UNTIL and still run for its length, so that is
        // added before comparing with the start of the span.
        return !e.until || latestInstant(*e.until) + dayLength + longest >= span.from;
    }

    // The same words go in once, however many events run into the same problem.
    void problem(const std::string& what) {
        if (std::find(file_.problems.begin(), file_.problems.end(), what) == file_.problems.end()) file_.problems.push_back(what);
    }

    // Negative zone numbers are no index into the list and need no lookup. Holds only once
    // finish() has filled the zones.
    bool readable(const CalendarFile::Time& t) const { return t.zone < 0 || file_.zones[size_t(t.zone)] != nullptr; }

    // A time of a property, in its TZID's zone; a floating time of an
    // event whose start has a zone is read in the start's zone.
    std::optional<CalendarFile::Time> timeOf(icalproperty* property, const icaltimetype& t, const std::optional<CalendarFile::Time>& start) {
        // Gives nothing just for a null time. A time whose zone finds no place still comes back,
        // with `namesTooMany_` set for event() to act on.
        if (icaltime_is_null_time(t)) return std::nullopt;
        CalendarFile::Time out;
        out.date = t.is_date;
        out.clock = clockOf(t);
        // Returned before any zone is looked at: a TZID on a date has no effect.
        if (t.is_date) return out;
        if (icaltime_is_utc(t)) {
            out.zone = CalendarFile::Time::utc;
            return out;
        }
        icalparameter* tzid = property ? icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) : nullptr;
        const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
        if (name && *name) {
            auto it = zoneIndex_.find(name);
            if (it == zoneIndex_.end()) {
                if (names_.size() >= limits_.zoneNames) {
                    namesTooMany_ = true;
                    return out;
                }
                // The number given is the name's place in `names_`, which finish() turns into the
                // same place in the file's zones.
                it = zoneIndex_.emplace(name, int32_t(names_.size())).first;
                names_.push_back(name);
            }
            out.zone = it->second;
        } else if (start && !start->date) {
            // A start that is a date has no zone to lend, so the time stays floating.
            out.zone = start->zone;
        }
        return out;
    }

    CalendarFile& file_;
    const CalendarFile::Limits& limits_;
    // Runs parallel to the file's events until finish(), which uses it up.
    std::vector<Ending> endings_;
    // The zone names used by events, in the order first met; at most `limits_.zoneNames` of them.
    std::vector<std::string> names_;
    std::map<std::string, int32_t, std::less<>> zoneIndex_;
    bool namesTooMany_ = false;
    bool full_ = false;
    std::map<std::string, std::vector<TimeZone::Observance>, std::less<>> described_;
    std::optional<std::string> colour_, calendarColour_;
};

}  // namespace

// Always gives a zone: floating times, numbers outside the list and zones that could not be had
// fall back to the machine's.
const TimeZone& CalendarFile::zoneOf(const Time& time) const {
    if (time.zone == Time::utc) return *TimeZone::utc();
    if (time.zone >= 0 && size_t(time.zone) < zones.size() && zones[size_t(time.zone)]) return *zones[size_t(time.zone)];
    return *TimeZone::machine();
}

int64_t CalendarFile::instantOf(const Time& time) const {
    // A timed UTC clock is the instant already. A date is not, even if marked UTC, and goes
    // through zoneOf().
    if (time.zone == Time::utc && !time.date) return time.clock;
    return zoneOf(time).instantOf(time.clock);
}

namespace {

// The one path behind the three ways to read. Without `events`, zones and events are passed over,
// but the scan still runs on through the text, so calendar properties written after them are found
// as well.
std::shared_ptr<const CalendarFile> readParts(std::string_view text, const CalendarFile::Limits& limits, bool events,
                                              const CalendarFile::Span& keep) {
    auto file = std::make_shared<CalendarFile>();
    // Set before the first part, as events are screened against it while they are read.
    file->kept = keep;
    CalendarScanner scanner(text, limits.scan);
    FileParts parts(*file, limits);
    while (auto part = scanner.next()) {
        switch (part->kind) {
            case CalendarScanner::Part::Kind::calendarProperty: parts.calendarProperty(part->text); break;
            case CalendarScanner::Part::Kind::zone:
                if (events) parts.zone(*part);
                break;
            case CalendarScanner::Part::Kind::event:
                if (events) parts.event(*part);
                break;
        }
        // Stops at the first event that finds no room. What was read so far is still finished
        // below, so a cut file holds complete events.
        if (parts.full()) {
            file->cut = true;
            file->problems.push_back("holds more than " + std::to_string(limits.events) + " events near the time asked about; read up to there");
            break;
        }
    }
    file->cut = file->cut || scanner.cut();
    file->stopped = scanner.stopped();
    file->isCalendar = scanner.calendarSeen();
    // Taken over after the loop, when the scanner has met all the problems it will report.
    for (const auto& p : scanner.problems()) file->problems.push_back(p);
    // Needed after an early stop too: until then the events have no lengths and their zone numbers
    // lead nowhere.
    parts.finish();
    return file;
}

}  // namespace

std::shared_ptr<const CalendarFile> CalendarFile::read(std::string_view text, const Limits& limits) {
    return readParts(text, limits, true, Span{});
}

std::shared_ptr<const CalendarFile> CalendarFile::read(std::string_view text, const Limits& limits, const Span& keep) {
    return readParts(text, limits, true, keep);
}

// Fills in the name, id and colour along with what the scan reports; the lists of events and zones
// stay empty.
std::shared_ptr<const CalendarFile> CalendarFile::readHeader(std::string_view text, const Limits& limits) {
    return readParts(text, limits, false, CalendarFile::Span{});
}

}  // namespace platform
