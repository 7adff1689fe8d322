#pragma once
// One calendar file as this program keeps it between readings: its events
// with their times, repeat rules and texts, the zones their times are
// written in, and the calendar's own name and colour. Made from the file's
// bytes by the bounded scanner and the iCalendar library, one flat part at
// a time, so that reading costs about as much as the bytes read and what
// is kept about as much as the texts it keeps.
//
// A time written in a zone is read in the system's zone database when it
// names one, else in the zone the file describes under that name (refused
// when its rules repeat more often than yearly or change past a bound:
// the events written in it are left out, and the file's `problems` say
// so), else as a floating time.
//
// A file is read for a stretch of time: an event none of whose
// occurrences can fall in it is looked at and left, so that what is kept,
// and counted against `events`, is what may matter there, whatever the
// file holds besides.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar/CalendarScanner.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/calendar/Recurrence.h"
#include "platform/calendar/TimeZone.h"

namespace platform {

class CalendarFile {
public:
    struct Limits {
        CalendarScanner::Limits scan;
        size_t events = 50000;  // kept: those that may fall in the stretch read for
        TimeZone::Bounds zone;
        size_t zoneNames = 200;      // zones one file's times name
        size_t describedZones = 16;  // zones one file describes that are worked out
        int64_t zoneSteps = 4000000;  // working out the zones the file describes, all together
    };

    // A DATE or DATE-TIME as written.
    struct Time {
        static constexpr int32_t floating = -1, utc = -2;
        int64_t clock = 0;        // wall-clock seconds (Recurrence); the instant for UTC
        int32_t zone = floating;  // in `zones`, or floating (a date is floating too) or utc
        bool date = false;
    };

    struct Event {
        // Its texts, as each of its occurrences shows them (times unset).
        std::shared_ptr<const CalendarEvent> details;
        Time start;
        int64_t length = 0;  // seconds
        std::shared_ptr<const RepeatRule> rule;  // RRULE, as far as it is followed here
        bool ruleUnfollowed = false;             // an RRULE this program does not follow
        std::optional<Time> until;               // the rule's UNTIL
        std::vector<Time> dates;                 // RDATE
        // Of each date, when it is a period: the period's own length in
        // seconds; -1 where the occurrence lasts as long as the event.
        std::vector<int64_t> dateLengths;
        std::vector<Time> exceptions;            // EXDATE
        std::optional<Time> replaces;            // RECURRENCE-ID
        size_t end = 0;                          // where it ends in the file
    };

    // A stretch of instants, in seconds since 1970, both ends included.
    struct Span {
        int64_t from = std::numeric_limits<int64_t>::min() / 4;
        int64_t to = std::numeric_limits<int64_t>::max() / 4;
        bool holds(const Span& other) const { return from <= other.from && other.to <= to; }
    };

    // The file's bytes (a file read only as far as a bound: its first
    // bytes), keeping the events that may overlap `keep` (every one without).
    static std::shared_ptr<const CalendarFile> read(std::string_view text, const Limits& limits);
    static std::shared_ptr<const CalendarFile> read(std::string_view text, const Limits& limits, const Span& keep);
    // Only the calendar's own name, identifier and colour.
    static std::shared_ptr<const CalendarFile> readHeader(std::string_view text, const Limits& limits);

    // The zone a time is read in.
    const TimeZone& zoneOf(const Time& time) const;
    int64_t instantOf(const Time& time) const;

    std::vector<Event> events;  // in the file's order; those that may overlap `kept`
    Span kept;                  // what it was read for
    std::vector<std::shared_ptr<const TimeZone>> zones;
    bool isCalendar = false;  // it holds a VCALENDAR
    std::optional<std::string> name, id, color;
    bool cut = false;      // events were left unread at a bound
    bool stopped = false;  // the reading was asked to stop before the end
    // Zones it describes were left unworked when `zoneSteps` ran out: the
    // events written in them are missing, and a reading with more steps
    // to spare would find them.
    bool zonesUnfinished = false;
    int64_t zoneStepsSpent = 0;
    std::vector<std::string> problems;
    size_t cost = 0;  // bytes it holds, about
};

}  // namespace platform
