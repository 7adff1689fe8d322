// Repeating events read from the stretch asked about: the same occurrences
// as the iCalendar library's own walk from the first date, and a bounded
// reading of files that repeat without end.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "platform/calendar/CalendarStore.h"
#include "tests/support/TempDir.h"

using namespace platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Time = CalendarStore::Time;

// The stamps passed here end in Z, and the library counts the seconds as if in UTC, so no zone has
// to be looked up.
Time at(const char* stamp) { return std::chrono::system_clock::from_time_t(icaltime_as_timet(icaltime_from_string(stamp))); }

// The closing line is joined straight onto the body, so the body must end with its own CRLF.
std::string calendar(const std::string& body) { return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n"; }

// An empty rule makes a single event. `extra` takes whole lines with their CRLF; without a DTEND
// among them the event has no length.
std::string event(const std::string& uid, const std::string& start, const std::string& rule, const std::string& extra = "") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\n" + (rule.empty() ? "" : "RRULE:" + rule + "\r\n") +
           extra + "END:VEVENT\r\n";
}

// Sorting takes the store's order out of the comparison, but duplicates stay in, so a start
// reported twice still fails.
std::vector<Time> startsOf(std::vector<CalendarEvent> list) {
    std::vector<Time> starts;
    for (const auto& e : list) starts.push_back(e.start);
    std::sort(starts.begin(), starts.end());
    return starts;
}

// The library's own walk of a rule from its first date (UTC), kept to the
// stretch: the reference for rules it walks well.
std::vector<Time> walked(const std::string& rule, const char* start, Time from, Time to) {
    icalrecur_iterator* it = icalrecur_iterator_new(icalrecurrencetype_from_string(rule.c_str()), icaltime_from_string(start));
    std::vector<Time> out;
    if (!it) return out;
    // The cap must outlast the longest walk below: 24 starts a day (every 20 minutes in eight
    // hours) over the 2616 days from January 2019 to March 2026 take about 62,800 steps. A row
    // needing more than 200,000 needs a higher cap.
    for (int n = 0; n < 200000; ++n) {
        const icaltimetype next = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(next)) break;
        const Time t = std::chrono::system_clock::from_time_t(icaltime_as_timet(next));
        // Starts come in ascending order, so the first one past the stretch ends the walk.
        if (t > to) break;
        if (t >= from) out.push_back(t);
    }
    icalrecur_iterator_free(it);
    return out;
}

// The events here have no length, so the ones touching the stretch are the ones starting in it,
// which is what walked() collects.
TEST(RecurrenceTest, FindsWhatTheLibrarysWalkFromTheFirstDateFinds) {
    struct Case {
        const char* rule;
        const char* start;
        const char* from;
        const char* to;
    };
    // The 2700 daily starts run out on 23 May 2026, inside their stretch, so those before the
    // stretch must be counted too. The two WKST rows differ only in where a week begins: from
    // Tuesday 1 January 2019, every second week gives the Sundays 6 and 20 January with MO, but 13
    // and 27 January with SU. Days that a month or year lacks are left out: the rule from 31
    // January has seven starts in 2026, and the one from 29 February gives 2028, 2032 and 2036.
    const std::vector<Case> cases = {
        {"FREQ=DAILY", "20190101T090000Z", "20260301T000000Z", "20260320T000000Z"},
        {"FREQ=DAILY;INTERVAL=3", "20190101T090000Z", "20260301T000000Z", "20260320T000000Z"},
        {"FREQ=DAILY;COUNT=2700", "20190101T090000Z", "20260301T000000Z", "20260820T000000Z"},
        {"FREQ=DAILY;UNTIL=20260310T090000Z", "20190101T090000Z", "20260301T000000Z", "20260320T000000Z"},
        {"FREQ=DAILY;BYHOUR=9,17;BYMINUTE=0,30", "20190101T090000Z", "20260301T000000Z", "20260304T000000Z"},
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "20190101T093000Z", "20260301T000000Z", "20260401T000000Z"},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU;WKST=MO", "20190101T093000Z", "20260301T000000Z", "20260501T000000Z"},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU;WKST=SU", "20190101T093000Z", "20260301T000000Z", "20260501T000000Z"},
        {"FREQ=WEEKLY;INTERVAL=3;COUNT=200", "20190103T150000Z", "20220301T000000Z", "20221001T000000Z"},
        {"FREQ=MONTHLY;BYDAY=1FR", "20190101T100000Z", "20260101T000000Z", "20270101T000000Z"},
        {"FREQ=MONTHLY;BYDAY=-1MO", "20190101T100000Z", "20260101T000000Z", "20270101T000000Z"},
        {"FREQ=MONTHLY;BYMONTHDAY=-3", "20190101T100000Z", "20260101T000000Z", "20270101T000000Z"},
        {"FREQ=MONTHLY", "20190131T100000Z", "20260101T000000Z", "20270101T000000Z"},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "20190101T100000Z", "20260101T000000Z", "20270101T000000Z"},
        {"FREQ=MONTHLY;INTERVAL=18;BYMONTHDAY=10,11,12", "20190101T100000Z", "20260101T000000Z", "20300101T000000Z"},
        {"FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13", "20190101T100000Z", "20260101T000000Z", "20270101T000000Z"},
        {"FREQ=MONTHLY;BYMONTH=1,3;BYDAY=2TU;COUNT=20", "20190101T100000Z", "20200101T000000Z", "20300101T000000Z"},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "20190101T020000Z", "20260101T000000Z", "20310101T000000Z"},
        {"FREQ=YEARLY;BYMONTH=6,7", "20190610T100000Z", "20260101T000000Z", "20310101T000000Z"},
        {"FREQ=YEARLY;BYYEARDAY=1,100,200,-1", "20190101T100000Z", "20260101T000000Z", "20290101T000000Z"},
        {"FREQ=YEARLY;BYDAY=20MO", "20190101T100000Z", "20260101T000000Z", "20310101T000000Z"},
        {"FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", "19970512T090000Z", "20260101T000000Z", "20310101T000000Z"},
        {"FREQ=YEARLY;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8", "19961105T090000Z", "20260101T000000Z", "20400101T000000Z"},
        {"FREQ=YEARLY", "20160229T120000Z", "20260101T000000Z", "20400101T000000Z"},
        {"FREQ=HOURLY;INTERVAL=5;BYMINUTE=15,45", "20190101T100000Z", "20260301T000000Z", "20260303T000000Z"},
        {"FREQ=HOURLY;BYDAY=MO;BYHOUR=10,11", "20190101T100000Z", "20260301T000000Z", "20260320T000000Z"},
        {"FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16", "20190101T090000Z", "20260301T000000Z", "20260302T000000Z"},
        {"FREQ=MINUTELY;INTERVAL=90", "20190101T090000Z", "20260301T000000Z", "20260302T000000Z"},
        {"FREQ=SECONDLY;INTERVAL=7211", "20190101T090000Z", "20260301T000000Z", "20260302T000000Z"},
    };
    testsupport::TempDir temp;
    for (const auto& c : cases) {
        temp.write("calendars/rule.ics", calendar(event("rule", c.start, c.rule)));
        CalendarStore store(temp / "calendars");
        const Time from = at(c.from), to = at(c.to);
        const auto expected = walked(c.rule, c.start, from, to);
        // Two empty lists would be equal, so a stretch without a start, or a rule the library
        // refuses, would otherwise pass without testing anything.
        EXPECT_FALSE(expected.empty()) << c.rule;
        EXPECT_EQ(startsOf(store.events(from, to, store.calendars())), expected) << c.rule;
    }
}

// A weekly meeting at 10:00 in Berlin, asked about years after its first
// date, on both sides of a change of the clocks.
TEST(RecurrenceTest, KeepsTheWallClockOfItsZoneFarFromTheFirstDate) {
    testsupport::TempDir temp;
    temp.write("calendars/tz.ics",
               calendar("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
                        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
                        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
                        "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
                        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                        "BEGIN:VEVENT\r\nUID:sync\r\nDTSTART;TZID=Europe/Berlin:20200106T100000\r\n"
                        "DTEND;TZID=Europe/Berlin:20200106T103000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
                        "EXDATE;TZID=Europe/Berlin:20300325T100000\r\nEND:VEVENT\r\n"));
    CalendarStore store(temp / "calendars");
    // Of the Mondays 18 and 25 March and 1 April 2030, the EXDATE takes out the middle one. The
    // clocks go forward on 31 March, so 10:00 is 09:00 UTC before it and 08:00 UTC after; adding
    // weeks of 168 hours would stay at 09:00.
    EXPECT_EQ(startsOf(store.events(at("20300316T000000Z"), at("20300402T000000Z"), store.calendars())),
              (std::vector<Time>{at("20300318T090000Z"), at("20300401T080000Z")}));
}

// Where the library's walk and the RFC part: a date listed by the rule and
// by an RDATE is one occurrence; a floating UNTIL is read on the start's
// clock; a wall-clock time the clocks skip takes the offset before the
// skip, one they repeat its first instant.
TEST(RecurrenceTest, ListsADateOnceReadsAFloatingUntilOnTheStartsClockAndPlacesSkippedAndRepeatedTimes) {
    struct Case {
        const char* name;
        std::string lines;
        std::vector<const char*> starts;
    };
    // These files carry no VTIMEZONE, so each TZID is found by its name. In the first row 10:00 in
    // Berlin and the RDATE at 09:00 UTC are one instant, which leaves four starts from six dates.
    // UNTIL 10:00 in New York is 15:00 UTC; read as UTC it would drop 4 March. The date UNTIL is a
    // day in Tokyo: 08:30 on 5 March is still 4 March in UTC, yet must not appear. In Berlin 02:30
    // is missing on 29 March and becomes 01:30 UTC; on 25 October it comes twice, and 00:30 UTC
    // counts.
    const std::vector<Case> cases = {
        {"an RDATE that the rule lists too",
         "DTSTART;TZID=Europe/Berlin:20260302T100000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n"
         "RDATE;TZID=Europe/Berlin:20260303T100000,20260310T100000\r\nRDATE:20260302T090000Z\r\n",
         {"20260302T090000Z", "20260303T090000Z", "20260304T090000Z", "20260310T090000Z"}},
        {"a floating UNTIL, west of UTC",
         "DTSTART;TZID=America/New_York:20260302T100000\r\nRRULE:FREQ=DAILY;UNTIL=20260304T100000\r\n",
         {"20260302T150000Z", "20260303T150000Z", "20260304T150000Z"}},
        {"a date UNTIL, east of UTC",
         "DTSTART;TZID=Asia/Tokyo:20260302T083000\r\nRRULE:FREQ=DAILY;UNTIL=20260304\r\n",
         {"20260301T233000Z", "20260302T233000Z", "20260303T233000Z"}},
        {"a time the clocks skip", "DTSTART;TZID=Europe/Berlin:20260328T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         {"20260328T013000Z", "20260329T013000Z", "20260330T003000Z"}},
        {"a time the clocks repeat", "DTSTART;TZID=Europe/Berlin:20261024T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         {"20261024T003000Z", "20261025T003000Z", "20261026T013000Z"}},
        {"a Windows zone's name", "DTSTART;TZID=W. Europe Standard Time:20261024T100000\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n",
         {"20261024T080000Z", "20261031T090000Z"}},
    };
    testsupport::TempDir temp;
    for (const auto& c : cases) {
        temp.write("calendars/rule.ics", calendar("BEGIN:VEVENT\r\nUID:rule\r\n" + c.lines + "END:VEVENT\r\n"));
        CalendarStore store(temp / "calendars");
        std::vector<Time> expected;
        for (const char* start : c.starts) expected.push_back(at(start));
        EXPECT_EQ(startsOf(store.events(at("20260201T000000Z"), at("20261201T000000Z"), store.calendars())), expected) << c.name;
    }
}

// An RDATE period lasts as long as the period says (by its end or its
// duration), not as long as the event: a four-hour period of a one-hour
// event covers its fourth hour; a plain RDATE lasts the event's hour.
TEST(RecurrenceTest, APeriodDateLastsItsOwnLength) {
    testsupport::TempDir temp;
    // The three periods are all 09:00 to 13:00 UTC, given by an end, by an end on Berlin's clock
    // (10:00 to 14:00 at +01:00) and by a duration.
    temp.write("calendars/periods.ics",
               calendar("BEGIN:VEVENT\r\nUID:periods\r\nSUMMARY:periods\r\nDTSTART:20260302T090000Z\r\nDURATION:PT1H\r\n"
                        "RDATE;VALUE=PERIOD:20260310T090000Z/20260310T130000Z\r\n"
                        "RDATE;VALUE=PERIOD;TZID=Europe/Berlin:20260311T100000/20260311T140000\r\n"
                        "RDATE;VALUE=PERIOD:20260312T090000Z/PT4H\r\n"
                        "RDATE:20260313T090000Z\r\nEND:VEVENT\r\n"));
    CalendarStore store(temp / "calendars");
    struct Case {
        const char* moment;
        const char* start;  // of the occurrence covering it; empty for none
        const char* end;
    };
    // At 12:30 the event's own hour is long over, so an occurrence found there has used its
    // period. The two empty rows ask the reverse: neither the plain RDATE nor the first date may
    // take four hours from a neighbour.
    const std::vector<Case> cases = {
        {"20260310T123000Z", "20260310T090000Z", "20260310T130000Z"},
        {"20260311T123000Z", "20260311T090000Z", "20260311T130000Z"},
        {"20260312T123000Z", "20260312T090000Z", "20260312T130000Z"},
        {"20260313T093000Z", "20260313T090000Z", "20260313T100000Z"},
        {"20260313T123000Z", "", ""},
        {"20260302T123000Z", "", ""},
    };
    for (const auto& c : cases) {
        // One minute is enough to find an occurrence that began hours before, because events()
        // goes by overlap and not by start.
        const auto found = store.events(at(c.moment), at(c.moment) + 1min, store.calendars());
        if (!*c.start) {
            EXPECT_TRUE(found.empty()) << c.moment;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.moment;
        EXPECT_EQ(found[0].start, at(c.start)) << c.moment;
        EXPECT_EQ(found[0].end, at(c.end)) << c.moment;
    }
}

// Files anyone could send: each is read within the usual wait, and the
// meeting written after the hostile events is still found.
// An event holding alarms nested `depth` deep.
std::string nested(int depth) {
    std::string text = "BEGIN:VEVENT\r\nUID:deep\r\nSUMMARY:deep\r\nDTSTART:20261214T120000Z\r\n";
    // An opening line is 14 bytes and a closing one 12, so a level takes 26, and the event's own
    // lines fit in the 200. At 300,000 levels this reserves 7.8 MB at once.
    text.reserve(size_t(depth) * 26 + 200);
    for (int i = 0; i < depth; ++i) text += "BEGIN:VALARM\r\n";
    for (int i = 0; i < depth; ++i) text += "END:VALARM\r\n";
    return text + "END:VEVENT\r\n";
}

// An invitation whose own zone changes at the given frequency, with an event in it.
std::string ownZone(const std::string& frequency) {
    // The halves start 30 seconds apart and each undoes the other's change of offset. Repeating
    // every minute from 1970, each half has about 30 million changes before the event in December
    // 2026, whose times need the offset in force.
    return "BEGIN:VTIMEZONE\r\nTZID:Own\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\n"
           "TZOFFSETTO:+0000\r\nRRULE:FREQ=" + frequency + "\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700101T000030\r\n"
           "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=" + frequency + "\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
           "BEGIN:VEVENT\r\nUID:own\r\nDTSTART;TZID=Own:20261214T120000\r\nDTEND;TZID=Own:20261214T130000\r\nEND:VEVENT\r\n";
}

TEST(RecurrenceTest, HostileFilesAreReadWithinABoundAndHideNoMeeting) {
    auto many = [](int n, const std::string& rule, const std::string& extra = "") {
        std::string body;
        for (int i = 0; i < n; ++i) body += event("flood-" + std::to_string(i), "19700101T000000Z", rule, extra);
        return body;
    };
    struct Case {
        const char* name;
        std::string events;
    };
    // One rule by the second has about 1.8 billion starts between 1970 and December 2026, so a
    // walk from the first date is out of the question. With an end in 2050 all of those also cover
    // the stretch, so listing them needs a bound as well. 30 February and 31 April never come, so
    // looking for the next start must be able to give up. Two billion seconds reach into 2033, so
    // that count does not end the rule before the stretch.
    const std::vector<Case> cases = {
        {"endless every second", many(2000, "FREQ=SECONDLY", "DTEND:19700101T000001Z\r\n")},
        {"endless every minute", many(2000, "FREQ=MINUTELY", "DTEND:19700101T000100Z\r\n")},
        {"every second lasting decades", many(200, "FREQ=SECONDLY", "DTEND:20500101T000000Z\r\n")},
        {"as long as the calendar", event("ages", "00010101T000000Z", "FREQ=YEARLY", "DTEND:99991231T000000Z\r\n")},
        {"a day that never comes", many(500, "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30") + many(500, "FREQ=MONTHLY;BYMONTH=4;BYMONTHDAY=31") +
                                       many(500, "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30")},
        {"a huge count", many(500, "FREQ=SECONDLY;COUNT=2000000000") + many(500, "FREQ=MINUTELY;BYHOUR=3;COUNT=2000000000")},
        {"thousands of events", many(20000, "")},
        {"broken rules", many(500, "FREQ=SOMETIMES;COUNT=x") + many(500, "FREQ=DAILY;INTERVAL=0") + many(500, "FREQ=WEEKLY;BYMONTHDAY=40")},
        {"alarms nested 300,000 deep", nested(300000)},
        {"a zone of its own that changes every minute", ownZone("MINUTELY")},
        {"a zone of its own that changes every second", ownZone("SECONDLY")},
    };
    const Time from = at("20261214T115200Z"), to = at("20261214T120800Z");
    const std::string standup = event("standup", "20261214T120000Z", "", "DTEND:20261214T121500Z\r\n");
    auto readsTheStandup = [&](const fs::path& folder, const std::string& name) {
        // The store is built inside the thread too, so the wait covers the reading whether it
        // happens at construction or at the query.
        auto read = std::async(std::launch::async, [&] {
            CalendarStore store(folder);
            return store.events(from, to, store.calendars());
        });
        ASSERT_EQ(read.wait_for(60s), std::future_status::ready) << name;
        const auto list = read.get();
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& e) { return e.identifier == "standup"; })) << name;
        // A clock counting nanoseconds in 64 bits ends in the year 2262, so an end in 9999 could
        // wrap round to before its start.
        EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](const auto& e) { return e.start <= e.end; })) << name;
    };
    testsupport::TempDir temp;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The meeting stands after the case's events, so a reader that spends all its effort on
        // those never reaches it.
        temp.write("calendars/invite.ics", calendar(cases[i].events + standup));
        readsTheStandup(temp / "calendars", cases[i].name);
        // The same files side by side, the meeting's own read last.
        temp.write("together/invite-" + std::to_string(i) + ".ics", calendar(cases[i].events));
    }
    temp.write("together/work.ics", calendar(standup));
    readsTheStandup(temp / "together", "all of them in files of their own");
}

// Bounds that cut a file short read it as far as they go and name it once.
TEST(RecurrenceTest, AFileCutShortIsReadUpToTheBoundAndNamedOnce) {
    testsupport::TempDir temp;
    std::string body = event("early", "20261214T120000Z", "", "DTEND:20261214T121500Z\r\n");
    // At 84 to 88 bytes each the fillers take about 17,000, which puts `late` well past the limit
    // of 8192. They fall in 2020, outside the stretch.
    for (int i = 0; i < 200; ++i) body += event("filler-" + std::to_string(i), "20200101T000000Z", "");
    body += event("late", "20261214T120000Z", "", "DTEND:20261214T121500Z\r\n");
    const auto file = temp.write("calendars/big.ics", calendar(body));
    CalendarStore::Limits limits;
    limits.fileBytes = 8192;
    CalendarStore store(temp / "calendars", limits);
    testing::internal::CaptureStderr();
    std::vector<std::string> found;
    // The second query is there for the message, which must not be written again. Only its answer
    // is kept for the comparison.
    for (int query = 0; query < 2; ++query) {
        found.clear();
        for (const auto& e : store.events(at("20261214T115000Z"), at("20261214T121000Z"), store.calendars()))
            found.push_back(e.identifier.value_or(""));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, std::vector<std::string>{"early"});
    const size_t named = said.find(file.string());
    EXPECT_NE(named, std::string::npos) << said;
    // The search resumes one character after the first mention. Had there been none, npos + 1
    // wraps to 0 and the whole text is searched again.
    EXPECT_EQ(said.find(file.string(), named + 1), std::string::npos) << said;

    // A rule that repeats past an event's steps is followed as far as they go.
    temp.write("calendars/big.ics", calendar(event("flood", "19700101T000000Z", "FREQ=SECONDLY")));
    limits = CalendarStore::Limits{};
    limits.eventOccurrences = 10;
    CalendarStore bounded(temp / "calendars", limits);
    // The twenty minutes hold 1201 starts, of which ten come back. This also shows that the steps
    // are not spent from the first date: ten from 1970 would end at 00:00:09 and find nothing
    // here.
    EXPECT_EQ(bounded.events(at("20261214T115000Z"), at("20261214T121000Z"), bounded.calendars()).size(), 10u);
}

}  // namespace
