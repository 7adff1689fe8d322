// The next calendar meetings, read from real calendar files.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "platform/calendar/CalendarStore.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/windows/RecordingsWindow/UpcomingMeeting.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using fixtures::at;
using Person = UpcomingMeeting::Person;

namespace {
std::string event(const std::string& uid, const std::string& start, const std::string& end, const std::string& more) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250301T000000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end +
           "\r\n" + more + "END:VEVENT\r\n";
}

std::string calendar(const std::string& name, const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nX-WR-CALNAME:" + name + "\r\n" + events +
           "END:VCALENDAR\r\n";
}

// A home whose configuration names a calendar folder with a work calendar
// (named after the user's address) and a private one the user switched off.
struct Calendars {
    testsupport::TempHome home;
    std::filesystem::path folder = home.path() / "calendars";

    Calendars() {
        home.write(".config/vesk-scribwell/config.json",
                   R"({"calendar_folder": ")" + folder.string() +
                       R"(", "calendar_excluded": ["private.ics"], "user_name": "  Ann Example  "})");
        std::string work =
            event("standup", "20250304T090000Z", "20250304T091500Z",
                  "SUMMARY:Standup\r\n"
                  "ORGANIZER;CN=Ann E.:mailto:ann@example.test\r\n"
                  "ATTENDEE;CN=Bob:mailto:bob@example.test\r\n"
                  "ATTENDEE;CN=Carol:MAILTO:carol%2Bwork@example.test\r\n"
                  "ATTENDEE;CN=Room 4;CUTYPE=ROOM:mailto:room4@example.test\r\n"
                  "ATTENDEE;CN=Beamer;CUTYPE=RESOURCE:mailto:beamer@example.test\r\n"
                  "ATTENDEE;CN=Dan;PARTSTAT=DECLINED:mailto:dan@example.test\r\n"
                  "ATTENDEE;CN=Eve:urn:uuid:1234\r\n"
                  "ATTENDEE;CN=Broken:mailto:bad%zzescape@example.test\r\n") +
            event("allday", "20250305", "20250306", "SUMMARY:Holiday\r\n") +
            event("cancelled", "20250304T120000Z", "20250304T130000Z", "SUMMARY:Dropped\r\nSTATUS:CANCELLED\r\n") +
            event("review", "20250304T100000Z", "20250304T110000Z", "SUMMARY:Review\r\n") +
            event("retro", "20250304T100000Z", "20250304T103000Z", "SUMMARY:Retro\r\n") +
            event("untitled", "20250305T100000Z", "20250305T103000Z", "") +
            event("later", "20250311T075900Z", "20250311T090000Z",
                  "SUMMARY:Planning\r\nATTENDEE;CN=Annie:mailto:ANN@example.test\r\n") +
            event("toolate", "20250311T080000Z", "20250311T090000Z", "SUMMARY:Next week\r\n");
        home.write("calendars/work.ics", calendar("ann@example.test", work));
        home.write("calendars/private.ics",
                   calendar("Private", event("dentist", "20250304T083000Z", "20250304T090000Z", "SUMMARY:Dentist\r\n")));
    }
};

const SystemTime from = at("2025-03-04T08:00:00Z");
}  // namespace

TEST(UpcomingMeetings, NextMeetingsOfTheWeekWithTheirPeople) {
    Calendars c;
    auto meetings = UpcomingMeeting::next(from, 10, true);
    std::vector<std::string> titles;
    for (const auto& m : meetings) titles.push_back(m.title);
    // No all-day or cancelled event, nothing of the calendar switched off,
    // nothing that starts a whole week after `from`.
    EXPECT_EQ(titles, (std::vector<std::string>{"Standup", "Review", "Retro", "", "Planning"}));
    ASSERT_FALSE(meetings.empty());
    const auto& standup = meetings[0];
    EXPECT_EQ(standup.start, at("2025-03-04T09:00:00Z"));
    EXPECT_EQ(standup.end, at("2025-03-04T09:15:00Z"));
    EXPECT_EQ(standup.calendar, "ann@example.test");
    // Organizer first; no room, resource or one who declined; addresses
    // from "mailto:" links only, decoded.
    EXPECT_EQ(standup.attendees, (std::vector<Person>{{"Ann E.", "ann@example.test"},
                                                      {"Bob", "bob@example.test"},
                                                      {"Carol", "carol+work@example.test"},
                                                      {"Eve", std::nullopt},
                                                      {"Broken", std::nullopt}}));
    // The user: the calendar named by an address, the configured name, and
    // every participant carrying that address, in all the week's meetings.
    EXPECT_EQ(standup.me, (std::set<std::string>{"ann@example.test", "Ann Example", "Ann E.", "Annie", "ANN@example.test"}));
    for (const auto& m : meetings) EXPECT_EQ(m.me, standup.me);
}

TEST(UpcomingMeetings, SameStartKeepsTheCalendarOrderAndTheLimitCountsAfterSorting) {
    Calendars c;
    platform::CalendarStore store(c.folder);
    std::vector<std::string> stored;
    for (const auto& e : store.events(from, from + std::chrono::hours(24 * 7), store.calendars()))
        if (e.title && (*e.title == "Review" || *e.title == "Retro")) stored.push_back(*e.title);
    auto meetings = UpcomingMeeting::next(from, 3, true);
    ASSERT_EQ(meetings.size(), 3u);
    EXPECT_EQ(meetings[0].title, "Standup");
    EXPECT_EQ((std::vector<std::string>{meetings[1].title, meetings[2].title}), stored);
    // The user's identities still come from the whole week.
    EXPECT_TRUE(meetings[0].me.count("Annie"));
}

TEST(UpcomingMeetings, NothingWithoutAccessOrOutsideTheApplication) {
    Calendars c;
    EXPECT_TRUE(UpcomingMeeting::next(from, 3, false).empty());
    EXPECT_TRUE(UpcomingMeeting::next(from, 0, true).empty());
    // No calendar folder: no access, and nobody is asked.
    c.home.write(".config/vesk-scribwell/config.json", "{}");
    EXPECT_TRUE(UpcomingMeeting::next(from, 3, true).empty());
    // Every calendar switched off.
    c.home.write(".config/vesk-scribwell/config.json",
                 R"({"calendar_folder": ")" + c.folder.string() + R"(", "calendar_excluded": ["work.ics", "private.ics"]})");
    EXPECT_TRUE(UpcomingMeeting::next(from, 3, true).empty());
    // A setting that is not a list of texts excludes nothing.
    c.home.write(".config/vesk-scribwell/config.json",
                 R"({"calendar_folder": ")" + c.folder.string() + R"(", "calendar_excluded": "work.ics"})");
    auto all = UpcomingMeeting::next(from, 10, true);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].title, "Dentist");
}

TEST(UpcomingMeetings, MailtoAddresses) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"mailto:a@b.test", "a@b.test"},
        {"MailTo:A%40B.test", "A@B.test"},
        {"mailto:%D0%B0@b.test", "а@b.test"},
        {"mailto:%FF@b.test", std::nullopt},  // not UTF-8
        {"mailto:a%4@b.test", std::nullopt},
        {"mailto:a%", std::nullopt},
        {"https://b.test", std::nullopt},
        {std::nullopt, std::nullopt}};
    for (const auto& [url, address] : cases) EXPECT_EQ(UpcomingMeeting::address(url), address) << url.value_or("none");
}
