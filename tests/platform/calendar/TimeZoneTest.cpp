// Time zones from the system's database and from calendar files.
#include "platform/calendar/TimeZone.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace platform;

namespace {

// Seconds of "YYYYMMDDTHHMMSS", as a wall clock or (with a Z) an instant.
int64_t seconds(const std::string& stamp) {
    // The columns are fixed: the T at index 8 is stepped over and a trailing Z is not read. A wall
    // clock and an instant written alike give the same number, so the two differ by the zone's
    // offset.
    auto field = [&](size_t at, size_t n) { return std::stoi(stamp.substr(at, n)); };
    return Recurrence::localSeconds({field(0, 4), field(4, 2), field(6, 2), field(9, 2), field(11, 2), field(13, 2)});
}

TEST(TimeZoneTest, WallClockTimesTheClocksSkipOrRepeatFollowTheOffsetBeforeTheSkipAndTheFirstInstant) {
    struct Case {
        const char* zone;
        const char* wallClock;
        const char* instant;
    };
    // In New York 02:30 is skipped on 8 March and taken at -05:00, giving 07:30 UTC; 01:30 comes
    // twice on 1 November and is taken at -04:00, giving 05:30 UTC. Repeating by 400 years works
    // because they are 146,097 days, exactly 20,871 weeks, so 3026 has the weekdays of 2226. The
    // lower-case name must match regardless of case.
    const std::vector<Case> cases = {
        {"Europe/Berlin", "20260701T120000", "20260701T100000Z"},
        {"Europe/Berlin", "20260329T023000", "20260329T013000Z"},  // skipped: read as 02:30 +01:00
        {"Europe/Berlin", "20261025T023000", "20261025T003000Z"},  // repeated: the first, +02:00
        {"Europe/Berlin", "20261025T033000", "20261025T023000Z"},
        {"America/New_York", "20260308T023000", "20260308T073000Z"},
        {"America/New_York", "20261101T013000", "20261101T053000Z"},
        {"Australia/Sydney", "20260115T120000", "20260115T010000Z"},
        {"Asia/Tokyo", "20261214T180000", "20261214T090000Z"},
        // Past every change the database writes out: its closing rule, then 400-year repeats.
        {"Europe/Berlin", "21500701T120000", "21500701T100000Z"},
        {"Europe/Berlin", "30260326T023000", "30260326T013000Z"},
        {"America/New_York", "99991231T120000", "99991231T170000Z"},
        // The names some programs write in place of the database's.
        {"W. Europe Standard Time", "20260701T120000", "20260701T100000Z"},
        {"eastern standard time", "20260115T090000", "20260115T140000Z"},
        {"/example.org/2024_1/Europe/Berlin", "20260115T090000", "20260115T080000Z"},
    };
    for (const auto& c : cases) {
        const auto zone = TimeZone::named(c.zone);
        ASSERT_NE(zone, nullptr) << c.zone;
        EXPECT_EQ(zone->instantOf(seconds(c.wallClock)), seconds(c.instant)) << c.zone << " " << c.wallClock;
    }
    // Two instants an hour apart show the same 02:30, at +02:00 and then +01:00. instantOf() can
    // give back only the first, so the second does not survive a round trip.
    EXPECT_EQ(TimeZone::named("Europe/Berlin")->wallClockAt(seconds("20261025T003000Z")), seconds("20261025T023000"));
    EXPECT_EQ(TimeZone::named("Europe/Berlin")->wallClockAt(seconds("20261025T013000Z")), seconds("20261025T023000"));
}

TEST(TimeZoneTest, OnlyTheDatabasesZonesAreLookedUp) {
    // A leading slash alone is not the reason for refusal, as a prefixed name is accepted above;
    // what remains must be a zone. zone.tab belongs to the database but holds a table.
    for (const char* name : {"", "Nowhere/Special", "../../../etc/passwd", "Europe/../../../etc/passwd", "/etc/passwd", "zone.tab",
                             "Europe//Berlin", "Europe/Berlin\n"})
        EXPECT_EQ(TimeZone::named(name), nullptr) << name;
    // The text opens like a zone file but is 22 bytes long, shorter than the 44-byte header.
    EXPECT_EQ(TimeZone::fromDatabaseFile("TZif2 but nothing more"), nullptr);
}

RepeatRule yearly(int month, int ordinal, int weekday) {
    RepeatRule rule;
    rule.frequency = RepeatRule::Frequency::yearly;
    rule.byMonth = {month};
    // Weekdays count from Monday as 0, so 6 is Sunday. The ordinal -1 means the last in the month,
    // and 0 means each one.
    rule.byDay = {{ordinal, weekday}};
    return rule;
}

// Central Europe as a calendar program describes it: summer time from the
// last Sunday of March to the last Sunday of October.
std::vector<TimeZone::Observance> centralEurope(int64_t since = seconds("16010101T000000")) {
    // The differences move the 1970 dates to `since`: 87 days and two hours after 1 January 1601
    // is 29 March at 02:00. Starts are on the wall clock before the change, followed by the
    // offsets before and after.
    TimeZone::Observance summer{since + seconds("19700329T020000") - seconds("19700101T000000"), 3600, 7200, yearly(3, -1, 6), {}, {}};
    TimeZone::Observance winter{since + seconds("19701025T030000") - seconds("19700101T000000"), 7200, 3600, yearly(10, -1, 6), {}, {}};
    return {summer, winter};
}

TEST(TimeZoneTest, AZoneAFileDescribesIsFollowedLikeTheDatabasesWhenItsRulesAreBounded) {
    const auto described = TimeZone::described(centralEurope(), TimeZone::Bounds{});
    ASSERT_NE(described, nullptr);
    const auto berlin = TimeZone::named("Europe/Berlin");
    // A step of 37 days and 3607 seconds is no whole number of weeks or days, so the samples drift
    // through weekdays and hours. They begin in 1996, when Berlin's summer time first ran to the
    // end of October.
    for (int64_t t = seconds("19960101T000000Z"); t < seconds("22000101T000000Z"); t += 37 * 86400 + 3607)
        ASSERT_EQ(described->offsetAt(t), berlin->offsetAt(t)) << t;
    for (const char* wallClock : {"20260329T023000", "20261025T023000", "31000325T023000", "31001028T023000"})
        EXPECT_EQ(described->instantOf(seconds(wallClock)), berlin->instantOf(seconds(wallClock))) << wallClock;
}

TEST(TimeZoneTest, AZoneWhoseRulesRepeatMoreOftenThanYearlyOrChangeTooOftenIsRefused) {
    // Only the summer half is altered, so one unacceptable part must be enough to refuse the whole
    // zone.
    auto withRule = [](RepeatRule::Frequency frequency) {
        auto zone = centralEurope();
        zone[0].rule->frequency = frequency;
        zone[0].rule->byMonth.clear();
        zone[0].rule->byDay.clear();
        return zone;
    };
    auto everySunday = centralEurope();
    // The frequency stays yearly, but the rule now gives 52 or 53 changes a year, so checking the
    // frequency alone would let it through.
    everySunday[0].rule->byMonth = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    everySunday[0].rule->byDay = {{0, 6}};
    std::vector<TimeZone::Observance> many;
    // Each part is a plain yearly rule, a day apart from the next, so it is their number together
    // that is refused.
    for (int i = 0; i < 65; ++i) many.push_back(centralEurope(seconds("20000101T000000") + i * 86400)[0]);
    const std::vector<std::pair<const char*, std::vector<TimeZone::Observance>>> refused = {
        {"every second", withRule(RepeatRule::Frequency::secondly)},
        {"every minute", withRule(RepeatRule::Frequency::minutely)},
        {"every day", withRule(RepeatRule::Frequency::daily)},
        {"every month", withRule(RepeatRule::Frequency::monthly)},
        {"every Sunday of every year", everySunday},
        {"too many parts", many},
        {"no part", {}},
    };
    for (const auto& [name, observances] : refused) EXPECT_EQ(TimeZone::described(observances, TimeZone::Bounds{}), nullptr) << name;
}

}  // namespace
