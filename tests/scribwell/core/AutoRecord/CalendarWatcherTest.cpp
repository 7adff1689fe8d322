// The calendar watcher over real iCalendar files, and the calendar choice.
#include <gtest/gtest.h>

#include "scribwell/core/AutoRecord/AutoRecordController.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/AutoRecord/CalendarChoice.h"
#include "scribwell/core/AutoRecord/CalendarReader.h"
#include "scribwell/core/AutoRecord/CalendarWatcher.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"
#include "tests/support/CalendarStamp.h"

#include <thread>

using namespace scribwell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Time = std::chrono::system_clock::time_point;
const Time noon = std::chrono::system_clock::from_time_t(1'797'249'600);  // 2026-12-14T12:00:00Z

// Builds one VEVENT whose id is also its title, so tests can compare ids alone. `extra` goes in as
// it stands and must consist of complete lines that end in CRLF.
std::string event(const std::string& uid, Time start, const std::string& extra, std::chrono::seconds length = 1800s) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + testsupport::calendarStamp(start) + "\r\nDTEND:" + testsupport::calendarStamp(start + length) +
           "\r\n" + extra + "END:VEVENT\r\n";
}

std::string calendarFile(const std::string& events) { return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + events + "END:VCALENDAR\r\n"; }

// Gives each test its own home and calendar folder, so that configuration written through
// Config::update lands in the temporary directory. `temp` has to stay the first member: the other
// two are built from its path, and it must be destroyed after them.
class CalendarWatcherTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    Home::Scope home{Home{temp / "home", Home::Environment{}}};
    fs::path folder = temp / "calendars";

    std::unique_ptr<CalendarWatcher> watcher() {
        auto w = std::make_unique<CalendarWatcher>(std::make_shared<platform::CalendarStore>(folder));
        // Access is requested before the watcher is handed out, because one that has not asked yet
        // answers every question with nothing.
        w->requestAccess();
        return w;
    }
};

TEST(CalendarWatcherConvert, DecidesWhatLooksLikeACall) {
    struct Case {
        std::vector<platform::CalendarParticipant> attendees;
        std::optional<std::string> location, url, notes;
        // Kept apart from the text of the notes: the fourth and fifth cases carry the same kind of
        // address, and it counts only where this flag is set.
        bool hasNotes;
        bool call;
        // The expected link is the location, or the URL where the location is missing or blank. It
        // need not be an address: "Room 4" is passed on as it is, though it does not make the
        // meeting a call.
        std::optional<std::string> link;
    };
    platform::CalendarParticipant ann{"Ann", "mailto:ann@example.test"}, bob{std::nullopt, "mailto:bob@example.test"};
    // A meeting looks like a call through a known call address in its location, URL or notes, in
    // capitals or not, or through two attendees. One attendee alone is not enough.
    std::vector<Case> cases = {
        {{ann}, "https://us02web.zoom.us/j/123", std::nullopt, std::nullopt, false, true, "https://us02web.zoom.us/j/123"},
        {{ann, bob}, std::nullopt, std::nullopt, std::nullopt, false, true, std::nullopt},
        {{ann}, "Room 4", std::nullopt, std::nullopt, false, false, "Room 4"},
        {{}, std::nullopt, std::nullopt, "Join at MEET.GOOGLE.COM/abc", true, true, std::nullopt},
        {{}, std::nullopt, std::nullopt, "Join at meet.google.com/abc", false, false, std::nullopt},
        {{}, " \t ", "https://telemost.yandex.ru/j/1", std::nullopt, false, true, "https://telemost.yandex.ru/j/1"},
        {{}, " \t ", std::nullopt, std::nullopt, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        platform::CalendarEvent e;
        e.attendees = c.attendees;
        e.location = c.location;
        e.url = c.url;
        e.notes = c.notes;
        e.hasNotes = c.hasNotes;
        auto m = CalendarWatcher::convert(e);
        EXPECT_EQ(m.looksLikeCall, c.call) << c.location.value_or("") << c.notes.value_or("");
        EXPECT_EQ(m.link, c.link);
        EXPECT_EQ(m.title, "meeting");
        EXPECT_EQ(m.id.size(), 36u);  // a fresh UUID for an event without one
    }
    platform::CalendarEvent two;
    two.attendees = {ann, bob};
    // An attendee without a name is shown by the address, with the leading mailto: taken off.
    EXPECT_EQ(CalendarWatcher::convert(two).attendees, (std::vector<std::string>{"Ann", "bob@example.test"}));
}

TEST_F(CalendarWatcherTest, FindsMeetingsThatJustBeganWithinTheWindow) {
    std::string call = "ATTENDEE:mailto:a@x.test\r\nATTENDEE:mailto:b@x.test\r\n";
    temp.write("calendars/work.ics",
               calendarFile(event("soon", noon + 20s, call) + event("later", noon + 40s, call) + event("edge", noon - 180s, call) +
                            event("gone", noon - 181s, call) + event("solo", noon, "") +
                            event("cancelled", noon, call + "STATUS:CANCELLED\r\n") +
                            "BEGIN:VEVENT\r\nUID:allday\r\nDTSTART;VALUE=DATE:20261214\r\n" + call + "END:VEVENT\r\n"));
    auto w = watcher();
    std::vector<std::string> ids;
    for (auto& m : w->justStarted(noon, 180)) ids.push_back(m.id);
    // The result comes in order of start, not in the order of the file, where "soon" stands before
    // "edge".
    EXPECT_EQ(ids, (std::vector<std::string>{"edge", "soon"}));
}

TEST_F(CalendarWatcherTest, BestMatchPrefersTheFirstCallLikeMeeting) {
    std::string call = "LOCATION:https://zoom.us/j/1\r\n";
    temp.write("calendars/work.ics", calendarFile(event("plain", noon - 420s, "") + event("first", noon - 240s, call) +
                                                  event("second", noon + 60s, call)));
    auto w = watcher();
    // At this moment "plain" began 470 s ago, "first" 290 s ago, and "second" begins in 10 s. The
    // one that is no call is passed over, and of the other two the earlier start wins.
    EXPECT_EQ(w->bestMatch(noon + 50s)->id, "first");  // even though the later one is closer
    EXPECT_EQ(w->bestMatch(noon - 7200s), std::nullopt);
}

TEST_F(CalendarWatcherTest, NothingWithoutAccessOrWithEveryCalendarExcluded) {
    temp.write("calendars/work.ics", calendarFile(event("a", noon, "ATTENDEE:mailto:a@x.test\r\nATTENDEE:mailto:b@x.test\r\n")));
    // This watcher never asks for access, so it finds nothing although the folder holds a fitting
    // meeting.
    CalendarWatcher unsettled(std::make_shared<platform::CalendarStore>(folder));
    EXPECT_TRUE(unsettled.justStarted(noon, 180).empty());
    EXPECT_EQ(unsettled.bestMatch(noon), std::nullopt);

    testing::internal::CaptureStderr();
    // Having no folder and having one that does not exist both leave the watcher without access.
    // Their messages are captured together, and each of the two texts must turn up.
    CalendarWatcher none(std::make_shared<platform::CalendarStore>(std::nullopt));
    none.requestAccess();
    CalendarWatcher missing(std::make_shared<platform::CalendarStore>(temp / "nowhere"));
    missing.requestAccess();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(none.authorized() || missing.authorized());
    EXPECT_NE(err.find("calendar access denied — auto-record falls back to mic activity only\n"), std::string::npos);
    EXPECT_NE(err.find("calendar access not granted — sessions will be named by time\n"), std::string::npos);

    auto w = watcher();
    EXPECT_EQ(w->justStarted(noon, 180).size(), 1u);
    // A calendar is excluded by its path within the folder. The same watcher heeds the change at
    // its next question, without being made again.
    ASSERT_TRUE(Config::update(Config::Key::calendarExcluded, nlohmann::json{"work.ics"}));
    EXPECT_TRUE(w->justStarted(noon, 180).empty());
    // A setting that is not a list excludes nothing, so a mistyped value does not hide the
    // calendars.
    ASSERT_TRUE(Config::update(Config::Key::calendarExcluded, nlohmann::json("not a list")));
    EXPECT_EQ(w->justStarted(noon, 180).size(), 1u);
}

// Runs the main queue (no event loop here) until `done`, a minute at most.
bool answered(const std::function<bool()>& done) {
    // Measured on the steady clock, so that a change of the system time cannot shorten or stretch
    // the wait.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        // Answers from the worker arrive as work on the main queue. They have to be run here
        // before `done` can see them, and the short sleep gives the worker time to post more.
        platform::MainQueue::drain();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The window thread's questions are answered at once from the meetings read
// last (nothing before the first read is back), a start's question later on
// the main queue; nothing is told once the reader has gone.
TEST_F(CalendarWatcherTest, TheReaderAnswersFromItsLastReadAndReadsOnItsWorker) {
    std::string call = "LOCATION:https://zoom.us/j/1\r\n";
    temp.write("calendars/work.ics", calendarFile(event("plain", noon - 420s, "") + event("first", noon - 240s, call)));
    auto w = std::make_shared<CalendarWatcher>(std::make_shared<platform::CalendarStore>(folder));
    auto reader = std::make_unique<CalendarReader>(w);
    reader->requestAccess();
    // The file is already there, but the read has only been asked for. The answer is nothing
    // rather than a wait, and repeated asking below gets the meeting once the read is back.
    EXPECT_EQ(reader->bestMatch(noon), std::nullopt);
    std::optional<CalendarMeeting> held;
    ASSERT_TRUE(answered([&] { return (held = reader->bestMatch(noon)).has_value(); }));
    EXPECT_EQ(held->id, "first");
    // "first" began at noon - 240 s. Asked about noon - 200 s that is 40 s ago and within the
    // window; asked about noon + 200 s it is 440 s ago and outside.
    EXPECT_EQ(reader->justStarted(noon - 200s, 180).size(), 1u);
    EXPECT_TRUE(reader->justStarted(noon + 200s, 180).empty());

    // The outer optional tells whether the callback ran, the inner one whether it was given a
    // meeting. A single one could not tell "no answer yet" from "no meeting".
    std::optional<std::optional<CalendarMeeting>> told;
    reader->readBestMatch(noon + 50s, [&](std::optional<CalendarMeeting> m) { told = std::move(m); });
    ASSERT_TRUE(answered([&] { return told.has_value(); }));
    ASSERT_TRUE(told->has_value());
    EXPECT_EQ((*told)->id, "first");

    bool late = false;
    reader->readBestMatch(noon, [&](std::optional<CalendarMeeting>) { late = true; });
    // The reader goes before the main queue is drained, so an answer posted in the meantime would
    // run in the next line if it were not held back.
    reader.reset();
    platform::MainQueue::drain();
    EXPECT_FALSE(late);
}

TEST_F(CalendarWatcherTest, ReadsTheFolderNamedInTheConfiguration) {
    EXPECT_EQ(CalendarWatcher::configuredFolder(), std::nullopt);
    ASSERT_TRUE(Config::update(std::vector<std::string>{"calendar_folder"}, nlohmann::json(folder.string())));
    EXPECT_EQ(CalendarWatcher::configuredFolder(), folder);
}

// A watcher made without a store reads the folder the configuration names
// at each question: chosen, changed or emptied while it runs.
TEST_F(CalendarWatcherTest, FollowsTheConfiguredFolderAtEachQuestion) {
    const std::string call = "LOCATION:https://zoom.us/j/1\r\n";
    temp.write("calendars/work.ics", calendarFile(event("design", noon - 60s, call)));
    temp.write("other/team.ics", calendarFile(event("budget", noon - 60s, call)));
    CalendarWatcher w;
    w.requestAccess();
    // Each step sets the folder and then asks the same watcher, going from none to one, to
    // another, to one that does not exist and back to none. Without an id the step expects no
    // meeting and no access.
    const std::pair<std::optional<fs::path>, std::optional<std::string>> steps[] = {
        {std::nullopt, std::nullopt},
        {folder, "design"},
        {temp / "other", "budget"},
        {temp / "nowhere", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    testing::internal::CaptureStderr();
    for (const auto& [chosen, id] : steps) {
        // An empty value removes the key from the configuration instead of storing an empty one.
        ASSERT_TRUE(Config::update(std::vector<std::string>{"calendar_folder"},
                                   chosen ? std::optional(nlohmann::json(chosen->string())) : std::nullopt));
        EXPECT_EQ(w.folder(), chosen);
        const auto match = w.bestMatch(noon);
        EXPECT_EQ(match ? std::optional(match->id) : std::nullopt, id) << chosen.value_or("none");
        EXPECT_EQ(w.authorized(), id.has_value());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("calendar access not granted — sessions will be named by time"), std::string::npos) << said;
}

// The reader follows the folder without being asked: a calendar file
// added, in the folder or in an account's folder made in it, or removed,
// is read at once; and a change of the settings drops what was read of the
// folder before.
TEST_F(CalendarWatcherTest, TheReaderFollowsTheFolderAndTheSettings) {
    const std::string call = "LOCATION:https://zoom.us/j/1\r\n";
    temp.write("calendars/work.ics", calendarFile(event("design", noon - 60s, call)));
    ASSERT_TRUE(Config::update(std::vector<std::string>{"calendar_folder"}, nlohmann::json(folder.string())));
    auto reader = std::make_unique<CalendarReader>(std::make_shared<CalendarWatcher>());
    reader->keepFresh(noon, 0s);
    // Waits until the reader holds exactly these meetings. The ids are sorted first because the
    // order of the calendars is not what is tested, and having no read at all does not count as
    // holding none.
    auto holds = [&](const std::vector<std::string>& ids) {
        return answered([&] {
            const auto* meetings = reader->heldMeetings();
            if (!meetings) return false;
            std::vector<std::string> held;
            for (const auto& m : *meetings) held.push_back(m.id);
            std::sort(held.begin(), held.end());
            return held == ids;
        });
    };
    ASSERT_TRUE(holds({"design"}));
    // The subfolder does not exist when the reader begins, so both the new folder and the file in
    // it have to be noticed.
    temp.write("calendars/Work/standup.ics", calendarFile(event("standup", noon + 60s, call)));
    EXPECT_TRUE(holds({"design", "standup"}));
    fs::remove(folder / "work.ics");
    EXPECT_TRUE(holds({"standup"}));

    ASSERT_TRUE(Config::update(Config::Key::calendarExcluded, nlohmann::json{"Work/standup.ics"}));
    reader->followSettings();
    // What was held is dropped at once. The empty list expected next can therefore come only from
    // a new read, one that leaves the excluded calendar out.
    EXPECT_FALSE(reader->holdsARead());
    EXPECT_TRUE(holds({}));
    ASSERT_TRUE(Config::update(Config::Key::calendarExcluded, std::nullopt));
    ASSERT_TRUE(Config::update(std::vector<std::string>{"calendar_folder"}, std::nullopt));
    reader->followSettings();
    EXPECT_EQ(reader->bestMatch(noon), std::nullopt);
    // Without a folder a read still comes back, with nothing in it, so the reader holds an empty
    // list and not the meetings of the former folder.
    EXPECT_TRUE(holds({}));
}

// A start reads the calendar as it stands, not as it was read last: a
// meeting renamed or removed since, and a folder named by an edit of
// config.json that the settings check has not seen yet.
TEST_F(CalendarWatcherTest, AStartsMeetingIsReadAsTheCalendarStandsNow) {
    const std::string call = "LOCATION:https://zoom.us/j/1\r\n";
    // Unlike event(), takes id and title separately, so that a meeting can be renamed and keep its
    // identity.
    auto titled = [&](const std::string& uid, const std::string& title, Time start) {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title + "\r\nDTSTART:" + testsupport::calendarStamp(start) +
               "\r\nDTEND:" + testsupport::calendarStamp(start + 1800s) + "\r\n" + call + "END:VEVENT\r\n";
    };
    temp.write("calendars/work.ics", calendarFile(titled("design", "Design review", noon - 60s)));
    temp.write("other/team.ics", calendarFile(titled("budget", "Budget review", noon - 60s)));
    ASSERT_TRUE(Config::update(std::vector<std::string>{"calendar_folder"}, nlohmann::json(folder.string())));
    auto reader = std::make_unique<CalendarReader>(std::make_shared<CalendarWatcher>());
    reader->keepFresh(noon, 0s);
    ASSERT_TRUE(answered([&] { return reader->bestMatch(noon).has_value(); }));
    EXPECT_EQ(reader->bestMatch(noon)->title, "Design review");

    // Asks the way a start does and waits for the answer. `known` names the occurrence the start
    // is for; without it the best match is wanted. No answer and no meeting both come back empty,
    // so the wait is checked on its own.
    auto read = [&](std::optional<CalendarReader::Occurrence> known) {
        std::optional<std::optional<CalendarMeeting>> told;
        reader->readMeetingOf(noon, known, [&](std::optional<CalendarMeeting> m) { told = std::move(m); });
        EXPECT_TRUE(answered([&] { return told.has_value(); }));
        return told.value_or(std::nullopt);
    };
    const CalendarReader::Occurrence design{"design", noon - 60s};
    // Written straight before the question, with no wait for the reader to notice. The new title
    // can come only from reading the file again for this question.
    temp.write("calendars/work.ics", calendarFile(titled("design", "Design review, moved to Thursday", noon - 60s)));
    auto now = read(std::nullopt);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->title, "Design review, moved to Thursday");
    now = read(design);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->title, "Design review, moved to Thursday");

    temp.write("calendars/work.ics", calendarFile(titled("standup", "Standup", noon - 120s)));
    // A start for a known occurrence gets that meeting or none. The standup would fit the moment,
    // and is what the next question without an occurrence finds, but it must not take the place of
    // the removed one.
    EXPECT_EQ(read(design), std::nullopt);
    now = read(std::nullopt);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->id, "standup");

    // config.json edited by hand: nothing read of the folder before answers,
    // and a start reads the folder it names now.
    temp.write("home/.config/vesk-scribwell/config.json",
               nlohmann::json{{"calendar_folder", (temp / "other").string()}}.dump());
    // followSettings() has not been called. The reader itself has to see that the folder is no
    // longer the one it read, and so gives no meeting from the former one.
    EXPECT_EQ(reader->bestMatch(noon), std::nullopt);
    now = read(std::nullopt);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->title, "Budget review");
}

// A calendar that is a link to a file elsewhere is followed too: a change
// of that file is read without anyone asking.
TEST_F(CalendarWatcherTest, TheReaderFollowsTheFileALinkedCalendarPointsTo) {
    const std::string call = "LOCATION:https://zoom.us/j/1\r\n";
    temp.write("elsewhere/shared.ics", calendarFile(event("design", noon - 60s, call)));
    fs::create_directories(folder);
    // A change of the shared file leaves the link and its folder untouched, so watching the
    // calendar folder alone would not notice it.
    fs::create_symlink(temp / "elsewhere" / "shared.ics", folder / "shared.ics");
    ASSERT_TRUE(Config::update(std::vector<std::string>{"calendar_folder"}, nlohmann::json(folder.string())));
    auto reader = std::make_unique<CalendarReader>(std::make_shared<CalendarWatcher>());
    reader->keepFresh(noon, 0s);
    auto holds = [&](const std::string& id) {
        return answered([&] {
            const auto* meetings = reader->heldMeetings();
            // Exactly one meeting with the new id, so the one read before must be gone and not
            // merely joined by the next.
            return meetings && meetings->size() == 1 && meetings->front().id == id;
        });
    };
    ASSERT_TRUE(holds("design"));
    // Each change in turn, the second well after the watch began.
    for (const char* id : {"budget", "standup"}) {
        temp.write("elsewhere/shared.ics", calendarFile(event(id, noon - 60s, call)));
        EXPECT_TRUE(holds(id)) << id;
    }
}

TEST(CalendarChoiceTest, KeepsOnlyExclusions) {
    // The last argument says whether the calendar is to be used: false adds it to the exclusions,
    // true takes it out. Repeating either changes nothing, so no id is listed twice.
    EXPECT_EQ(CalendarChoice::excluded({"b"}, "a", false), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(CalendarChoice::excluded({"a", "b"}, "a", false), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(CalendarChoice::excluded({"b"}, "a", true), (std::vector<std::string>{"b"}));
    EXPECT_EQ(CalendarChoice::excluded({"a", "b"}, "a", true), (std::vector<std::string>{"b"}));

    std::vector<platform::CalendarInfo> calendars = {{"1", "A", "x", {}, {}}, {"2", "B", "x", {}, {}}, {"new", "C", "x", {}, {}}};
    // A calendar that nobody has decided about, such as "new", is used, and an excluded id that no
    // longer exists does no harm.
    auto used = CalendarChoice::used(calendars, {"2", "gone"});
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].id, "1");
    EXPECT_EQ(used[1].id, "new");

    // Sorted by the third field and then by title. Capitals come before small letters, so "Work"
    // stands ahead of "home"; an order blind to case would turn the two groups round.
    auto sorted = CalendarChoice::sorted({{"1", "b", "home", {}}, {"2", "Z", "Work", {}}, {"3", "a", "home", {}}, {"4", "A", "Work", {}}});
    std::vector<std::string> ids;
    for (auto& i : sorted) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "3", "1"}));

    testsupport::TempDir temp;
    temp.write("cal/a.ics", calendarFile(""));
    platform::CalendarStore store(temp / "cal");
    EXPECT_TRUE(CalendarChoice::items(store, false).empty());  // not the installed application
    EXPECT_EQ(CalendarChoice::items(store, true).size(), 1u);
}

}  // namespace

namespace {

TEST(AutoRecordSwitchTest, SwitchingOnRemovesTheKeyAndOffStoresFalse) {
    testsupport::TempDir temp;
    Home::Scope home{Home{temp / "home", Home::Environment{}}};
    // Reads the stored section back from the configuration file. Without one it gives a null
    // value, for which contains() is false, so the check after switching on holds whether the
    // section is gone or merely lacks the key.
    auto stored = [] {
        auto config = Config::load();
        return config && config->contains("auto_record") ? (*config)["auto_record"] : nlohmann::json();
    };
    ASSERT_TRUE(AutoRecordController::writeEnabled(false));
    EXPECT_EQ(stored(), (nlohmann::json{{"enabled", false}}));
    EXPECT_FALSE(Config::autoRecord().enabled);
    ASSERT_TRUE(AutoRecordController::writeEnabled(true));
    // On is the default and is stored as the absence of the key, not as true. Config::autoRecord()
    // must still report it as enabled.
    EXPECT_FALSE(stored().contains("enabled"));
    EXPECT_TRUE(Config::autoRecord().enabled);
}

}  // namespace
