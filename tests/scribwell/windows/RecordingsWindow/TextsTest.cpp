// The recordings window's texts and calculations, as tables, without a window.
#include <gtest/gtest.h>

#include <fstream>

#include "Fixtures.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/RecordingsWindow/MeetingRules.h"
#include "scribwell/windows/RecordingsWindow/DateText.h"
#include "scribwell/windows/RecordingsWindow/LocalCalendar.h"
#include "scribwell/windows/RecordingsWindow/RecordingCalendarView.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using fixtures::at;
using fixtures::item;
using Step = SessionInventory::Step;
using Span = RecordingCalendarView::Span;
namespace fs = std::filesystem;

namespace {
// Each test declares one of these after its English checks, since the language changes for as long
// as the object lives. Its end brings English back, which CalendarPeriods relies on after its
// inner block.
struct Russian {
    interface_language::Scope scope{InterfaceLanguage::russian};
};

// The template names the fields wanted, not their order or punctuation: "EEEdMMMy" gives "Mon, 3
// Mar 2025". The weekday is included so that a wrong first day of the week shows in the failure
// text.
std::string dayString(SystemTime t) { return DateText::formatter("EEEdMMMy").string(t); }
}  // namespace

TEST(RecordingTexts, ClockText) {
    // Fractions are cut, so 59.9 stays "00:59". Hours appear from 3600 seconds on: 3725.4 is 1
    // hour, 2 minutes and 5 seconds. A length below zero reads as zero.
    const std::pair<double, const char*> cases[] = {{0, "00:00"},        {59.9, "00:59"},   {61, "01:01"},
                                                    {3599, "59:59"},     {3600, "1:00:00"}, {3725.4, "1:02:05"},
                                                    {36000, "10:00:00"}, {-5, "00:00"}};
    for (auto [seconds, text] : cases) EXPECT_EQ(RecordingPlayerBar::clock(seconds), text) << seconds;
}

TEST(RecordingTexts, DayHeadings) {
    SystemTime now = at("2025-03-04T15:00:00Z");  // Tuesday afternoon in Berlin
    // The order matters, as a heading depends on the row just before. Row d has no start and gets
    // no heading, but it parts c from e, so "Yesterday" comes a second time at e. In the same way
    // h says "Today" again after the older g.
    std::vector<SessionInventory::Item> list{
        item("a", "2025-03-04T09:00:00Z"), item("b", "2025-03-04T08:00:00Z"), item("c", "2025-03-03T10:00:00Z"),
        item("d"),                          item("e", "2025-03-03T09:00:00Z"), item("f", "2025-02-27T12:00:00Z"),
        item("g", "2024-12-31T12:00:00Z"),  item("h", "2025-03-04T07:00:00Z")};
    // One entry for each row of the list above. The year is written only when it differs from the
    // year of `now`: 27 February 2025 goes without it, 31 December 2024 has it.
    const std::optional<std::string> expected[] = {"Today",
                                                   std::nullopt,
                                                   "Yesterday",
                                                   std::nullopt,
                                                   "Yesterday",
                                                   "Thursday, 27 February",
                                                   "Tuesday, 31 December 2024",
                                                   "Today"};
    for (int row = 0; row < 8; ++row) EXPECT_EQ(RecordingLines::dayHeading(row, list, now), expected[row]) << row;
    // Rows just outside the list, on either side, have no heading and must not be read from the
    // vector.
    EXPECT_EQ(RecordingLines::dayHeading(-1, list, now), std::nullopt);
    EXPECT_EQ(RecordingLines::dayHeading(8, list, now), std::nullopt);
    // A meeting just after local midnight belongs to that local day, not the UTC one.
    std::vector<SessionInventory::Item> midnight{item("m", "2025-03-03T23:30:00Z")};
    // 23:30 UTC on 3 March is 00:30 on 4 March in Berlin, the same local day as `now`.
    EXPECT_EQ(RecordingLines::dayHeading(0, midnight, now), "Today");

    Russian russian;
    // The same rows and the same `now` as above: the language is looked up at each call, so
    // nothing made in English may be kept and handed out here.
    EXPECT_EQ(RecordingLines::dayHeading(0, list, now), "Сегодня");
    EXPECT_EQ(RecordingLines::dayHeading(2, list, now), "Вчера");
    EXPECT_EQ(RecordingLines::dayHeading(5, list, now), "четверг, 27 февраля");
}

TEST(RecordingTexts, TimeAndDateLines) {
    // 09:00 UTC is 10:00 in Berlin, and 2700 seconds later it is 10:45. The same 2700 seconds read
    // as "45:00" on the clock.
    auto meeting = item("2025.03.04-1000 Weekly", "2025-03-04T09:00:00Z", 2700);
    EXPECT_EQ(RecordingLines::timeLine(meeting), "10:00–10:45 · 45:00");
    EXPECT_EQ(RecordingLines::dateLine(meeting), "4 March 2025, 10:00–10:45 · 45:00");
    // The length reads as the player's clock does: whole seconds, cut, not rounded.
    auto shortOne = item("x", "2025-03-04T09:00:00Z", 49.7);
    // The end is 10:00:49, and the line shows hours and minutes only, so start and end look alike.
    EXPECT_EQ(RecordingLines::timeLine(shortOne), "10:00–10:00 · 00:49");
    auto longOne = item("z", "2025-03-04T09:00:00Z", 3725);
    // 3725 seconds after 10:00:00 is 11:02:05; the seconds are dropped from the end time but kept
    // in the length.
    EXPECT_EQ(RecordingLines::timeLine(longOne), "10:00–11:02 · 1:02:05");
    // Without a duration there is neither an end time nor a length, only the start, marked here as
    // approximate.
    auto estimated = item("y", "2025-03-04T09:00:00Z");
    estimated.startedIsApproximate = true;
    EXPECT_EQ(RecordingLines::timeLine(estimated), "≈ 10:00");
    // With no start there is nothing to format, so both lines fall back to the item's name.
    auto undated = item("2025.03.04-1000 folder");
    EXPECT_EQ(RecordingLines::timeLine(undated), "2025.03.04-1000 folder");
    EXPECT_EQ(RecordingLines::dateLine(undated), "2025.03.04-1000 folder");
    auto phone = meeting;
    phone.origin = "phone";
    EXPECT_EQ(RecordingLines::dateLine(phone), "4 March 2025, 10:00–10:45 · 45:00 · From phone");

    Russian russian;
    // The character before "г." is a narrow no-break space that comes from the locale's date
    // format. An ordinary space typed here would make the comparison fail.
    EXPECT_EQ(RecordingLines::dateLine(phone), "4 марта 2025\u202Fг., 10:00–10:45 · 45:00 · С телефона");
}

TEST(RecordingTexts, StatusNoticeAndTrouble) {
    // The first five fields are what goes in, the last three what must come out. Notice and
    // trouble are separate answers: a failed transcript is trouble, yet has no notice in this
    // table.
    struct Case {
        Step transcript, speakers, summary;
        bool signIn;
        std::optional<std::string> project;
        bool showingProject;
        const char* status;
        bool notice, trouble;
    };
    // The text follows the earliest step that is not finished: with the transcript put off, the
    // pending speakers and summary are not mentioned. A project shows only its last part,
    // "Clients/Acme" as "Acme", and only when asked for; after a step's text it is joined with " ·
    // ".
    const Case cases[] = {
        {Step::done(), Step::done(), Step::off(), false, std::nullopt, true, "", false, false},
        {Step::done(), Step::done(), Step::done(), false, "Clients/Acme", true, "Acme", false, false},
        {Step::done(), Step::done(), Step::done(), false, "Clients/Acme", false, "", false, false},
        {Step::done(), Step::done(), Step::pending(), false, std::nullopt, false, "Writing the summary", false, false},
        {Step::done(), Step::done(), Step::deferred(), false, "Work", true, "Summary put off · Work", false, false},
        {Step::done(), Step::done(), Step::failed("x"), false, std::nullopt, false, "Summary failed", true, true},
        {Step::done(), Step::deferred(), Step::done(), true, std::nullopt, false, "Summary waits for a sign-in", true, true},
        {Step::pending(), Step::pending(), Step::pending(), false, std::nullopt, false, "Waiting to be transcribed", false,
         false},
        {Step::deferred(), Step::pending(), Step::pending(), false, std::nullopt, false, "Transcript put off", false, false},
        {Step::failed("no"), Step::pending(), Step::pending(), false, std::nullopt, false, "Transcript failed", false, true},
        {Step::off(), Step::off(), Step::off(), false, std::nullopt, false, "", false, false},
    };
    for (const auto& c : cases) {
        // A fresh item for each case, so that a sign-in or a project set for one row cannot carry
        // over into the next.
        auto i = item("s", "2025-03-04T09:00:00Z");
        i.transcript = c.transcript;
        i.speakers = c.speakers;
        i.summary = c.summary;
        if (c.signIn) i.signInNeeded = "claude";
        i.project = c.project;
        EXPECT_EQ(RecordingLines::statusLine(i, c.showingProject), c.status) << c.status;
        EXPECT_EQ(RecordingLines::noticeLine(i).has_value(), c.notice) << c.status;
        EXPECT_EQ(RecordingLines::isTrouble(i), c.trouble) << c.status;
    }
    auto signIn = item("s");
    signIn.summary = Step::deferred();
    signIn.signInNeeded = "claude";
    EXPECT_EQ(RecordingLines::noticeLine(signIn),
              "Claude Code isn't signed in. Run claude auth login in Terminal, then press Finish processing.");
}

TEST(RecordingTexts, TranscribingNowAndPlaceholders) {
    auto now = item("2025.03.04-1000 now");
    now.transcript = Step::pending();
    auto later = item("2025.03.04-0900 later");
    later.transcript = Step::pending();
    // This is state shared by all of RecordingLines, not part of an item. Both items have the same
    // pending step, so only the match on the name tells the one under way from the one that waits.
    RecordingLines::transcribing = now.name;
    EXPECT_EQ(RecordingLines::statusLine(now, false), "Transcribing…");
    EXPECT_EQ(RecordingLines::statusLine(later, false), "Waiting to be transcribed");
    EXPECT_EQ(RecordingLines::summaryPlaceholder(now), "Transcribing now. The summary comes after that.");
    EXPECT_EQ(RecordingLines::summaryPlaceholder(later),
              "Saved, and waiting its turn: another recording is being transcribed first.");
    // A meeting put off after a failed run, now being transcribed again: the
    // old failure is not shown above the run under way.
    auto again = item("2025.03.04-0800 again");
    // The step stays deferred and the trouble stays set through all the checks below; only
    // `transcribing` changes. That the name alone hides the status, the notice and the trouble is
    // what is tested.
    again.transcript = Step::deferred();
    // The raw error text is sorted into a kind of trouble: a host that cannot be resolved counts
    // as having no connection, which the status line then says in its own words.
    again.transcriptTrouble = TranscriptionTrouble::of(
        "whisper could not be prepared: the request to https://h.example/m.bin failed: Couldn't resolve host name");
    EXPECT_EQ(RecordingLines::statusLine(again, false), "No connection · tries again when online");
    EXPECT_TRUE(RecordingLines::noticeLine(again).has_value());
    RecordingLines::transcribing = again.name;
    EXPECT_EQ(RecordingLines::statusLine(again, false), "Transcribing…");
    EXPECT_FALSE(RecordingLines::noticeLine(again).has_value());
    EXPECT_FALSE(RecordingLines::isTrouble(again));
    EXPECT_EQ(RecordingLines::summaryPlaceholder(again), "Transcribing now. The summary comes after that.");
    // The shared name would outlive this test and alter the lines of later ones in the process.
    // Clearing it also changes the answer for `later`, which no longer waits behind another
    // recording.
    RecordingLines::transcribing.reset();
    EXPECT_EQ(RecordingLines::summaryPlaceholder(later), "No summary yet.");
    EXPECT_EQ(RecordingLines::summaryAfterNewTranscript(), "No summary yet: it is written once the new transcript is made.");

    TranscriptVersions::Version request{"/x", "whisper", "", {}, Step::failed("The engine stopped."), false, true};
    std::string line = RecordingLines::waitingLine(request);
    // rfind with position 0 can match only at the very start, so this is a "begins with" check.
    // What stands between this beginning and the sentence checked next is left open.
    EXPECT_EQ(line.rfind("New version: Whisper · ", 0), 0u) << line;
    // A new version that failed is not coming: the line says what asks again.
    EXPECT_NE(line.find(". This is the previous one; Re-transcribe asks for a new one again.\nThe engine stopped."),
              std::string::npos)
        << line;
    // The same version with only its state changed: the failure's reason must be gone and the
    // promise of a new version back, so here the whole line is compared.
    request.state = Step::pending();
    EXPECT_EQ(RecordingLines::waitingLine(request), "New version: Whisper · pending. Until it is ready, this is the previous one.");
}

// A meeting that waited for Whisper's model while offline: once a model is
// in place and has passed its check, its row and its page stop saying it
// waits for a connection (it is queued again by then); one that waits for
// a cloud service still says so.
TEST(RecordingTexts, AMeetingStopsWaitingForWhispersModelOnceOneIsInPlaceAndChecked) {
    testsupport::TempDir dir;
    // Set before WhisperModelStore() is made below, which is given no path. The temporary folder
    // is declared first and so is removed last, after the home has been put back.
    Home::Scope home{Home{dir.path(), Home::Environment{{"HOME", dir.path().string()}}, false, nullptr}};
    // Both items carry the same network failure and the same pending step. They differ in what
    // could not be reached: whisper's own preparation here, a service in the other.
    auto whisper = item("2025.03.04-0800 whisper");
    whisper.transcript = Step::pending();
    whisper.transcriptTrouble = TranscriptionTrouble::of(
        "whisper could not be prepared: the request to https://h.example/m.bin failed: Couldn't resolve host name");
    auto cloud = item("2025.03.04-0900 cloud");
    cloud.transcript = Step::pending();
    cloud.transcriptTrouble = TranscriptionTrouble::of("the request to https://api.example/v2 failed: Couldn't resolve host name");
    // The lines are worked out anew at each call. The two items are not touched after this point,
    // so any change in the rows comes from the model's files on disk.
    auto rows = [&] {
        return std::vector<std::string>{RecordingLines::statusLine(whisper, false), RecordingLines::statusLine(cloud, false)};
    };
    const std::string offline = "No connection · tries again when online";
    EXPECT_EQ(rows(), (std::vector<std::string>{offline, offline}));
    EXPECT_NE(MeetingRules::waitingLine(whisper).find("Couldn't download the Whisper model: no connection."),
              std::string::npos);

    // A file copied into place that has not been checked yet changes nothing.
    const VerifiedModelStore store = WhisperModelStore().store;
    // An ofstream does not create folders and fails without a word, so the directory has to be
    // there first. The unnamed stream closes at the end of its statement, so the file is complete
    // before the rows are read again.
    fs::create_directories(store.directory());
    std::ofstream(store.modelFile()) << "a model";
    EXPECT_EQ(rows(), (std::vector<std::string>{offline, offline}));
    EXPECT_TRUE(RecordingLines::noticeLine(whisper).has_value());

    // Checked and used: the meeting waits only for its turn.
    VerifiedModelStore(store.directory(), store.manifest()).installedModel();
    // The check ran in another object over the same directory and manifest, and this older `store`
    // has to see its result. It is an ASSERT because the lines below mean nothing unless the model
    // is ready.
    ASSERT_EQ(store.state().kind, VerifiedModelStore::State::Kind::ready);
    // Only the first row changes: a model in place says nothing about whether the cloud service
    // can be reached.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Waiting to be transcribed", offline}));
    EXPECT_FALSE(RecordingLines::noticeLine(whisper).has_value());
    EXPECT_FALSE(RecordingLines::isTrouble(whisper));
    EXPECT_TRUE(RecordingLines::isTrouble(cloud));
    EXPECT_EQ(MeetingRules::waitingLine(whisper), "A new transcript is waiting its turn; Finish processing starts it.");
}

TEST(RecordingTexts, FormatterFollowsTheInterfaceLanguageAndKeepsTheRegion) {
    SystemTime t = at("2025-03-04T09:05:00Z");
    // The identifier joins two sources, the interface language and the region from the process's
    // locale. Below, Russian replaces "en" and leaves "GB" alone.
    EXPECT_EQ(DateText::localeIdentifier(), "en_GB");
    EXPECT_EQ(DateText::formatter("dMMMMy").string(t), "4 March 2025");
    EXPECT_EQ(DateText::formatter("Hm").string(t), "10:05");
    Russian russian;
    EXPECT_EQ(DateText::localeIdentifier(), "ru_GB");
    EXPECT_EQ(DateText::formatter("dMMMMy").string(t), "4 марта 2025\u202Fг.");
}

TEST(RecordingTexts, CalendarPeriods) {
    const LocalCalendar& gb = LocalCalendar::current();
    // Made from a named locale instead of the process's, to have a week that starts on Sunday
    // beside the British one that starts on Monday.
    LocalCalendar us("en_US");
    SystemTime wednesday = at("2025-03-05T12:00:00Z");

    auto week = RecordingCalendarView::days(Span::week, wednesday, gb);
    ASSERT_EQ(week.size(), 7u);
    EXPECT_EQ(dayString(week.front()), "Mon, 3 Mar 2025");
    EXPECT_EQ(dayString(week.back()), "Sun, 9 Mar 2025");
    auto usWeek = RecordingCalendarView::days(Span::week, wednesday, us);
    EXPECT_EQ(dayString(usWeek.front()), "Sun, 2 Mar 2025");

    // 1 March 2025 is a Saturday, so five days of February come first. Five and 31 make 36, and
    // six days of April fill the grid to 6 rows of 7, which is 42.
    auto month = RecordingCalendarView::days(Span::month, at("2025-03-15T12:00:00Z"), gb);
    ASSERT_EQ(month.size(), 42u);
    EXPECT_EQ(dayString(month.front()), "Mon, 24 Feb 2025");
    EXPECT_EQ(dayString(month.back()), "Sun, 6 Apr 2025");
    // February 2021 fits in four weeks; the grid still has six rows.
    auto february = RecordingCalendarView::days(Span::month, at("2021-02-10T12:00:00Z"), gb);
    EXPECT_EQ(february.size(), 42u);
    EXPECT_EQ(dayString(february.front()), "Mon, 1 Feb 2021");

    // The moment given is 13:00 in Berlin; the one entry is the start of that day, not the moment
    // itself.
    auto day = RecordingCalendarView::days(Span::day, wednesday, gb);
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day.front(), at("2025-03-04T23:00:00Z"));  // local midnight
    // A day of 23 hours: the days still start at local midnights.
    auto spring = RecordingCalendarView::days(Span::week, at("2025-03-30T12:00:00Z"), gb);
    // The clocks go forward on Sunday 30 March. Its midnight is still UTC+1, 23:00 UTC, while
    // Monday's is UTC+2, 22:00 UTC, only 23 hours later. Stepping by 86400 seconds would land on
    // 01:00 on Monday.
    EXPECT_EQ(spring[6], at("2025-03-29T23:00:00Z"));
    EXPECT_EQ(RecordingCalendarView::days(Span::week, at("2025-04-01T12:00:00Z"), gb)[0], at("2025-03-30T22:00:00Z"));

    EXPECT_EQ(RecordingCalendarView::title(Span::week, wednesday), "3 Mar – 9 Mar 2025");
    EXPECT_EQ(RecordingCalendarView::title(Span::day, wednesday), "5 March 2025");
    EXPECT_EQ(RecordingCalendarView::title(Span::month, wednesday), "March 2025");
    {
        // The inner block ends the Russian scope before the last check, which expects an English
        // date again.
        Russian russian;
        EXPECT_EQ(RecordingCalendarView::title(Span::month, wednesday), "март 2025\u202Fг.");
    }

    // One month back from 31 March is the last day of February.
    auto back = gb.addingMonths(at("2025-03-31T10:00:00Z"), -1);
    // The result is optional and must be checked before it is read. February 2025 has no 31st, so
    // the day is pulled back to the 28th and does not spill over into March.
    ASSERT_TRUE(back);
    EXPECT_EQ(dayString(*back), "Fri, 28 Feb 2025");
}

TEST(RecordingTexts, SlotsInADay) {
    const LocalCalendar& calendar = LocalCalendar::current();
    struct Case {
        const char* started;
        std::optional<double> duration;
        // Both are fractions of a day of 86400 seconds: 0.5 is noon, and 5400 seconds are 0.0625.
        double start, length;
    };
    // A slot is never shorter than 20 minutes, 1200 seconds: the meeting of 300 seconds is raised
    // to that, and one of unknown length gets the same.
    const Case cases[] = {{"2025-03-04T23:00:00Z", 5400, 0, 5400.0 / 86400},  // local midnight
                          {"2025-03-04T11:00:00Z", 300, 0.5, 1200.0 / 86400},  // noon, 5 minutes
                          {"2025-03-04T11:00:00Z", std::nullopt, 0.5, 1200.0 / 86400}};
    for (const auto& c : cases) {
        auto slot = RecordingCalendarView::slot(item("s", c.started, c.duration), calendar);
        ASSERT_TRUE(slot);
        EXPECT_NEAR(slot->first, c.start, 1e-9) << c.started;
        EXPECT_NEAR(slot->second, c.length, 1e-9) << c.started;
    }
    // Without a start there is no place in the day, so there is no slot at all, not one at
    // midnight.
    EXPECT_FALSE(RecordingCalendarView::slot(item("s"), calendar));
}

TEST(RecordingTexts, WhichFileThePlayerPlays) {
    testsupport::TempDir dir;
    // An empty `meta` writes no meta.json at all, which is a different case from a record that is
    // empty ("{}") or cannot be parsed. Each call needs a name of its own, or files of an earlier
    // case would still be there.
    auto folder = [&](const std::string& name, const std::string& meta, std::vector<std::string> files) {
        auto path = dir.path() / name;
        std::filesystem::create_directories(path);
        if (!meta.empty()) std::ofstream(path / "meta.json") << meta;
        for (const auto& f : files) std::ofstream(path / f) << "x";
        return path;
    };
    auto name = [](const std::optional<std::filesystem::path>& p) { return p ? p->filename().string() : std::string("none"); };

    // The file the record names comes first, even with audio.m4a beside it. If it is gone,
    // audio.m4a is taken before mixed.m4a.
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(folder("a", R"({"files":{"source":"source.m4a"}})", {"source.m4a", "audio.m4a"}))),
              "source.m4a");
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(folder("b", R"({"files":{"source":"gone.m4a"}})", {"audio.m4a", "mixed.m4a"}))),
              "audio.m4a");
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(folder("c", "", {"mixed.m4a"}))), "mixed.m4a");
    // The two separate tracks are not played in place of a joined file.
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(folder("d", "{}", {"mic.caf", "system.caf"}))), "none");
    // `files` is a list here, so it names no source, and source.m4a is not among the names tried
    // without a record. A source that is not text, or a record that is not JSON, likewise leaves
    // only the usual names.
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(folder("e", R"({"files":["source.m4a"]})", {"source.m4a"}))), "none");
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(folder("f", R"({"files":{"source":7}})", {"audio.m4a"}))), "audio.m4a");
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(folder("g", "not json", {"audio.m4a"}))), "audio.m4a");

    // The record names only plain files of the folder: never a path out of
    // it, never a link to elsewhere, never a folder.
    std::ofstream(dir.path() / "secret.m4a") << "x";
    // The file outside exists and this folder holds no other audio, so "none" can only mean that
    // the name was refused, not that the file was missing or another was chosen.
    auto outside = folder("h", R"({"files":{"source":"../secret.m4a"}})", {});
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(outside)), "none");
    // Joining a folder with an absolute path yields the absolute path alone, so this name would
    // leave the folder without any "..".
    auto absolute = folder("i", R"({"files":{"source":")" + (dir.path() / "secret.m4a").string() + R"("}})", {});
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(absolute)), "none");
    auto linked = folder("j", R"({"files":{"source":"link.m4a"}})", {});
    // The name itself is plain and the target is a real file; being a link is the one thing that
    // rules it out.
    std::filesystem::create_symlink(dir.path() / "secret.m4a", linked / "link.m4a");
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(linked)), "none");
    auto nested = folder("k", R"({"files":{"source":"audio.m4a"}})", {});
    // The folder bears both the name in the record and the first of the usual names, so neither
    // way of finding a file may accept it.
    std::filesystem::create_directories(nested / "audio.m4a");
    EXPECT_EQ(name(RecordingPlayerBar::audioFile(nested)), "none");
}
