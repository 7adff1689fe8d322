// The meeting library over generated session folders: states, listing,
// summaries, transcript pages and search.
#include "scribwell/core/Companion/MeetingLibrary.h"

#include <gtest/gtest.h>

#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "scribwell/core/Sessions/RecordingManifest.h"
#include "tests/scribwell/core/Companion/MeetingRoot.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using companiontest::Meeting;
using nlohmann::json;
using scribwell::MeetingLibrary;
using scribwell::Transcript;
using State = scribwell::FolderState::Kind;

namespace {

struct LibraryTest : ::testing::Test {
    llmtest::TestHome home;
    testsupport::TempDir dir;
    fs::path root = dir / "Recordings";
    MeetingLibrary library{root};

    void SetUp() override {
        fs::create_directories(root);
        ::setenv("TZ", "Europe/Moscow", 1);
        ::tzset();
    }
    fs::path add(Meeting m) { return m.write(root); }
    static Transcript transcript(std::vector<Transcript::Segment> segments, std::string engine = "whisper") {
        Transcript t;
        t.engine = std::move(engine);
        t.model = "small";
        t.created_at = "2026-01-01T10:00:00Z";
        t.segments = std::move(segments);
        return t;
    }
    static std::string problem(const std::function<void()>& work) {
        try {
            work();
        } catch (const MeetingLibrary::Problem& p) {
            return p.what();
        }
        return "no problem";
    }
};

// A pid that no process has: a child that has already been reaped.
int deadPid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(LibraryTest, ListsEveryStateNewestFirstAndLeavesOutWhatIsNotAMeeting) {
    const std::string alive = std::to_string(::getpid()), dead = std::to_string(deadPid());
    add({.name = "2026-01-01_09-00", .meta = R"({"title": "Plan"})"});
    // A record that is no JSON object, or no JSON at all: damaged.
    add({.name = "2026-01-02_09-00", .meta = "[1, 2]"});
    add({.name = "2026-01-03_09-00", .meta = "not json"});
    // Recordings still running (or cut off): a manifest and no record.
    dir.write("Recordings/2026-01-04_09-00/.recording.json", R"({"pid": )" + alive + "}");
    dir.write("Recordings/2026-01-05_09-00/.recording.json", R"({"pid": )" + dead + "}");
    dir.write("Recordings/2026-01-06_09-00/.recording.json", R"({"pid": 0})");
    dir.write("Recordings/2026-01-07_09-00/.recording.json", R"({"pid": "12"})");
    dir.write("Recordings/2026-01-08_09-00/.recording.json", "{");
    dir.write("Recordings/2026-01-09_09-00/.recording.json", R"({"pid": 1.5})");
    // A stop on a disk too full to put its record in place left it in the
    // room set aside for it: the recording has stopped, whoever still runs.
    dir.write("Recordings/2026-01-15_09-00/.recording.json", R"({"pid": )" + alive + "}");
    dir.write("Recordings/2026-01-15_09-00/.recording.json.reserve", R"({"meta": {"stop_reason": "manual"}})");
    // Room still set aside, holding no record: the recording runs.
    dir.write("Recordings/2026-01-14_09-00/.recording.json", R"({"pid": )" + alive + "}");
    dir.write("Recordings/2026-01-14_09-00/.recording.json.reserve", std::string(64, '\0'));
    // A record wins over a manifest.
    add({.name = "2026-01-10_09-00"});
    dir.write("Recordings/2026-01-10_09-00/.recording.json", R"({"pid": )" + alive + "}");
    // Not meetings: hidden, no record or manifest, a link, whether it leads
    // out of the root or to a meeting in it.
    add({.name = ".hidden"});
    fs::create_directories(root / "2026-01-11_loose");
    Meeting outside{.name = "elsewhere"};
    fs::create_directory_symlink(outside.write(dir.path()), root / "2026-01-12_link");
    fs::create_directory_symlink(root / "2026-01-01_09-00", root / "2026-01-13_alias");

    std::vector<std::pair<std::string, State>> listed;
    for (const auto& f : library.folders()) listed.push_back({f.id(), f.state});
    const std::vector<std::pair<std::string, State>> expected = {
        {"2026-01-15_09-00", State::interrupted}, {"2026-01-14_09-00", State::recording},
        {"2026-01-10_09-00", State::finished},    {"2026-01-09_09-00", State::interrupted},
        {"2026-01-08_09-00", State::interrupted}, {"2026-01-07_09-00", State::interrupted},
        {"2026-01-06_09-00", State::interrupted}, {"2026-01-05_09-00", State::interrupted},
        {"2026-01-04_09-00", State::recording},   {"2026-01-03_09-00", State::damaged},
        {"2026-01-02_09-00", State::damaged},     {"2026-01-01_09-00", State::finished}};
    EXPECT_EQ(listed, expected);

    auto page = library.page(10, 5);
    EXPECT_EQ(page.total, 12u);
    ASSERT_EQ(page.folders.size(), 2u);
    EXPECT_EQ(page.folders[1].id(), "2026-01-01_09-00");
    EXPECT_EQ(page.folders[0].state, State::damaged);
    EXPECT_FALSE(library.obstacle());
}

TEST_F(LibraryTest, ARootThatCannotBeListedHasNoMeetingsAndSaysWhy) {
    MeetingLibrary missing(dir / "nowhere");
    EXPECT_TRUE(missing.folders().empty());
    EXPECT_EQ(missing.page(0, 50).total, 0u);
    EXPECT_EQ(missing.obstacle(), "The recordings folder " + (dir / "nowhere").string() +
                                      " cannot be read: No such file or directory. A sandbox such as Flatpak or Snap "
                                      "can keep folders away from the program that started this server.");
    EXPECT_EQ(missing.search("x", 5)["note"], *missing.obstacle());
}

TEST_F(LibraryTest, DescribesAFinishedMeeting) {
    auto d = add({.name = "2026-01-02_10-00",
                  .meta = R"({"title": "Standup", "started": "2026-01-02T10:00:00Z", "duration_seconds": 754,
                      "project": "Atlas", "summary_stale": true, "speakers_status": "model refused",
                      "calendar": {"attendees": ["ann@example.com", "Bob"]}})",
                  .transcript = transcript({{"me", 0, 1000, "Hi."}, {"them A", 1000, 2000, "Hey."},
                                            {"them B", 2000, 3000, "Hello."}}),
                  .speakers = R"({"created_at": "x", "speakers": {"them A": {"name": "Zoe", "source": "model"},
                      "them B": {"name": "Zoe", "source": "manual"}, "me": {"source": "model"}}})",
                  .summary = "# Note\n",
                  .notes = "call Ann"});
    json d1 = library.described(library.folder("2026-01-02_10-00"));
    EXPECT_EQ(d1, json::parse(R"({
        "id": "2026-01-02_10-00", "folder": ")" + d.string() + R"(", "state": "finished", "has_notes": true,
        "title": "Standup", "started": "2026-01-02T13:00:00+03:00", "duration_seconds": 754, "project": "Atlas",
        "transcript": "done", "names": "done", "summary": "pending", "summary_is_stale": true,
        "participants": {"invited": ["ann@example.com", "Bob"], "speakers": ["Zoe"], "unnamed_speakers": 1}})"))
        << d1.dump(2);

    // Failed steps carry their message unless it is the bare word.
    add({.name = "2026-01-03_10-00",
         .meta = R"({"summary_status": "failed", "speakers_status": "no backend", "calendar": {"attendees": [1]}})",
         .transcript = transcript({})});
    json d2 = library.described(library.folder("2026-01-03_10-00"));
    EXPECT_EQ(d2["summary"], "failed");
    EXPECT_FALSE(d2.contains("summary_error"));
    EXPECT_EQ(d2["names"], "failed");
    EXPECT_EQ(d2["names_error"], "no backend");
    EXPECT_EQ(d2["participants"], json::parse(R"({"invited": [], "speakers": []})"));
    for (const char* absent : {"title", "duration_seconds", "project", "has_notes", "summary_is_stale"})
        EXPECT_FALSE(d2.contains(absent)) << absent;
}

TEST_F(LibraryTest, DescribesUnfinishedMeetingsWithTheirNote) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    json recording = json::parse(R"({"title": "Retro", "started": "2026-02-01T12:00:00+03:00", "calendar": {"attendees": ["Ann"]}})");
    recording.update(scribwell::RecordingManifest::thisOwner());  // recorded by this very process
    dir.write("Recordings/2026-02-01_09-00/.recording.json", recording.dump());
    dir.write("Recordings/2026-02-02_09-00/.recording.json", R"({"started": "2026-02-01T12:00:00.5Z"})");
    // A record the user keeps to himself can't be told from one of the
    // program's (the test can't keep one from root).
    add({.name = "2026-02-03_09-00"});
    ::chmod((root / "2026-02-03_09-00" / "meta.json").c_str(), 0);
    add({.name = "2026-02-04_09-00", .meta = "[]"});

    EXPECT_EQ(library.described(library.folder("2026-02-01_09-00")), json::parse(R"({
        "id": "2026-02-01_09-00", "folder": ")" + (root / "2026-02-01_09-00").string() + R"(", "state": "recording",
        "title": "Retro", "started": "2026-02-01T09:00:00Z", "participants": {"invited": ["Ann"], "speakers": []},
        "note": "2026-02-01_09-00 is being recorded right now, and has nothing to read until it stops."})"));
    json cut = library.described(library.folder("2026-02-02_09-00"));
    EXPECT_FALSE(cut.contains("started"));  // fractions of a second don't parse
    EXPECT_EQ(cut["note"], "2026-02-02_09-00 was interrupted before it finished, and has nothing to read. The app "
                           "adopts it the next time it starts.");
    if (::geteuid() != 0) {
        EXPECT_EQ(library.described(library.folder("2026-02-03_09-00")),
                  json::parse(R"({"id": "2026-02-03_09-00", "folder": ")" + (root / "2026-02-03_09-00").string() +
                              R"(", "state": "damaged", "note": "2026-02-03_09-00 has a meta.json that cannot be read, and has nothing to read."})"));
    }
    EXPECT_EQ(library.described(library.folder("2026-02-04_09-00")),
              json::parse(R"({"id": "2026-02-04_09-00", "folder": ")" + (root / "2026-02-04_09-00").string() +
                          R"(", "state": "damaged", "note": "2026-02-04_09-00 has a meta.json that cannot be read, and has nothing to read."})"));
}

// A folder is in the state it names: a record counts once it parses, and a
// manifest's owner is the process it names by its start, not whoever has
// its id now. A stop whose record waits for room is no recording.
TEST_F(LibraryTest, AFolderIsInTheStateItsRecordOrItsManifestNames) {
    const json owner = scribwell::RecordingManifest::thisOwner();
    json waiting = owner;
    waiting.update({{"phase", "waiting"}, {"title", "Held"}, {"meta", {{"stop_reason", "manual"}}}});
    dir.write("Recordings/2026-03-01_09-00/.recording.json", waiting.dump());
    // This process's id, named in an earlier boot: another process now.
    json reused = owner;
    reused["pid_start"]["boot_id"] = "00000000-0000-0000-0000-000000000000";
    dir.write("Recordings/2026-03-02_09-00/.recording.json", reused.dump());
    // A record cut short beside the manifest of a recording whose owner is gone.
    json gone = owner;
    gone["pid"] = deadPid();
    dir.write("Recordings/2026-03-03_09-00/.recording.json", gone.dump());
    dir.write("Recordings/2026-03-03_09-00/meta.json", R"({"title": "Pl)");
    // Recording, in this process, with an empty record beside it.
    json recording = owner;
    recording["phase"] = "recording";
    dir.write("Recordings/2026-03-04_09-00/.recording.json", recording.dump());
    dir.write("Recordings/2026-03-04_09-00/meta.json", "");

    std::vector<std::pair<std::string, State>> listed;
    for (const auto& f : library.folders()) listed.push_back({f.id(), f.state});
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, State>>{{"2026-03-04_09-00", State::recording},
                                                                 {"2026-03-03_09-00", State::interrupted},
                                                                 {"2026-03-02_09-00", State::interrupted},
                                                                 {"2026-03-01_09-00", State::waiting}}));
    const json held = library.described(library.folder("2026-03-01_09-00"));
    EXPECT_EQ(held["state"], "waiting");
    EXPECT_EQ(held["title"], "Held");
    EXPECT_EQ(held["note"], "2026-03-01_09-00 has stopped, and its record waits for room on the disk: it has nothing "
                            "to read until then.");
    EXPECT_EQ(library.summary("2026-03-01_09-00"),
              "2026-03-01_09-00 has stopped, and its record waits for room on the disk: it has no summary until then.");
}

TEST_F(LibraryTest, FilesThatLeadOutOfTheirFolderCountAsMissing) {
    auto d = add({.name = "2026-01-01_09-00", .summary = "fine"});
    dir.write("secret.md", "private words");
    fs::create_symlink(dir / "secret.md", d / "notes.md");
    EXPECT_FALSE(library.text("notes.md", d));
    EXPECT_FALSE(library.described(library.folder("2026-01-01_09-00")).contains("has_notes"));
    EXPECT_TRUE(library.search("private", 10)["matches"].empty());
    // A link that stays inside the folder is read.
    fs::remove(d / "notes.md");
    fs::create_symlink(d / "summary.md", d / "notes.md");
    EXPECT_EQ(library.text("notes.md", d), "fine");
    // Bad bytes are replaced, never a reason to refuse a file.
    dir.write("Recordings/2026-01-01_09-00/summary.md", "caf\xE9");
    EXPECT_EQ(library.text("summary.md", d), "caf\uFFFD");
    // A FIFO in place of a transcript or notes holds nothing up: it is not read.
    fs::remove(d / "notes.md");
    ASSERT_EQ(::mkfifo((d / "transcript.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((d / "notes.md").c_str(), 0600), 0);
    EXPECT_EQ(library.search("caf", 10)["matches"].size(), 1u);
}

TEST_F(LibraryTest, ARecordOrNamesThatLeadOutOfTheirFolderAreNeverRead) {
    // Another meeting's files kept outside the root, where links lead.
    Meeting elsewhere{.name = "elsewhere",
                      .meta = R"({"title": "Secret plan", "started": "2026-01-02T10:00:00Z", "summary_stale": true,
                          "duration_seconds": 99, "calendar": {"attendees": ["Eve"]}})",
                      .speakers = R"({"created_at": "x", "speakers": {"them": {"name": "Mallory", "source": "manual"}}})"};
    const fs::path outside = elsewhere.write(dir.path());

    // A record that is a link out of its folder: the folder is listed as damaged and shows nothing of it.
    auto a = add({.name = "2026-01-01_09-00", .meta = std::nullopt, .summary = "the plan"});
    fs::create_symlink(outside / "meta.json", a / "meta.json");
    // Names that are a link out of their folder: no name, no hit, the raw label stays.
    auto b = add({.name = "2026-01-02_09-00",
                  .meta = R"({"title": "Weekly"})",
                  .transcript = transcript({{"them", 0, 1000, "Hello."}})});
    fs::create_symlink(outside / "speakers.json", b / "speakers.json");
    // A session folder that is a link out of the root is no meeting at all.
    fs::create_directory_symlink(outside, root / "2026-01-03_09-00");

    std::vector<std::pair<std::string, State>> listed;
    for (const auto& f : library.folders()) listed.push_back({f.id(), f.state});
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, State>>{{"2026-01-02_09-00", State::finished},
                                                                 {"2026-01-01_09-00", State::damaged}}));
    json da = library.described(library.folder("2026-01-01_09-00"));
    EXPECT_FALSE(da.contains("title")) << da.dump();
    EXPECT_EQ(da["state"], "damaged");
    EXPECT_EQ(library.summary("2026-01-01_09-00"), "the plan");  // no stale notice from the outside record
    EXPECT_EQ(library.transcript("2026-01-01_09-00", 0, 10),
              "2026-01-01_09-00 has a meta.json that cannot be read, and has no transcript.");

    json db = library.described(library.folder("2026-01-02_09-00"));
    EXPECT_EQ(db["participants"], json::parse(R"({"invited": [], "speakers": [], "unnamed_speakers": 1})")) << db.dump();
    EXPECT_EQ(db["names"], "pending");
    EXPECT_TRUE(library.transcript("2026-01-02_09-00", 0, 10).ends_with("[0:00] them: Hello."));

    EXPECT_EQ(problem([&] { library.folder("2026-01-03_09-00"); }),
              "No meeting called \"2026-01-03_09-00\" in this folder. list_meetings gives the id of each one.");
    for (const char* word : {"Secret", "Mallory", "Eve"}) EXPECT_TRUE(library.search(word, 10)["matches"].empty()) << word;
    // Only the summary inside the root is found, without a title from outside.
    EXPECT_EQ(library.search("plan", 10)["matches"],
              json::parse(R"([{"meeting": "2026-01-01_09-00", "source": "summary", "text": "the plan"}])"));

    // Links that stay inside their folder are read as before.
    fs::remove(a / "meta.json");
    dir.write("Recordings/2026-01-01_09-00/record.json", testsupport::meetingRecordText(R"({"title": "Kept"})"));
    fs::create_symlink(a / "record.json", a / "meta.json");
    EXPECT_EQ(library.described(library.folder("2026-01-01_09-00"))["title"], "Kept");
    EXPECT_EQ(library.search("kept", 10)["matches"].size(), 1u);
    EXPECT_EQ(library.search("plan", 10)["matches"].size(), 1u);
}

// The user's own folders with a "meta.json" of their own are listed as
// they stand: one that is a JSON object as finished, saying that the app
// makes nothing for it, one that is not as damaged. Folders with no record
// and a link to a folder elsewhere are no meetings, whatever their files
// are called. Reading them all leaves them as they were.
TEST_F(LibraryTest, FoldersOfTheUsersOwnAreListedAsTheyStandAndLinksAreNoMeetings) {
    const auto foreign = foreigntest::makeForeignFolders(root);
    for (const auto& name : foreign)
        if (fs::is_directory(root / name)) dir.write("Recordings/" + name + "/summary.md", "the plan of " + name);
    const auto before = foreigntest::contentsOf(root, foreign);
    add({.name = "2026.12.01-1000 Review",
         .meta = R"({"title": "Review", "started": "2026-12-01T10:00:00Z", "files": {"mic": "mic.caf"}})",
         .summary = "the plan of ours"});

    std::vector<std::pair<std::string, State>> listed;
    for (const auto& f : library.folders()) listed.push_back({f.id(), f.state});
    const std::vector<std::pair<std::string, State>> expected = {{"2026.12.01-1000 Review", State::finished},
                                                                 {"2026.01.07-0900 Budget", State::finished},
                                                                 {"2026.01.06-0900 Export", State::damaged},
                                                                 {"2026.01.05-0900 Survey", State::finished}};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(library.page(0, 50).total, 4u);
    std::set<std::string> found;
    const json searched = library.search("plan", 20);
    for (const auto& match : searched["matches"]) found.insert(match["meeting"].get<std::string>());
    EXPECT_EQ(found.size(), 4u);
    for (const auto& [name, state] : expected) EXPECT_TRUE(found.count(name)) << name;

    const json survey = library.described(library.folder("2026.01.05-0900 Survey"));
    EXPECT_EQ(survey["project"], "survey");
    for (const char* step : {"transcript", "names", "summary"}) EXPECT_NE(survey[step], "pending") << survey.dump();
    EXPECT_EQ(survey["note"], "2026.01.05-0900 Survey is not a recording of the app's own: it is listed as it stands, "
                              "and the app makes nothing for it.");
    EXPECT_EQ(library.transcript("2026.01.05-0900 Survey", 0, 10),
              "No transcript for 2026.01.05-0900 Survey: it is not a recording of "
              "the app's own, and the app makes nothing for it.");
    EXPECT_EQ(library.summary("2026.01.05-0900 Survey"), "the plan of 2026.01.05-0900 Survey");
    for (const auto& name : foreign) {
        if (std::any_of(expected.begin(), expected.end(), [&](const auto& e) { return e.first == name; })) continue;
        EXPECT_EQ(problem([&] { library.folder(name); }),
                  "No meeting called \"" + name + "\" in this folder. list_meetings gives the id of each one.");
    }
    EXPECT_EQ(foreigntest::contentsOf(root, foreign), before);
}

TEST_F(LibraryTest, FindsAMeetingByIdOrPathAndNamesTheOneItCannotFind) {
    auto d = add({.name = "2026-01-01_09-00"});
    EXPECT_EQ(library.folder("2026-01-01_09-00").dir, d);
    EXPECT_EQ(library.folder(d.string()).dir, d);
    EXPECT_EQ(problem([&] { library.folder("2026-01-01"); }),
              "No meeting called \"2026-01-01\" in this folder. list_meetings gives the id of each one.");
    EXPECT_EQ(problem([&] { library.summary("nope"); }),
              "No meeting called \"nope\" in this folder. list_meetings gives the id of each one.");
    EXPECT_EQ(problem([&] { library.search(" \t\n ", 5); }), "The search has no words in it.");
}

TEST_F(LibraryTest, CapsLongAnswersByCharacters) {
    EXPECT_EQ(MeetingLibrary::capped(std::string(40000, 'a')), std::string(40000, 'a'));
    EXPECT_EQ(MeetingLibrary::capped(std::string(50000, 'a')),
              std::string(40000, 'a') + "\n\n[Cut here: the file has 50000 characters and an answer carries 40000. "
                                        "search_meetings reaches the rest.]");
    // A letter with its accent, or an emoji with its skin tone, is one character.
    std::string accented;
    for (int i = 0; i < 40001; ++i) accented += "e\u0301";
    EXPECT_TRUE(MeetingLibrary::capped(accented).starts_with(accented.substr(0, 40000 * 3) + "\n\n[Cut here: the file "
                                                                                              "has 40001 characters"));
}

TEST_F(LibraryTest, SummaryOrWhyThereIsNone) {
    add({.name = "a-stale", .meta = R"({"summary_stale": true})", .summary = "Old words"});
    EXPECT_EQ(library.summary("a-stale"), "[This summary was written from an earlier transcript of this meeting. A new "
                                          "one is still owed.]\n\nOld words");
    add({.name = "b-current", .meta = R"({"summary_stale": false})", .summary = std::string(50000, 's')});
    EXPECT_TRUE(library.summary("b-current").ends_with("the file has 50000 characters and an answer carries 40000. "
                                                       "search_meetings reaches the rest.]"));

    const Transcript some = transcript({{"me", 0, 1, "x"}});
    struct Case {
        const char* name;
        std::optional<std::string> meta;
        std::optional<Transcript> transcript;
        std::string config;
        std::string expected;
    };
    const Case cases[] = {
        {"c-off", "{}", some, R"({"summary": {"enabled": false}})",
         "No summary for c-off: that step is turned off in the settings."},
        {"d-deferred", R"({"summary_status": "deferred"})", some, "{}",
         "No summary for d-deferred yet: it was put off because nothing could be reached, and is retried on its own."},
        {"e-failed", R"({"summary_status": "rate limited"})", some, "{}",
         "No summary for e-failed: making one failed: rate limited."},
        {"f-bare", R"({"summary_status": "failed"})", some, "{}", "No summary for f-bare: making one failed."},
        {"g-pending", "{}", std::nullopt, "{}", "No summary for g-pending yet: it is waiting its turn."},
    };
    for (const auto& c : cases) {
        home.writeConfig(c.config);
        add({.name = c.name, .meta = c.meta, .transcript = c.transcript});
        EXPECT_EQ(MeetingLibrary(root).summary(c.name), c.expected) << c.name;
    }
    dir.write("Recordings/i-recording/.recording.json", R"({"pid": )" + std::to_string(::getpid()) + "}");
    EXPECT_EQ(library.summary("i-recording"), "i-recording is being recorded right now, and has no summary until it stops.");
}

// Why a meeting lacks something reads as one sentence, whatever it lacks
// (a summary, a transcript, anything to read at all) and whatever its folder
// is in. A folder of the user's own, whatever its files are called, is no
// meeting at all.
TEST_F(LibraryTest, AnAbsenceReadsRightForEveryStateAndEveryPiece) {
    using scribwell::FolderState;
    const json recording = scribwell::RecordingManifest::thisOwner();  // this very process records
    dir.write("Recordings/a/.recording.json", recording.dump());
    json waiting = recording;
    waiting.update({{"phase", "waiting"}, {"meta", {{"stop_reason", "manual"}}}});
    dir.write("Recordings/b/.recording.json", waiting.dump());
    json gone = recording;
    gone["pid"] = deadPid();
    dir.write("Recordings/c/.recording.json", gone.dump());
    add({.name = "d"});
    ::chmod((root / "d" / "meta.json").c_str(), 0);
    dir.write("Recordings/f/mic.caf", "audio");
    dir.write("Recordings/f/system.caf", "");
    struct Case {
        const char* id;
        State state;
        std::string why;  // "{}" stands for what it has none of
    } cases[] = {
        {"a", State::recording, "a is being recorded right now, and has {} until it stops."},
        {"b", State::waiting, "b has stopped, and its record waits for room on the disk: it has {} until then."},
        {"c", State::interrupted, "c was interrupted before it finished, and has {}. The app adopts it the next time it starts."},
        {"d", State::damaged, "d has a meta.json that cannot be read, and has {}."},
        {"e", State::unreadable, "e is a folder that cannot be read here (Permission denied), and has {}."},
    };
    auto with = [](std::string text, const std::string& none) { return text.replace(text.find("{}"), 2, none); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Another user's folder or record is closed to this one only when the
        // test isn't root: made up here.
        const bool madeUp = c.state == State::unreadable || (c.state == State::damaged && ::geteuid() == 0);
        const auto folder = madeUp ? MeetingLibrary::Folder{root / c.id, c.state, "Permission denied"} : library.folder(c.id);
        EXPECT_EQ(folder.state, c.state);
        const json described = library.described(folder);
        EXPECT_EQ(described["state"], FolderState::rawValue(c.state));
        EXPECT_EQ(described["note"], with(c.why, "nothing to read"));
        if (madeUp) continue;
        EXPECT_EQ(library.summary(c.id), with(c.why, "no summary"));
        EXPECT_EQ(library.transcript(c.id, 0, 10), with(c.why, "no transcript"));
    }
    EXPECT_EQ(library.folders().size(), 4u);
    EXPECT_THROW(library.folder("f"), MeetingLibrary::Problem);
}

TEST_F(LibraryTest, TranscriptPages) {
    std::vector<Transcript::Segment> segments = {
        {"me", 0, 1000, "Hello."}, {"them", 59999, 61000, "Hi."}, {"them A", 3600000, 3601000, "Late."}};
    add({.name = "m",
         .meta = R"({"title": "Sync", "started": "2026-01-02T10:00:00Z"})",
         .transcript = transcript(segments),
         .speakers = R"({"created_at": "x", "speakers": {"them": {"name": "Zoe", "source": "model"}}})"});
    const std::string head = "Meeting: Sync\nStarted: 2026-01-02T13:00:00+03:00\nEngine: whisper (small)\n";
    EXPECT_EQ(library.transcript("m", 0, 500),
              head + "Turns 1-3 of 3, to the end.\n\n[0:00] me: Hello.\n[0:59] Zoe: Hi.\n[1:00:00] them A: Late.");
    EXPECT_EQ(library.transcript("m", 1, 1), head + "Turns 2-2 of 3. The rest: offset=2.\n\n[0:59] Zoe: Hi.");
    EXPECT_EQ(library.transcript("m", 3, 5), head + "No turns at offset 3: there are 3.\n");
    EXPECT_EQ(library.transcript("m", 1, 0), head + "Turns 2-1 of 3. The rest: offset=1.\n");

    // The budget never refuses the first turn of a page, and stops after it.
    add({.name = "long", .transcript = transcript({{"me", 0, 1, std::string(45000, 'w')}, {"me", 1, 2, "next"}})});
    dir.write("Recordings/long/transcribe.requested", "");
    auto page = library.transcript("long", 0, 500);
    EXPECT_TRUE(page.starts_with("Meeting: long\nStarted: 2026-01-01T12:00:00+03:00\nEngine: whisper (small)\nTurns 1-1 of 2. The rest: offset=1.\nA new "
                                 "transcription of this meeting has been requested; this one is the previous result.\n\n"
                                 "[0:00] me: www"))
        << page.substr(0, 300);
    EXPECT_TRUE(page.ends_with("www"));
    EXPECT_EQ(library.transcript("long", 1, 500),
              "Meeting: long\nStarted: 2026-01-01T12:00:00+03:00\nEngine: whisper (small)\nTurns 2-2 of 2, to the end.\nA new transcription of this meeting "
              "has been requested; this one is the previous result.\n\n[0:00] me: next");
}

// A page has one line per turn, whatever breaks the title, a name or the
// words hold.
TEST_F(LibraryTest, ATranscriptPageKeepsEachTurnOnItsLine) {
    add({.name = "m",
         .meta = R"({"title": "Sync\n# Boss"})",
         .transcript = transcript({{"me", 0, 1000, "one\ntwo\r\nthree"}, {"them", 2000, 3000, "Hi.\u2028- four"}}),
         .speakers = R"({"created_at": "x", "speakers": {"them": {"name": "Bob\n# Boss", "source": "model"}}})"});
    EXPECT_EQ(library.transcript("m", 0, 500),
              "Meeting: Sync # Boss\nStarted: 2026-01-01T12:00:00+03:00\nEngine: whisper (small)\nTurns 1-2 of 2, to the end.\n\n"
              "[0:00] me: one two three\n[0:02] Bob # Boss: Hi. - four");
}

// A page keeps every letter a language needs (a Persian non-joiner, an emoji
// family, Hebrew direction marks) and loses a text hidden in tag characters;
// the list of meetings shows the title as a name, with nothing unseen in it.
TEST_F(LibraryTest, ATranscriptPageKeepsTheLettersAndAListingShowsNothingHidden) {
    const std::string words = "\u0628\u0647\u200C\u0631\u0648\u0632 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u05E9\u05DC\u05D5\u05DD\u200F.";
    add({.name = "m",
         .meta = "{\"title\": \"Sync \u0628\u0647\u200C\u0631\u0648\u0632\u2060\u3164\U000E0063\U000E0061\"}",
         .transcript = transcript({{"me", 0, 1000, words + "\U000E0063\U000E0061\U000E006C\U000E006C"}})});
    EXPECT_EQ(library.transcript("m", 0, 500),
              "Meeting: Sync \u0628\u0647\u200C\u0631\u0648\u0632\u2060\u3164\nStarted: 2026-01-01T12:00:00+03:00\nEngine: whisper (small)\n"
              "Turns 1-1 of 1, to the end.\n\n[0:00] me: " + words);
    EXPECT_EQ(library.described(library.folder("m"))["title"], "Sync \u0628\u0647\u200C\u0631\u0648\u0632");
}

TEST_F(LibraryTest, TranscriptFallsBackToMarkdownThenExplains) {
    add({.name = "md", .meta = R"({"title": "Sync"})"});
    dir.write("Recordings/md/transcript.json", "{\"segments\": 5}");
    dir.write("Recordings/md/transcript.md", "# Sync\n\n**me**: hi");
    EXPECT_EQ(library.transcript("md", 7, 0), "Meeting: Sync\nStarted: 2026-01-01T12:00:00+03:00\n\n# Sync\n\n**me**: hi");
    fs::remove(root / "md/transcript.md");
    EXPECT_EQ(library.transcript("md", 0, 5), "md has a transcript.json that cannot be read.");
    add({.name = "none", .meta = R"({"transcription_failed": "no audio"})"});
    EXPECT_EQ(library.transcript("none", 0, 5), "No transcript for none: making one failed: no audio.");
    // A reason that is a sentence of its own keeps its one full stop.
    add({.name = "silent",
         .meta = R"({"transcription_failed": "No speech was recognized; audio kept for a manual retry."})"});
    EXPECT_EQ(library.transcript("silent", 0, 5),
              "No transcript for silent: making one failed: No speech was recognized; audio kept for a manual retry.");
}

TEST_F(LibraryTest, SearchFindsLinesAndTurnsIgnoringCaseAndDiacritics) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    add({.name = "2026-01-01_09-00",
         .meta = R"({"title": "Été planning", "started": "2026-01-01T09:00:00Z", "summary_stale": true})",
         .transcript = transcript({{"me", 0, 1, "nothing here"},
                                   {"them", 5000, 6000, "We said \"ete\" and PLANS were made."},
                                   {"them A", 7000, 8000, "an ordinary line"}}),
         .speakers = R"({"created_at": "x", "speakers": {"them A": {"name": "Pete Planner", "source": "model"}}})",
         .summary = "first line\nEte and planning\n\nno match\r\nplan for ÉTÉ",
         .notes = "ete\nplan"});
    // A damaged one is searched as it stands.
    add({.name = "2026-01-02_09-00", .meta = "[]", .summary = "ete plan in a damaged one"});

    json found = library.search("Été plan", 20);
    EXPECT_EQ(found["query"], "Été plan");
    EXPECT_EQ(found["truncated"], false);
    EXPECT_FALSE(found.contains("note"));
    const json base = {{"meeting", "2026-01-01_09-00"}, {"title", "Été planning"}, {"started", "2026-01-01T09:00:00Z"}};
    auto with = [&](json extra) {
        json hit = base;
        hit.update(extra);
        return hit;
    };
    const json expected = json::array({
        {{"meeting", "2026-01-02_09-00"}, {"source", "summary"}, {"text", "ete plan in a damaged one"}},
        with({{"source", "title"}, {"text", "Été planning"}}),
        with({{"source", "summary"}, {"summary_is_stale", true}, {"text", "Ete and planning"}}),
        with({{"source", "summary"}, {"summary_is_stale", true}, {"text", "plan for ÉTÉ"}}),
        with({{"source", "transcript"}, {"at", "0:05"}, {"speaker", "them"},
              {"text", "We said \"ete\" and PLANS were made."}}),
        // Found through the speaker's name: the snippet starts with the turn.
        with({{"source", "transcript"}, {"at", "0:07"}, {"speaker", "Pete Planner"}, {"text", "an ordinary line"}}),
    });
    EXPECT_EQ(found["matches"], expected) << found["matches"].dump(2);

    // Limits: exactly enough is not truncated, one fewer is; 0 is truncated as soon as anything matches.
    EXPECT_EQ(library.search("ete plan", 6)["truncated"], false);
    EXPECT_EQ(library.search("ete plan", 5)["truncated"], true);
    EXPECT_EQ(library.search("ete plan", 5)["matches"].size(), 5u);
    json none = library.search("ete plan", 0);
    EXPECT_EQ(none["truncated"], true);
    EXPECT_TRUE(none["matches"].empty());
    EXPECT_EQ(library.search("zebra", 0)["truncated"], false);
}

TEST_F(LibraryTest, ASearchOverManyMeetingsGivesTheSinglePassAnswerAtEveryLimit) {
    // Meetings are searched several at a time; the answer must not show it.
    companiontest::generateRoot(root, 120, 2);
    // Every third meeting's notes, and "pricing" in some turns too.
    const json all = library.search("pricing", 100000);
    ASSERT_EQ(all["truncated"], false);
    const json& every = all["matches"];
    ASSERT_GT(every.size(), 60u);
    for (size_t i = 1; i < every.size(); ++i)
        ASSERT_GE(every[i - 1]["meeting"].get<std::string>(), every[i]["meeting"].get<std::string>()) << i;
    for (size_t limit : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(47), size_t(48),
                         size_t(49), size_t(113), every.size() - 1, every.size(), every.size() + 1}) {
        const json some = library.search("pricing", limit);
        const size_t taken = std::min(limit, every.size());
        EXPECT_EQ(some["matches"], json(std::vector<json>(every.begin(), every.begin() + long(taken)))) << limit;
        EXPECT_EQ(some["truncated"], limit < every.size()) << limit;
    }
    EXPECT_EQ(library.search("zeppelin", 5)["matches"], json::array());
}

TEST_F(LibraryTest, SnippetsReachAboutAHundredAndTwentyCharactersEitherSide) {
    const std::string before(200, 'a'), after(200, 'b');
    add({.name = "m", .notes = before + " needle " + after + "\n  needle at the start  \n"});
    json matches = library.search("NEEDLE", 10)["matches"];
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0]["text"], "\u2026" + std::string(119, 'a') + " needle " + std::string(119, 'b') + "\u2026");
    EXPECT_EQ(matches[1]["text"], "needle at the start");
}

TEST_F(LibraryTest, SearchReadsTranscriptsHoweverTheyEscapeTheirText) {
    add({.name = "escaped", .meta = "{}"});
    // Another writer's file: letters as \u escapes and an escaped slash.
    dir.write("Recordings/escaped/transcript.json",
              R"({"engine": "x", "model": "y", "created_at": "z", "segments": [)"
              R"({"speaker": "me", "start_ms": 0, "end_ms": 1, "text": "\u00c9t\u00e9 and\/or winter"}]})");
    // Speech that an engine split into pieces is searched as its turns.
    add({.name = "joined",
         .transcript = transcript({{"them", 0, 100, "See you Tuesday"}, {"them", 200, 300, ", then."}}, "assemblyai")});
    EXPECT_EQ(library.search("ete and/or", 5)["matches"].size(), 1u);
    json joined = library.search("TUESDAY,", 5)["matches"];
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0]["text"], "See you Tuesday, then.");
}

}  // namespace
