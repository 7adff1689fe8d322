/*
 * Builds meeting folders on disk and checks what the inventory makes of them: which folders are
 * listed and in what order, and how an item's transcript, speakers and summary steps follow from
 * the files present, the record, the settings and the policy. The fixture's tests write files
 * below home.root() and read them back through scan, sessionFolders or item. Many rewrite a file
 * in one folder and ask again, so an expectation often depends on the earlier writes in the same
 * test. Two tests at the end need no folder: one formats an item filled in by hand, the other
 * works on a decoded transcript in memory.
 */
#include "scribwell/core/Sessions/SessionInventory.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/Sessions/SessionTestSupport.h"
#include "tests/support/MeetingRecord.h"

using namespace scribwell;
using nlohmann::json;
namespace fs = std::filesystem;
using Step = SessionInventory::Step;

namespace {
// Four segments under three labels ("me" twice, "them A", "them B"), which is where the 3 in the
// NamedSpeakers expectations comes from. Another label or engine here changes the results of
// several tests.
const char* twoSpeakerTranscript =
    R"({"created_at":"c","engine":"whisper","model":"","segments":[{"end_ms":1,"speaker":"me","start_ms":0,"text":"hi"},{"end_ms":2,"speaker":"them A","start_ms":1,"text":"hello there"},{"end_ms":3,"speaker":"me","start_ms":2,"text":"how"},{"end_ms":4,"speaker":"them B","start_ms":3,"text":"ok"}]})";

// GoogleTest constructs this fixture anew for each test, so every test has its own `home` object.
// Within a test, settings and files pile up until they are overwritten.
class SessionInventoryTest : public ::testing::Test {
protected:
    sessiontest::TestHome home;

    // A meeting with its record (with the keys every record has where `meta` lacks them).
    fs::path session(const std::string& name, const std::string& meta) {
        // The name may climb out of the root: "../Elsewhere/2025.01.11-0900 out" makes a folder
        // beside it, parents included.
        fs::path dir = home.root() / name;
        fs::create_directories(dir);
        std::ofstream(dir / "meta.json") << testsupport::meetingRecordText(meta);
        return dir;
    }
    // Replaces the whole content of an existing file in place and follows a link at that name. The
    // folder has to exist already, since an ofstream creates no directories and its state is not
    // checked here.
    static void put(const fs::path& dir, const char* name, const std::string& text) { std::ofstream(dir / name) << text; }
    // Unwraps the optional with an error that names the folder, so a folder that gives no item
    // fails its test with a message instead of reading an empty optional.
    static SessionInventory::Item itemOf(const fs::path& dir, PostProcessingPolicy policy = {}) {
        auto item = SessionInventory::item(dir, policy);
        if (!item) throw std::runtime_error("no item for " + dir.string());
        return *item;
    }
};
// The listing holds every folder whose "meta.json" is a JSON object, the
// user's own among them (of other keys, a start that is no time), which
// says it is not ours and has nothing pending; the folders to act on hold a
// record of the program's. Neither has a folder being recorded, a hidden
// one, one whose record is an array or cut short, or a link, whether it
// leads to a meeting in the root or out of it.
TEST_F(SessionInventoryTest, ListsEveryRecordAndActsOnlyOnOurs) {
    // B is made before A, so neither expected order can be mere creation order.
    session("2025.01.03-1000 B", "{}");
    session("2025.01.02-0900 A", "{}");
    session(".import-x", "{}");
    fs::create_directories(home.root() / "2025.01.04-1100 recording");  // no record yet
    session("2025.01.05-1200 array", "[1]");
    session("2025.01.06-1300 broken", "{");
    for (const char* own : {"2025.01.08-0900 survey", "2025.01.09-0900 budget"}) fs::create_directories(home.root() / own);
    // These two records go in through put, because session() would add the keys that a record of
    // the program's has and so hide the difference under test.
    put(home.root() / "2025.01.08-0900 survey", "meta.json", R"({"project": "survey", "rows": 120})");
    put(home.root() / "2025.01.09-0900 budget", "meta.json", R"({"title": "Budget", "started": "last Tuesday", "files": {}})");
    // Following this link would list the meeting A a second time.
    fs::create_directory_symlink(home.root() / "2025.01.02-0900 A", home.root() / "2025.01.10-0900 alias");
    // The target is a folder with a full record, so being a link is the only ground for leaving
    // this one out.
    fs::create_directory_symlink(session("../Elsewhere/2025.01.11-0900 out", "{}"), home.root() / "2025.01.11-0900 link");
    // A plain file, to show that a name in the usual form is not enough without a folder.
    std::ofstream(home.root() / "2025.01.07 file") << "x";

    std::vector<std::string> folders;
    for (const auto& dir : SessionInventory::sessionFolders(home.root())) folders.push_back(dir.filename().string());
    // The order is part of the check: sessionFolders gives ascending names, while scan further
    // down gives descending ones.
    EXPECT_EQ(folders, (std::vector<std::string>{"2025.01.02-0900 A", "2025.01.03-1000 B"}));
    std::vector<std::pair<std::string, bool>> scanned;
    for (const auto& item : SessionInventory::scan(home.root())) {
        scanned.push_back({item.name, item.ours});
        if (!item.ours) {
            // An item that is not ours has all three steps off, so nothing about it looks like
            // waiting work.
            for (const auto* step : {&item.transcript, &item.speakers, &item.summary}) {
                EXPECT_EQ(step->kind, SessionInventory::Step::Kind::off) << item.name;
            }
        }
    }
    // The user's folders come first only because their dates, 01.09 and 01.08, are later. There is
    // one descending order for both kinds, not a group for each.
    EXPECT_EQ(scanned, (std::vector<std::pair<std::string, bool>>{{"2025.01.09-0900 budget", false},
                                                                  {"2025.01.08-0900 survey", false},
                                                                  {"2025.01.03-1000 B", true},
                                                                  {"2025.01.02-0900 A", true}}));
    // A root that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(SessionInventory::scan(home.root() / "missing").empty());
}

// Every seventh folder (0, 7, ... 693) holds an array for a record and drops out, which leaves 600
// of 700. Inserting at the front makes the expected list run from "2025.01.01-0699" down to
// "2025.01.01-0001".
TEST_F(SessionInventoryTest, LargeRootsKeepTheNewestFirstOrder) {
    std::vector<std::string> expected;
    for (int i = 0; i < 700; ++i) {
        char name[32];
        // Padding to four digits makes the order of the texts match the order of the numbers;
        // unpadded, "10" would sort before "9".
        std::snprintf(name, sizeof name, "2025.01.01-%04d", i);
        session(name, i % 7 ? "{}" : "[]");
        if (i % 7) expected.insert(expected.begin(), name);
    }
    std::vector<std::string> scanned;
    for (const auto& item : SessionInventory::scan(home.root())) scanned.push_back(item.name);
    EXPECT_EQ(scanned, expected);
}

// The listing reads only what it prints: the same items, less their size and
// whether audio is left.
TEST_F(SessionInventoryTest, AListingHoldsWhatItPrints) {
    fs::path a = session("2025.01.02-0900 A", R"({"title":"Weekly","started":"2025-01-02T09:00:00Z","duration_seconds":600,"files":{"mic":"mic.caf"},"summary_status":"quota"})");
    put(a, "transcript.json", twoSpeakerTranscript);
    put(a, "speakers.json", R"({"created_at":"c","speakers":{"me":{"name":"Ann","source":"config"}}})");
    put(a, "mic.caf", "audio");
    // B pairs a recorded failure with a transcript that does not parse, so both levels of detail
    // must come to the same result for a broken file.
    fs::path b = session("2025.01.03-1000 B", R"({"transcription_failed":"no speech"})");
    put(b, "transcript.json", "{broken");
    session("2025.01.04-1100 C", "{}");
    // D has a request file with nothing in it, unlike the request files of other tests, which name
    // an engine.
    put(session("2025.01.05-1200 D", "{}"), "transcribe.requested", "");

    const auto full = SessionInventory::scan(home.root());
    const auto listing = SessionInventory::scan(home.root(), SessionInventory::Detail::listing);
    // These are ASSERTs because the loop below indexes both lists by the size of the first.
    ASSERT_EQ(full.size(), 4u);
    ASSERT_EQ(listing.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(listing[i].dir, full[i].dir);
        EXPECT_EQ(listing[i].name, full[i].name);
        EXPECT_EQ(listing[i].summaryLine(), full[i].summaryLine());
        EXPECT_EQ(listing[i].namedSpeakers, full[i].namedSpeakers);
        EXPECT_EQ(listing[i].speakers, full[i].speakers);
        EXPECT_EQ(listing[i].summary, full[i].summary);
        EXPECT_EQ(listing[i].transcript, full[i].transcript);
        // In a listing, zero and false mean "not looked at": A has a "mic.caf" and still shows
        // neither size nor audio.
        EXPECT_EQ(listing[i].sizeBytes, 0);
        EXPECT_FALSE(listing[i].hasAudio);
    }
    // The newest comes first, so back() is A, the oldest. One of its three labels has a name: "me"
    // is Ann, and the two "them" labels have none.
    EXPECT_EQ(full.back().engine, std::optional<std::string>("whisper"));
    EXPECT_EQ(full.back().namedSpeakers, (SessionInventory::NamedSpeakers{1, 3}));
    EXPECT_TRUE(full.back().hasAudio);
    EXPECT_GT(full.back().sizeBytes, 0);
}

TEST_F(SessionInventoryTest, ARewrittenTranscriptIsReadAgain) {
    fs::path dir = session("s", "{}");
    // The engines passed in are five characters long and the speakers two, so the two transcripts
    // have the same number of bytes. Telling a changed file by its size alone would still report
    // "aaaaa" after the second write.
    auto transcriptBy = [](const char* engine, const char* speaker) {
        return std::string(R"({"created_at":"c","engine":")") + engine + R"(","model":"","segments":[{"end_ms":1,"speaker":")" +
               speaker + R"(","start_ms":0,"text":"x"}]})";
    };
    put(dir, "transcript.json", transcriptBy("aaaaa", "S1"));
    EXPECT_EQ(itemOf(dir).engine, "aaaaa");
    put(dir, "transcript.json", transcriptBy("bbbbb", "S2"));  // same size, written in place
    EXPECT_EQ(itemOf(dir).engine, "bbbbb");
    put(dir, "transcript.json", "{}");
    // "{}" is valid JSON but no usable transcript, so the engine is gone and the step is pending
    // again, as if the file were missing.
    EXPECT_EQ(itemOf(dir).engine, std::nullopt);
    EXPECT_EQ(itemOf(dir).transcript, Step::pending());
}

TEST_F(SessionInventoryTest, TranscriptStepFollowsTheFilesTheRecordAndTheSetting) {
    fs::path dir = session("s", "{}");
    EXPECT_EQ(itemOf(dir).transcript, Step::pending());
    // Only the setting changes here, not the folder, so the item has to pick it up on the next
    // call.
    home.configure(R"({"transcription": {"enabled": false}})");
    EXPECT_EQ(itemOf(dir).transcript, Step::off());
    // Transcription has to be on again for the steps below, which would otherwise all be off.
    home.configure("{}");
    put(dir, "meta.json", testsupport::meetingRecordText(R"({"transcription_deferred": true})"));
    EXPECT_EQ(itemOf(dir).transcript, Step::pending());  // deferral only counts for a request
    put(dir, "meta.json", testsupport::meetingRecordText(R"({"transcription_failed": "no audio", "speakers_status": "failed"})"));
    EXPECT_EQ(itemOf(dir).transcript, Step::failed("no audio"));
    EXPECT_EQ(itemOf(dir).speakers, Step::pending());  // a failure only counts once transcribed

    put(dir, "transcript.json", twoSpeakerTranscript);
    auto item = itemOf(dir);
    // The record still says "transcription_failed", but a transcript that can be read outweighs
    // it. The same record's "speakers_status" failure now counts, having been passed over while
    // there was no transcript.
    EXPECT_EQ(item.transcript, Step::done());
    EXPECT_EQ(item.speakers, Step::failed("failed"));
    EXPECT_EQ(item.engine, "whisper");
    // None of the three labels has a name, as there is no "speakers.json" yet.
    EXPECT_EQ(item.namedSpeakers, (SessionInventory::NamedSpeakers{0, 3}));

    put(dir, "transcribe.requested", "parakeet");
    put(dir, "meta.json", testsupport::meetingRecordText(R"({"transcription_deferred": true})"));
    item = itemOf(dir);
    // With a request present the deferral applies, even though an earlier transcript is there. The
    // engine is still that of the transcript on disk, "whisper", not the "parakeet" asked for.
    EXPECT_EQ(item.transcript, Step::deferred());
    EXPECT_EQ(item.engine, "whisper");
    EXPECT_TRUE(item.namedSpeakers.has_value());
}

TEST_F(SessionInventoryTest, SpeakerAndSummaryStepsFollowTheFilesThePolicyAndTheStatus) {
    // A speakers status of 3 is no text, so it is ignored and the step stays pending instead of
    // failing.
    fs::path dir = session("s", R"({"summary_status": "deferred", "speakers_status": 3})");
    put(dir, "transcript.json", twoSpeakerTranscript);
    auto item = itemOf(dir);
    EXPECT_EQ(item.speakers, Step::pending());
    EXPECT_EQ(item.summary, Step::deferred());
    put(dir, "meta.json", testsupport::meetingRecordText(R"({"summary_status": "waiting", "speakers_status": 3})"));
    item = itemOf(dir);
    EXPECT_EQ(item.summary, Step::waitingForBackend());
    // "waiting" and "deferred" are separate states: only the first of them reports that it waits
    // for a backend.
    EXPECT_TRUE(item.summary.waitsForBackend());
    EXPECT_FALSE(Step::deferred().waitsForBackend());
    EXPECT_EQ(item.summary.word(), "waiting for a model");
    // With both switches of the policy off, the steps without a result are off, even the summary
    // whose record says "waiting".
    item = itemOf(dir, {false, false});
    EXPECT_EQ(item.speakers, Step::off());
    EXPECT_EQ(item.summary, Step::off());

    put(dir, "speakers.json", "not json");
    put(dir, "summary.md", "# Summary");
    // Results that exist outweigh the policy. A "speakers.json" that does not parse still makes
    // the step done, but gives no names: 0 of 3.
    item = itemOf(dir, {false, false});
    EXPECT_EQ(item.speakers, Step::done());
    EXPECT_EQ(item.namedSpeakers, (SessionInventory::NamedSpeakers{0, 3}));
    EXPECT_EQ(item.summary, Step::done());

    put(dir, "meta.json", testsupport::meetingRecordText(R"({"summary_stale": true, "summary_status": "quota"})"));
    // "summary.md" is still there, but a stale summary no longer counts as done, so the recorded
    // status decides again.
    EXPECT_EQ(itemOf(dir).summary, Step::failed("quota"));
    home.configure(R"({"summary": {"backend": "none"}})");
    // scan is given the root alone, so the off can only come from the configured backend, which
    // here outweighs the failure in the record.
    EXPECT_EQ(SessionInventory::scan(home.root()).at(0).summary, Step::off());
}

TEST_F(SessionInventoryTest, FilesLinkedFromElsewhereCountAsMissing) {
    // A session's files kept outside the root, and a folder whose files are links to them.
    fs::path outside = home.root().parent_path() / "elsewhere";
    fs::create_directories(outside);
    // Each linked file would show if it were read: the title "Linked", a done transcript by
    // "whisper", the name Ann, a finished summary, and a deferral backed by a request.
    put(outside, "meta.json", R"({"title": "Linked", "transcription_deferred": true})");
    put(outside, "transcript.json", twoSpeakerTranscript);
    put(outside, "speakers.json", R"({"created_at": "x", "speakers": {"them A": {"name": "Ann", "source": "manual"}}})");
    put(outside, "summary.md", "# Summary");
    put(outside, "transcribe.requested", "whisper");
    fs::path dir = home.root() / "s";
    fs::create_directories(dir);
    for (const char* name : {"meta.json", "transcript.json", "speakers.json", "summary.md", "transcribe.requested"})
        fs::create_symlink(outside / name, dir / name);

    // No record of its own, so no item.
    EXPECT_FALSE(SessionInventory::item(dir, {}));
    EXPECT_TRUE(SessionInventory::scan(home.root()).empty());

    // With its own record, every other file linked from elsewhere counts as missing.
    fs::remove(dir / "meta.json");
    // The link had to go first: writing through it would change the record outside and leave this
    // folder without one of its own.
    put(dir, "meta.json", testsupport::meetingRecordText(R"({"title": "Own"})"));
    auto inside = SessionInventory::item(dir, {});
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->title, "Own");
    EXPECT_EQ(inside->transcript, Step::pending());
    EXPECT_FALSE(inside->engine);
    EXPECT_EQ(inside->speakers, Step::pending());
    EXPECT_EQ(inside->summary, Step::pending());
    // A link that stays inside the folder is followed.
    put(dir, "names.json", R"({"created_at": "x", "speakers": {}})");
    // create_symlink fails on a name that is taken, so the old link is removed. The new target is
    // relative and is resolved from the folder that holds the link.
    fs::remove(dir / "speakers.json");
    fs::create_symlink("names.json", dir / "speakers.json");
    // The names file lists no speakers, yet its presence is enough for a done step.
    EXPECT_EQ(SessionInventory::item(dir, {})->speakers, Step::done());
}

TEST_F(SessionInventoryTest, ReadsTheRecordsFactsAndIgnoresIllTypedValues) {
    // "gone.caf" is named but never written, so the audio found below rests on "mic.caf" alone.
    fs::path dir = session("2025.03.04-0915 Weekly", R"({
        "started": "2025-03-04T09:15:00Z", "duration_seconds": 3720, "trigger": "manual", "project": "A/B",
        "llm_sign_in": "claude-cli", "files": {"mic": "mic.caf", "system": "gone.caf"},
        "calendar": {"title": "Weekly sync", "attendees": ["ann@x", "bo@x"]},
        "import": {"origin": "phone", "started_source": "file-date"}})");
    put(dir, "mic.caf", std::string(1000, 'a'));
    put(dir, ".hidden", std::string(24, 'b'));
    fs::create_directories(dir / "transcripts");
    auto item = itemOf(dir);
    EXPECT_EQ(item.title, "Weekly sync");  // from the calendar when there is no title
    EXPECT_EQ(item.calendarTitle, "Weekly sync");
    EXPECT_EQ(item.started, parseIsoDate("2025-03-04T09:15:00Z"));
    EXPECT_EQ(item.duration, 3720.0);
    EXPECT_EQ(item.trigger, "manual");
    EXPECT_EQ(item.project, "A/B");
    EXPECT_EQ(item.signInNeeded, "claude-cli");
    EXPECT_EQ(item.origin, "phone");
    EXPECT_TRUE(item.startedIsApproximate);
    EXPECT_EQ(item.attendees, (std::vector<std::string>{"ann@x", "bo@x"}));
    EXPECT_TRUE(item.hasAudio);
    // The size counts every file in the folder: 1000 bytes of audio, 24 of a hidden file and the
    // record itself. The empty "transcripts" folder adds nothing.
    EXPECT_EQ(item.sizeBytes, int64_t(1000 + 24 + fs::file_size(dir / "meta.json")));
    EXPECT_EQ(item.originLabel(), "From phone");

    // Each value here is one that the reader turns down: a number for a title, a duration that is
    // not whole, a track that is gone, a mixed list of attendees and an origin in another case.
    // "exif" differs in kind: it is simply not a source that marks the start as approximate.
    put(dir, "meta.json", R"({"title": 5, "started": "2025-03-04T09:15:00Z", "duration_seconds": 12.5,
        "files": {"mic": "gone.caf"}, "calendar": {"attendees": ["a", 1]}, "import": {"origin": "Phone", "started_source": "exif"}})");
    item = itemOf(dir);
    EXPECT_EQ(item.title, std::nullopt);
    EXPECT_EQ(item.duration, std::nullopt);
    // One entry that is no text discards the whole list; "a" is not kept on its own.
    EXPECT_TRUE(item.attendees.empty());
    EXPECT_FALSE(item.hasAudio);
    EXPECT_FALSE(item.startedIsApproximate);
    EXPECT_EQ(item.originLabel(), std::nullopt);

    // A start that is no time of the form the program writes, or none: an
    // item with no start, of a record that is not the program's.
    for (const char* started : {R"("2025-03-04T09:15:00.500Z")", R"("last Tuesday")", "5", "null"}) {
        // `started` is a piece of JSON that brings its own quotes, so the same line can also write
        // a bare 5 or null.
        put(dir, "meta.json", std::string(R"({"files": {}, "started": )") + started + "}");
        item = itemOf(dir);
        EXPECT_EQ(item.started, std::nullopt) << started;
        EXPECT_FALSE(item.ours) << started;
    }
}

TEST_F(SessionInventoryTest, HasAudioOnlyForTrackFilesTheTranscriberWouldAccept) {
    fs::path dir = session("2025.03.05-1000 Tracks", "{}");
    put(dir, "mic.caf", "a");
    fs::create_directories(home.root() / "elsewhere");
    // The file exists, and even lies below the root, so the path that leaves the session folder is
    // the only reason to refuse it.
    put(home.root() / "elsewhere", "sys.caf", "b");
    // One usable track is enough, as the second row shows, where the other one is missing.
    const std::pair<const char*, bool> cases[] = {
        {R"({"mic": "mic.caf"})", true},
        {R"({"mic": "gone.caf", "system": "mic.caf"})", true},
        {R"({"mic": "mic.caf", "system": 5})", false},  // names that are not all texts: no usable list
        {R"({"mic": "."})", false},                      // the session folder itself is no track
        {R"({"mic": ".."})", false},
        {R"({"mic": "../elsewhere/sys.caf"})", false},  // a path out of the folder
    };
    for (const auto& [files, expected] : cases) {
        put(dir, "meta.json", testsupport::meetingRecordText(std::string(R"({"files": )") + files + "}"));
        EXPECT_EQ(itemOf(dir).hasAudio, expected) << files;
    }
    // Files that are no object: no record of the program's, and no audio.
    put(dir, "meta.json", testsupport::meetingRecordText(R"({"files": ["mic.caf"]})"));
    EXPECT_FALSE(itemOf(dir).ours);
    EXPECT_FALSE(itemOf(dir).hasAudio);
}

// The start is printed in local time, so the zone is fixed before any line is built: 09:15Z reads
// "09:15" only in UTC.
TEST_F(SessionInventoryTest, SummaryLinesForTheCommandLine) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    SessionInventory::Item item;
    item.name = "2025.03.04-0915 Weekly";
    item.started = parseIsoDate("2025-03-04T09:15:00Z");
    item.duration = 3720;
    item.title = "Weekly sync";
    item.engine = "whisper";
    item.transcript = Step::done();
    item.speakers = Step::done();
    item.summary = Step::failed("quota");
    item.namedSpeakers = SessionInventory::NamedSpeakers{2, 3};
    // 3720 seconds are 62 minutes. The failed summary shows its word only, without the reason
    // "quota".
    EXPECT_EQ(item.summaryLine(),
              "2025-03-04 09:15 62m Weekly sync\n    transcript: done (whisper)  names: done 2/3  summary: failed");

    item.started.reset();
    item.duration = 59;
    item.title.reset();
    item.engine.reset();
    item.transcript = Step::pending();
    item.namedSpeakers = SessionInventory::NamedSpeakers{0, 0};
    item.summary = Step::off();
    // Whole minutes, truncated: under a minute is "0m".
    EXPECT_EQ(item.summaryLine(), "2025.03.04-0915 Weekly 0m\n    transcript: pending  names: done  summary: off");
    // The leading space and the line break are part of the match; a bare "0m" would also be found
    // in "10m".
    for (auto [seconds, shown] : {std::pair{0.0, " 0m\n"}, {7.9, " 0m\n"}, {60.0, " 1m\n"}, {119.9, " 1m\n"}}) {
        item.duration = seconds;
        EXPECT_NE(item.summaryLine().find(shown), std::string::npos) << seconds << ": " << item.summaryLine();
    }

    // The language changes for the rest of the test, so this comes after all the comparisons with
    // English text.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(Step::failed("x").described(), "не получилось");
    EXPECT_EQ(Step::pending().described(), "в очереди");
}

TEST(SessionInventorySamples, OnePerLabelWithNamesFirstAndLongestTexts) {
    // With the two segments added below there are six: three for "me", two for "them A" and one
    // for "them B".
    Transcript t = Transcript::decode(twoSpeakerTranscript);
    t.segments.push_back({"them A", 5, 6, "hello where"});  // same length: the earlier one wins
    t.segments.push_back({"me", 6, 7, "héllo"});
    // The three labels cover three cases: "them A" has a name and a source, "them B" a source
    // alone, and "me" no entry at all.
    auto names = SpeakerNameRecord::decode(R"({"created_at":"c","speakers":{"them A":{"name":"Anna","source":"manual"},"them B":{"source":"model"}}})");
    ASSERT_TRUE(names);
    auto samples = SessionInventory::samples(t, names);
    // One sample for each label, in the order in which the labels first speak.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].label, "me");
    EXPECT_EQ(samples[0].name, std::nullopt);
    EXPECT_EQ(samples[0].first, "hi");
    EXPECT_EQ(samples[0].longest, "héllo");  // counted in characters, not bytes: five beats three
    EXPECT_EQ(samples[0].turns, 3);
    EXPECT_EQ(samples[1].name, "Anna");
    EXPECT_EQ(samples[1].source, "manual");
    EXPECT_EQ(samples[1].longest, "hello there");
    EXPECT_EQ(samples[2].source, "model");
    EXPECT_TRUE(SessionInventory::samples(Transcript{}, names).empty());

    // The limit counts segments, here three of six. A saved name replaces its label, a label
    // without one stays as it is, and no line break follows the last line.
    EXPECT_EQ(SessionInventory::opening(t, names, 3), "me: hi\nAnna: hello there\nme: how");
    EXPECT_EQ(SessionInventory::opening(t, names, 0), "");
    interface_language::Scope russian(InterfaceLanguage::russian);
    // Without names the labels themselves are translated: "them A" keeps its letter and only the
    // word before it changes.
    EXPECT_EQ(SessionInventory::opening(t, std::nullopt, 4), "я: hi\nони A: hello there\nя: how\nони B: ok");
}

}  // namespace
