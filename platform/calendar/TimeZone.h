#pragma once
// The time zones a calendar's times are read in, each with rules that cost
// a bounded amount to follow: the system's zone database (by the zone's own
// name, or by the Windows name some calendar programs write), a zone a
// calendar file describes itself (only when its rules change at most
// yearly and its changes stay under a bound), the machine's own zone for
// floating times, and UTC.
//
// Instants are seconds since 1970 in UTC; wall-clock times are seconds as
// Recurrence counts them (days since 1970-01-01 times 86,400 plus the time
// of day). Every zone may be used from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar/Recurrence.h"

namespace platform {

class TimeZone {
public:
    // One STANDARD or DAYLIGHT part of a zone a file describes. Its start,
    // its rule's occurrences and its dates are wall-clock times in the
    // offset in force before it.
    struct Observance {
        int64_t start = 0;
        int32_t offsetFrom = 0;  // seconds east of UTC
        int32_t offsetTo = 0;
        std::optional<RepeatRule> rule;  // its `until` in the same wall-clock time
        std::vector<int64_t> dates;      // RDATE
        std::vector<int64_t> instants;   // RDATE written in UTC
    };

    // What following a described zone may cost.
    struct Bounds {
        size_t observances = 64;
        size_t changes = 10000;  // offset changes worked out, all its parts together
        int64_t steps = 200000;  // of working them out (see Recurrence)
    };

    virtual ~TimeZone() = default;

    // Seconds east of UTC in force at `instant`.
    virtual int32_t offsetAt(int64_t instant) const = 0;
    int64_t wallClockAt(int64_t instant) const { return instant + offsetAt(instant); }
    // The instant a wall-clock time names. A time the clocks skip is read
    // with the offset in force before the skip; a time they repeat names
    // the first of its two instants.
    int64_t instantOf(int64_t wallClock) const;

    static std::shared_ptr<const TimeZone> utc();
    // The machine's zone, as the C library has it.
    static std::shared_ptr<const TimeZone> machine();
    // A zone of the system's database by its name ("Europe/Berlin"), by a
    // Windows name ("W. Europe Standard Time") or by a name with a
    // publisher's prefix ("/example.org/2024_1/Europe/Berlin"); nothing
    // when the database holds no such zone.
    static std::shared_ptr<const TimeZone> named(std::string_view name);
    // A zone from its parts; nothing when its rules are refused: a part
    // that repeats more often than yearly or is not followed here, more
    // parts or changes or steps than `bounds` allow, or no part at all.
    // `spent` is told the steps it took.
    static std::shared_ptr<const TimeZone> described(const std::vector<Observance>& observances, const Bounds& bounds,
                                                     int64_t* spent = nullptr);
    // A zone from the bytes of a zone database file (TZif); nothing when
    // they are not one.
    static std::shared_ptr<const TimeZone> fromDatabaseFile(std::string_view bytes);

    // Where the system's zone database lies.
    static const char* databaseFolder();
};

}  // namespace platform
