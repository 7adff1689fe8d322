// Calendars read from real iCalendar files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "platform/calendar/CalendarStore.h"
#include "platform/calendar/TimeZone.h"
#include "tests/support/CalendarStamp.h"
#include "tests/support/TempDir.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using Time = CalendarStore::Time;

// Months and days are counted from 1, as in an iCalendar stamp, and timegm reads the fields as
// UTC, so expected times don't shift with the zone of the machine that runs the tests.
Time utc(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Header lines and components are joined as they stand, so each piece passed in must end with its
// own CRLF; a missing one would run into the next line or into END:VCALENDAR.
std::string calendar(const std::string& header, const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + header + body + "END:VCALENDAR\r\n";
}

// Both changes fall on the last Sunday of their month at 01:00Z: each DTSTART is local time under
// the offset in force before the change, so 02:00 at +0100 in March and 03:00 at +0200 in October
// name the same UTC hour.
const char* berlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// The fixture names a folder but doesn't create it, so a test can look at the store before the
// folder exists.
class CalendarStoreTest : public ::testing::Test {
protected:
    // Must stay declared before folder, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    testsupport::TempDir temp;
    fs::path folder = temp / "calendars";

    // Builds a new store for each call, so files written between two calls are seen without
    // relying on a store noticing changes. The result is sorted by start alone; events with equal
    // starts have no fixed order, so tests that may meet such ties look events up by identifier.
    std::vector<CalendarEvent> eventsBetween(Time from, Time to) {
        CalendarStore store(folder);
        auto list = store.events(from, to, store.calendars());
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        return list;
    }
};

// Walks through the three states a folder can be in: none configured is notDetermined, configured
// but absent is denied, and present is fullAccess. Asking for access can't supply a folder, so
// without one the request fails.
TEST_F(CalendarStoreTest, AccessFollowsTheConfiguredFolder) {
    EXPECT_EQ(CalendarStore(std::nullopt).authorizationStatus(), CalendarAuthorization::notDetermined);
    EXPECT_FALSE(CalendarStore(std::nullopt).requestFullAccess());
    EXPECT_EQ(CalendarStore(temp / "missing").authorizationStatus(), CalendarAuthorization::denied);
    EXPECT_TRUE(CalendarStore(std::nullopt).calendars().empty());
    // Has to come after the checks above and before the ones below: the same kind of path changes
    // from denied to fullAccess only by existing.
    fs::create_directories(folder);
    EXPECT_EQ(CalendarStore(folder).authorizationStatus(), CalendarAuthorization::fullAccess);
    EXPECT_TRUE(CalendarStore(folder).requestFullAccess());
}

// One calendar names itself through its header, the other has no header lines and shows what is
// derived from its path instead: the id from the relative path, the title from the file name and
// the account from the subfolder.
TEST_F(CalendarStoreTest, ListsOneCalendarPerFileWithAccounts) {
    temp.write("calendars/personal.ics", calendar("X-WR-CALNAME:Personal\r\nX-WR-RELCALID:cal-1\r\nCOLOR:#ff0000\r\n", ""));
    temp.write("calendars/Work/team.ics", "\xEF\xBB\xBF" + calendar("", ""));  // with a byte order mark
    temp.write("calendars/notes.txt", "not a calendar");
    // Has the right extension but no calendar inside, while notes.txt fails on its extension;
    // neither may appear in the list or keep the others out of it.
    temp.write("calendars/broken.ics", "garbage");
    auto list = CalendarStore(folder).calendars();
    ASSERT_EQ(list.size(), 2u);
    // The order is part of the expectation. It fits byte order, where the capital W of
    // "Work/team.ics" comes before lower-case letters; ordering by title or by account would put
    // "Personal" first.
    EXPECT_EQ(list[0].id, "Work/team.ics");
    EXPECT_EQ(list[0].title, "team");
    EXPECT_EQ(list[0].account, "Work");
    EXPECT_EQ(list[1].id, "cal-1");
    EXPECT_EQ(list[1].title, "Personal");
    EXPECT_EQ(list[1].account, "Local");
    EXPECT_EQ(list[1].color, "#ff0000");
}

// Three events cover the ways an end can be given: ev-1 has DTEND, ev-2 has only a date, and ev-3
// has a DURATION. A cancelled event is still returned, with its flag set, so leaving it out is up
// to the caller.
TEST_F(CalendarStoreTest, ReadsEventFieldsAndAttendees) {
    temp.write("calendars/a.ics",
               calendar("", "BEGIN:VEVENT\r\nUID:ev-1\r\nSUMMARY:Planning\r\nDTSTART:20261214T090000Z\r\nDTEND:20261214T093000Z\r\n"
                            "LOCATION:Room 4\r\nURL:https://example.test/join/1\r\nDESCRIPTION:Agenda\r\n"
                            "ATTENDEE;CN=Ann Smith:mailto:ann@example.test\r\nATTENDEE:mailto:bob@example.test\r\n"
                            "END:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nUID:ev-2\r\nDTSTART;VALUE=DATE:20261214\r\nSUMMARY:Holiday\r\nEND:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nUID:ev-3\r\nDTSTART:20261214T100000Z\r\nDURATION:PT45M\r\nSTATUS:CANCELLED\r\nEND:VEVENT\r\n"));
    // Two days wide because ev-2 has a date and no zone: midnight of 14 December is 10:00Z on the
    // 13th at UTC+14 and 12:00Z on the 14th at UTC-12, and both lie inside.
    auto list = eventsBetween(utc(2026, 12, 13, 0, 0), utc(2026, 12, 15, 0, 0));
    ASSERT_EQ(list.size(), 3u);
    // Looked up by identifier, so the check doesn't depend on where the all-day event sorts among
    // the timed ones.
    auto planning = *std::find_if(list.begin(), list.end(), [](auto& e) { return e.identifier == "ev-1"; });
    EXPECT_EQ(planning.title, "Planning");
    EXPECT_EQ(planning.start, utc(2026, 12, 14, 9, 0));
    EXPECT_EQ(planning.end, utc(2026, 12, 14, 9, 30));
    EXPECT_EQ(planning.location, "Room 4");
    EXPECT_EQ(planning.url, "https://example.test/join/1");
    EXPECT_TRUE(planning.hasNotes);
    EXPECT_EQ(planning.notes, "Agenda");
    ASSERT_EQ(planning.attendees.size(), 2u);
    EXPECT_EQ(planning.attendees[0].name, "Ann Smith");
    // An attendee without CN has no name at all, rather than an empty one or one made from the
    // address.
    EXPECT_EQ(planning.attendees[1].name, std::nullopt);
    EXPECT_EQ(planning.attendees[1].url, "mailto:bob@example.test");
    auto holiday = *std::find_if(list.begin(), list.end(), [](auto& e) { return e.identifier == "ev-2"; });
    EXPECT_TRUE(holiday.allDay);
    auto cancelled = *std::find_if(list.begin(), list.end(), [](auto& e) { return e.identifier == "ev-3"; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.end - cancelled.start, std::chrono::minutes(45));
}

TEST_F(CalendarStoreTest, ResolvesTimeZonesAcrossDaylightSaving) {
    // A weekly 10:00 Berlin meeting: 09:00Z in winter, 08:00Z in summer;
    // one occurrence excluded, one moved, and one extra date.
    temp.write("calendars/tz.ics",
               calendar(berlinZone, "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Standup\r\n"
                                    "DTSTART;TZID=Europe/Berlin:20260316T100000\r\nDTEND;TZID=Europe/Berlin:20260316T101500\r\n"
                                    "RRULE:FREQ=WEEKLY;COUNT=4\r\n"
                                    "EXDATE;TZID=Europe/Berlin:20260406T100000\r\n"
                                    "RDATE;TZID=Europe/Berlin:20260320T150000\r\n"
                                    "END:VEVENT\r\n"
                                    "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Standup (moved)\r\n"
                                    "RECURRENCE-ID;TZID=Europe/Berlin:20260323T100000\r\n"
                                    "DTSTART;TZID=Europe/Berlin:20260323T120000\r\nDTEND;TZID=Europe/Berlin:20260323T121500\r\n"
                                    "END:VEVENT\r\n"));
    auto list = eventsBetween(utc(2026, 3, 1, 0, 0), utc(2026, 5, 1, 0, 0));
    std::vector<Time> starts;
    for (auto& e : list) starts.push_back(e.start);
    // COUNT=4 yields 16, 23 and 30 March and 6 April, and the excluded 6 April still uses up a
    // count: otherwise 13 April would appear, since the window runs to 1 May. The moved 23 March
    // is 12:00 at +0100, so 11:00Z; the extra 20 March is 15:00, so 14:00Z; 30 March follows the
    // change on the 29th, so 10:00 is 08:00Z.
    EXPECT_EQ(starts, (std::vector<Time>{utc(2026, 3, 16, 9, 0), utc(2026, 3, 20, 14, 0), utc(2026, 3, 23, 11, 0), utc(2026, 3, 30, 8, 0)}));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2].title, "Standup (moved)");
    // The length comes from the first occurrence and stays 15 minutes after the clocks have
    // changed.
    EXPECT_EQ(list[3].end - list[3].start, std::chrono::minutes(15));

    // A zone known only from the system's database.
    temp.write("calendars/tz2.ics", calendar("", "BEGIN:VEVENT\r\nUID:tokyo\r\nDTSTART;TZID=Asia/Tokyo:20261214T180000\r\n"
                                                 "DTEND;TZID=Asia/Tokyo:20261214T190000\r\nEND:VEVENT\r\n"));
    // The Berlin file is still in the folder, but none of its occurrences reach December, so one
    // event is expected. Tokyo is nine hours ahead: 18:00 there is 09:00Z.
    auto tokyo = eventsBetween(utc(2026, 12, 14, 0, 0), utc(2026, 12, 15, 0, 0));
    ASSERT_EQ(tokyo.size(), 1u);
    EXPECT_EQ(tokyo[0].start, utc(2026, 12, 14, 9, 0));
}

TEST_F(CalendarStoreTest, ExpandsOnlyTheQueriedStretchOfEndlessRules) {
    temp.write("calendars/daily.ics", calendar("", "BEGIN:VEVENT\r\nUID:daily\r\nDTSTART:20200101T120000Z\r\nDTEND:20200101T123000Z\r\n"
                                                   "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"));
    // The window lies wholly inside the 12:00 to 12:30 occurrence and holds neither its start nor
    // its end, so the match must be by overlap. From 13:00 to 14:00 that occurrence is over and
    // the next is a day away, hence nothing.
    auto list = eventsBetween(utc(2026, 12, 14, 12, 10), utc(2026, 12, 14, 12, 20));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].start, utc(2026, 12, 14, 12, 0));
    EXPECT_TRUE(eventsBetween(utc(2026, 12, 14, 13, 0), utc(2026, 12, 14, 14, 0)).empty());
}

// A calendar the user keeps is read whole before a flood of other files
// is read at all: at the first reading, since it is older than they are,
// and at every later one, since it was read before them, whatever their
// times say.
TEST_F(CalendarStoreTest, AKeptCalendarIsReadWholeBeforeAFloodOfOtherFiles) {
    const Time noon = utc(2026, 12, 14, 12, 0);
    auto event = [](const std::string& uid, const std::string& start, const std::string& extra = "") {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT30M\r\n" + extra + "END:VEVENT\r\n";
    };
    // 30 KB of past meetings, then the meeting of the moment.
    std::string kept;
    // Each entry takes a little over 300 bytes, so the loop stops just past 30,000 and the whole
    // file stays under the 32 KB a file may take. The meeting that matters is added last and is
    // found only if the file is read to its end.
    for (int i = 0; kept.size() < 30000; ++i) kept += event("past-" + std::to_string(i), "20200101T090000Z", "DESCRIPTION:" + std::string(200, 'x') + "\r\n");
    kept += event("standup", "20261214T120000Z", "LOCATION:https://zoom.us/j/1\r\n");
    const auto keptFile = temp.write("calendars/work.ics", calendar("", kept));
    // Makes this file older than the flood. By name it would come last, since the prefixes "a" and
    // "b" both sort before "work".
    fs::last_write_time(keptFile, fs::last_write_time(keptFile) - std::chrono::hours(24));
    // Files of junk at the same moment, each a third of what one file may take.
    auto flood = [&](const std::string& prefix) {
        std::string junk;
        // These events run from 11:55 to 12:25 and so overlap the window asked about; they can't
        // be set aside for being far from it.
        for (int i = 0; junk.size() < 10000; ++i) junk += event(prefix + std::to_string(i), "20261214T115500Z");
        // Forty files of about 10 KB come to some 400 KB, far beyond the 64 KB of a query.
        // Numbering from 100 keeps three digits, so order by name is also order by number.
        for (int f = 0; f < 40; ++f) temp.write("calendars/" + prefix + std::to_string(100 + f) + ".ics", calendar("", junk));
    };
    flood("a");
    CalendarStore::Limits limits;
    limits.fileBytes = 32 << 10;
    limits.queryBytes = 64 << 10;
    // Makes a new store each time, so the second call can succeed only if the knowledge of what
    // was read earlier outlives a single store object.
    auto hasStandup = [&] {
        CalendarStore store(folder, limits);
        const auto list = store.events(noon - std::chrono::minutes(10), noon + std::chrono::minutes(10), store.calendars());
        return std::any_of(list.begin(), list.end(), [](const auto& e) { return e.identifier == "standup"; });
    };
    testing::internal::CaptureStderr();
    EXPECT_TRUE(hasStandup());
    // A flood that arrives later, dated years back.
    flood("b");
    for (int f = 0; f < 40; ++f) {
        const auto path = folder / ("b" + std::to_string(100 + f) + ".ics");
        // Three years back makes all forty files older than work.ics, which is one day back. Going
        // by age alone, they would now use up the query's bytes before it.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365 * 3));
    }
    EXPECT_TRUE(hasStandup());
    const std::string said = testing::internal::GetCapturedStderr();
    // The capture spans both queries, so work.ics must not be complained about in either. The
    // check on a139, the last of the first flood, proves that the byte bound was really reached.
    EXPECT_EQ(said.find("work.ics"), std::string::npos) << said;
    EXPECT_NE(said.find("a139.ics: not read"), std::string::npos) << said;
}

// What takes a place among the events a file and a query hold is what may
// fall near the stretch asked about: a calendar's past and far future cost
// a look. An occurrence moved away from the stretch stays away, and a file
// asked about another stretch is read again for it.
TEST_F(CalendarStoreTest, OnlyWhatMayFallNearTheStretchTakesAPlace) {
    using testsupport::calendarStamp;
    auto event = [](const std::string& uid, Time start, const std::string& extra = "") {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + calendarStamp(start) + "\r\nDURATION:PT30M\r\n" + extra +
               "END:VEVENT\r\n";
    };
    const Time noon = utc(2026, 12, 14, 12, 0);
    const Time firstOld = utc(2020, 3, 1, 9, 0);
    // A fixed 30 days, not a calendar month, so every start keeps its 09:00.
    const auto month = std::chrono::hours(24 * 30);
    std::string body;
    for (int i = 0; i < 20; ++i) body += event("old-" + std::to_string(i), firstOld + i * month);
    // Began before the stretch like "daily" below, but its UNTIL lies years before it; a repeating
    // rule alone must not earn a place.
    body += event("ended", utc(2020, 1, 6, 12, 0), "RRULE:FREQ=WEEKLY;UNTIL=20210101T000000Z\r\n");
    body += event("daily", utc(2020, 1, 2, 12, 0), "RRULE:FREQ=DAILY\r\n");
    body += event("moved", utc(2026, 12, 7, 12, 0), "RRULE:FREQ=WEEKLY\r\n");
    // Moves the 14 December occurrence of "moved" to 1 January 2020. It shares the UID and differs
    // in its title, which is why the lookup below compares titles.
    body += "BEGIN:VEVENT\r\nUID:moved\r\nSUMMARY:moved away\r\nRECURRENCE-ID:20261214T120000Z\r\nDTSTART:20200101T120000Z\r\n"
            "DURATION:PT30M\r\nEND:VEVENT\r\n";
    // Starts in 2019 without a rule and reaches the stretch only through its RDATE, so judging it
    // by DTSTART would lose it.
    body += event("listed", utc(2019, 1, 1, 9, 0), "RDATE:20261214T115000Z\r\n");
    for (int i = 0; i < 10; ++i) body += event("ahead-" + std::to_string(i), utc(2030, 1, 1, 9, 0) + i * month);
    const auto file = temp.write("calendars/work.ics", calendar("", body));

    CalendarStore::Limits limits;
    // The file holds 35 events, and only four have to do with the first stretch: "daily",
    // "listed", "moved" and its moved occurrence. A place spent on any other could push one of
    // them out.
    limits.fileEvents = 4;
    // One store serves all three queries, so what it kept for the first stretch must not be taken
    // as the answer for the next.
    CalendarStore store(folder, limits);
    auto found = [&](Time from, Time to) {
        std::vector<std::pair<std::string, Time>> out;
        for (const auto& e : store.events(from, to, store.calendars())) out.emplace_back(e.title.value_or(""), e.start);
        std::sort(out.begin(), out.end());
        return out;
    };
    testing::internal::CaptureStderr();
    // "listed" starts at 11:50, exactly on the lower edge, and counts. "moved" is absent although
    // its rule falls on noon that day, because that occurrence was moved.
    EXPECT_EQ(found(noon - std::chrono::minutes(10), noon + std::chrono::minutes(10)),
              (std::vector<std::pair<std::string, Time>>{{"daily", noon}, {"listed", noon - std::chrono::minutes(10)}}));
    // Five steps of 30 days after 1 March 2020 is 29 July at 09:00. "daily" runs at 12:00 and so
    // stays outside this window.
    const Time sixth = firstOld + 5 * month;
    EXPECT_EQ(found(sixth - std::chrono::minutes(10), sixth + std::chrono::minutes(10)),
              (std::vector<std::pair<std::string, Time>>{{"old-5", sixth}}));
    // "daily" begins a day later, on 2 January, and "ended" on the 6th, so only the moved
    // occurrence falls here.
    EXPECT_EQ(found(utc(2020, 1, 1, 11, 0), utc(2020, 1, 1, 13, 0)),
              (std::vector<std::pair<std::string, Time>>{{"moved away", utc(2020, 1, 1, 12, 0)}}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find(file.string()), std::string::npos) << said;
}

// No calendar's past hides the meeting of the moment, at the bounds a
// reading has: two older files of 50,001 past meetings each (about 10 MB)
// read before the user's small current calendar, and an export of 60,000
// events whose last is the meeting of the moment.
TEST_F(CalendarStoreTest, NoCalendarsPastHidesTheMeetingOfTheMoment) {
    using testsupport::calendarStamp;
    const Time noon = utc(2026, 12, 14, 12, 0);
    auto past = [](const std::string& prefix, size_t count) {
        std::string out;
        out.reserve(count * 220);
        const Time first = utc(2019, 1, 1, 9, 0);
        for (size_t i = 0; i < count; ++i) {
            // One meeting an hour from 2019 on: 50,001 of them end in September 2024 and 59,999 in
            // November 2025, so none comes near December 2026.
            const Time start = first + std::chrono::hours(i);
            out += "BEGIN:VEVENT\r\nUID:" + prefix + std::to_string(i) + "\r\nSUMMARY:Past meeting " + std::to_string(i) +
                   "\r\nDTSTART:" + calendarStamp(start) + "\r\nDTEND:" + calendarStamp(start + std::chrono::minutes(30)) +
                   "\r\nLOCATION:Room 4, second floor\r\nDESCRIPTION:Notes on the project and on what comes next\r\nEND:VEVENT\r\n";
        }
        return out;
    };
    const std::string now = "BEGIN:VEVENT\r\nUID:now\r\nSUMMARY:Weekly sync\r\nDTSTART:20261214T115500Z\r\nDTEND:20261214T123000Z\r\n"
                            "LOCATION:https://zoom.us/j/1\r\nEND:VEVENT\r\n";
    auto holdsTheMeeting = [&](const fs::path& calendars) {
        // Uses the default limits, unlike the tests with small ones, since the point is that real
        // sizes fit within them.
        CalendarStore store(calendars);
        const auto list = store.events(noon - std::chrono::minutes(10), noon + std::chrono::minutes(10), store.calendars());
        return std::any_of(list.begin(), list.end(), [](const auto& e) { return e.identifier == "now"; });
    };
    testing::internal::CaptureStderr();

    for (const std::string name : {"archive-2019", "archive-2020"}) {
        const auto path = temp.write("older/" + name + ".ics", calendar("", past(name + "-", 50001)));
        // Guards the test itself: were the generated events made shorter, the archives might no
        // longer be large enough to strain the bounds.
        ASSERT_GT(fs::file_size(path), size_t(10) << 20);
        // Dated back so that the archives come before work.ics in a reading that takes older files
        // first.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 30));
    }
    temp.write("older/work.ics", calendar("", now));
    EXPECT_TRUE(holdsTheMeeting(temp / "older"));

    temp.write("export/export.ics", calendar("", past("exported-", 59999) + now));
    EXPECT_TRUE(holdsTheMeeting(temp / "export"));

    const std::string said = testing::internal::GetCapturedStderr();
    // Finding the meeting isn't enough: a report of a file left out or cut short would mean that a
    // bound was hit on the way.
    EXPECT_EQ(said.find("not read"), std::string::npos) << said;
    EXPECT_EQ(said.find("holds more than"), std::string::npos) << said;
}

// An event is read flat, whatever it nests: one that nests past the bound
// (a line folded inside "BEGIN" counts) or is larger than an event may be
// is passed over, and the events around it are read.
TEST_F(CalendarStoreTest, AnEventNestingPastTheBoundOrTooLargeIsPassedOverAndTheOthersRead) {
    auto event = [](const std::string& uid, const std::string& inside = "") {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART:20261214T120000Z\r\n" + inside + "END:VEVENT\r\n";
    };
    auto many = [](const std::string& lines, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += lines;
        return out;
    };
    // Counted from VCALENDAR as 1 and VEVENT as 2, the three alarms reach 5, past the bound of 4.
    // The second BEGIN is folded and the third is in lower case; missing either would leave the
    // count at 4 and let the event through.
    const std::string deep = "BEGIN:VALARM\r\nBEG\r\n IN:VALARM\r\nbegin:valarm\r\nEND:VALARM\r\nEND:VALARM\r\nEND:VALARM\r\n";
    // Reaches exactly 4 with X-PART, so it shows that the bound itself is still allowed.
    const std::string shallow = "BEGIN:VALARM\r\nTRIGGER:-PT5M\r\nBEGIN:X-PART\r\nEND:X-PART\r\nEND:VALARM\r\n";
    const auto file = temp.write("calendars/a.ics", calendar("", event("deep", deep) + event("shallow", shallow) +
                                                               event("large", many("COMMENT:" + std::string(200, 'x') + "\r\nLOCATION:" +
                                                                                       std::string(200, 'y') + "\r\n", 10)) +
                                                               event("after")));
    CalendarStore::Limits limits;
    limits.depth = 4;
    limits.eventBytes = 2048;
    CalendarStore store(folder, limits);
    testing::internal::CaptureStderr();
    std::vector<std::string> found;
    for (const auto& e : store.events(utc(2026, 12, 14, 11, 0), utc(2026, 12, 14, 13, 0), store.calendars()))
        found.push_back(e.identifier.value_or(""));
    const std::string said = testing::internal::GetCapturedStderr();
    std::sort(found.begin(), found.end());
    // "after" follows the oversized event, so its presence shows that reading picks up again at
    // the right place.
    EXPECT_EQ(found, (std::vector<std::string>{"after", "shallow"}));
    EXPECT_NE(said.find(file.string() + ": nests components more than 4 deep"), std::string::npos) << said;
    EXPECT_NE(said.find(file.string() + ": holds an event or time zone larger than 2 KB"), std::string::npos) << said;
}

// The zones that files describe are worked out within a bound of each
// query: what one query leaves, the next takes up, and a zone worked out
// is not worked out again while its file is unchanged.
TEST_F(CalendarStoreTest, TheZonesFilesDescribeAreWorkedOutAFewAQuery) {
    auto described = [](const std::string& name) {
        return "BEGIN:VTIMEZONE\r\nTZID:" + name +
               "\r\nBEGIN:STANDARD\r\nDTSTART:16011028T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
               "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\n"
               "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    };
    // What working out one such zone takes.
    RepeatRule october, march;
    // These rules repeat by hand what described() writes as text. The two must stay alike, or the
    // steps measured here no longer match what a file's zone costs. In byDay, {-1, 6} stands for
    // -1SU, the last Sunday.
    october.frequency = march.frequency = RepeatRule::Frequency::yearly;
    october.byMonth = {10};
    march.byMonth = {3};
    october.byDay = march.byDay = {{-1, 6}};
    const auto at = [](int y, int mo, int d, int h) { return Recurrence::localSeconds({y, mo, d, h, 0, 0}); };
    int64_t steps = 0;
    // Offsets are in seconds, so 7200 to 3600 is +0200 to +0100. The call is made for the step
    // count it leaves in steps; the zone itself is only checked to exist.
    ASSERT_NE(TimeZone::described({{at(1601, 10, 28, 3), 7200, 3600, october, {}, {}}, {at(1601, 3, 25, 2), 3600, 7200, march, {}, {}}},
                                  TimeZone::Bounds{}, &steps),
              nullptr);
    for (int i = 1; i <= 4; ++i) {
        // Made-up names that the system's zone database doesn't have, so each zone can come only
        // from its own file.
        const std::string zone = "Custom Zone " + std::to_string(i);
        temp.write("calendars/zone-" + std::to_string(i) + ".ics",
                   calendar(described(zone), "BEGIN:VEVENT\r\nUID:meeting-" + std::to_string(i) + "\r\nDTSTART;TZID=" + zone +
                                                 ":20261214T130000\r\nDURATION:PT30M\r\nEND:VEVENT\r\n"));
    }
    CalendarStore::Limits limits;
    // Room for one zone and half of another, so each query finishes exactly one.
    limits.zoneSteps = steps * 3 / 2;
    // Kept across the four queries, so that each builds on the zones worked out before it.
    CalendarStore store(folder, limits);
    testing::internal::CaptureStderr();
    for (size_t query = 1; query <= 4; ++query) {
        const auto found = store.events(utc(2026, 12, 14, 11, 0), utc(2026, 12, 14, 13, 0), store.calendars());
        // Query n finds n meetings: one whose zone isn't worked out yet is left out, not shown at
        // a guessed time. Once in, it must be right: 13:00 in December at +0100 is 12:00Z.
        EXPECT_EQ(found.size(), query);
        for (const auto& e : found) EXPECT_EQ(e.start, utc(2026, 12, 14, 12, 0));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("describes more time zones than one reading works out"), std::string::npos) << said;
}

}  // namespace
