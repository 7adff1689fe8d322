#include "scribwell/core/Sessions/OurMeeting.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/crypto/Sha256.h"
#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

// A folder is the program's when it holds the manifest or a record of the
// program's; a "meta.json" of any other shape, or any entry reached through
// a link, is the user's.
TEST(OurMeeting, OnlyTheManifestOrARecordOfOursMakesAMeeting) {
    testsupport::TempDir dir;
    const fs::path root = dir / "Recordings";
    const std::string ours = R"({"started": "2026-01-05T09:00:00Z", "files": {"mic": "mic.caf"}})";
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        bool meeting;
    } cases[] = {
        {"record", "meta.json", ours, true},
        {"record without tracks", "meta.json", R"({"started": "2026-01-05T09:00:00Z", "files": {}})", true},
        {"manifest", ".recording.json", R"({"pid": 1})", true},
        {"cut manifest", ".recording.json", "{", true},
        {"survey", "meta.json", R"({"project": "survey", "rows": 120})", false},
        {"array", "meta.json", R"([{"id": 1}])", false},
        {"start no time", "meta.json", R"({"title": "Budget", "started": "last Tuesday", "files": {}})", false},
        {"start with fraction", "meta.json", R"({"started": "2026-01-05T09:00:00.5Z", "files": {}})", false},
        {"start no text", "meta.json", R"({"started": 5, "files": {}})", false},
        {"no start", "meta.json", R"({"files": {"mic": "mic.caf"}})", false},
        {"no tracks", "meta.json", R"({"started": "2026-01-05T09:00:00Z"})", false},
        {"tracks no object", "meta.json", R"({"started": "2026-01-05T09:00:00Z", "files": ["mic.caf"]})", false},
        {"cut record", "meta.json", R"({"started": "2026-01-05T09:00:00Z", )", false},
        {"empty record", "meta.json", "", false},
        {"tracks only", "mic.caf", "audio", false},
    };
    for (const auto& c : cases) dir.write(std::string("Recordings/") + c.name + "/" + c.file, c.text);
    fs::create_directories(root / "record in a folder" / "meta.json");
    // Links: to a meeting in the root, to one elsewhere, and nowhere.
    dir.write("Elsewhere/meeting/meta.json", ours);
    fs::create_directory_symlink(root / "record", root / "alias");
    fs::create_directory_symlink(dir / "Elsewhere/meeting", root / "out");
    fs::create_directory_symlink(dir / "gone", root / "dangling");
    // A record that is a link to one of ours elsewhere.
    fs::create_directories(root / "linked record");
    fs::create_symlink(dir / "Elsewhere/meeting/meta.json", root / "linked record" / "meta.json");

    const platform::OpenFolder listed(root);
    auto check = [&](const std::string& name, bool meeting) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OurMeeting::is(listed, name), meeting);
        EXPECT_EQ(OurMeeting::is(root / name), meeting);
        EXPECT_EQ(OurMeeting::is(root / name / ""), meeting);
    };
    for (const auto& c : cases) check(c.name, c.meeting);
    for (const char* name : {"record in a folder", "alias", "out", "dangling", "linked record", "missing"}) check(name, false);
    // What a link leads to is judged under its own name.
    EXPECT_TRUE(OurMeeting::is(dir / "Elsewhere/meeting"));
}


// An act on a meeting (archiving its transcript, claiming it for work,
// amending its record, a line in its log, installing a new transcript)
// judges the folder and acts on the folder so judged. Should another take
// the meeting's name meanwhile (a link to a folder of the user's, or that
// folder itself, holding a transcript and a record of its own), the act is
// done in the folder judged, wherever that went, and the user's folder stays
// as it was; the same act by the meeting's path, judging anew, refuses.
TEST(OurMeeting, AnActOnAFolderSwappedAfterItIsJudgedTouchesOnlyTheFolderJudged) {
    const std::string transcript =
        R"({"created_at":"2025-01-01T10:00:00.000Z","engine":"parakeet","model":"","segments":[{"end_ms":1000,"speaker":"S1","start_ms":0,"text":"words"}]})";
    const Transcript fresh{"parakeet", "v3", "2025-01-02T10:00:00.000Z", {{"S1", 0, 2000, "new words"}}};
    const auto recordOf = [](const fs::path& dir) { return nlohmann::json::parse(testsupport::readText(dir / "meta.json")); };
    struct Act {
        const char* what;
        bool requested;  // a new transcript was asked for, in both folders
        std::function<void(const platform::OpenFolder& judged)> onJudged;
        // What the act left in the folder it judged.
        std::function<void(const fs::path& judged)> done;
        std::function<void(const fs::path& dir)> byPathRefused;
    } acts[] = {
        {"the transcript archived", false,
         [](const platform::OpenFolder& judged) { ASSERT_TRUE(TranscriptVersions::archiveCurrent(judged)); },
         [&](const fs::path& judged) {
             const fs::path archived = judged / "transcripts" / platform::Sha256::hex(transcript);
             EXPECT_EQ(testsupport::readText(archived / "transcript.json"), transcript);
             EXPECT_EQ(nlohmann::json::parse(testsupport::readText(archived / "meta.json"))["title"], "Plan");
         },
         [](const fs::path& dir) { EXPECT_THROW(TranscriptVersions::archiveCurrent(dir), platform::FileError); }},
        {"the meeting claimed", false,
         [](const platform::OpenFolder& judged) { SessionClaim::acquire(judged, SessionClaim::Stage::finish); },
         [](const fs::path& judged) {
             EXPECT_EQ(SessionClaim::holder(judged)->pid, ::getpid());
             SessionClaim::release(judged);
             EXPECT_FALSE(fs::exists(judged / SessionClaim::fileName));
         },
         [](const fs::path& dir) {
             EXPECT_THROW(SessionClaim::acquire(dir, SessionClaim::Stage::finish), SessionClaim::ClaimError);
             EXPECT_THROW(SessionClaim::create(SessionClaim::claimFile(dir), SessionClaim::Stage::transcribe),
                          SessionClaim::ClaimError);
             SessionClaim::release(dir);
         }},
        {"the record amended", false,
         [](const platform::OpenFolder& judged) {
             SessionState::amend(judged, {{"title", nlohmann::json("Plan B")}});
             EXPECT_TRUE(SessionState::update(judged, {{"summary_stale", nlohmann::json(true)}}));
         },
         [&](const fs::path& judged) {
             const auto record = recordOf(judged);
             EXPECT_EQ(record["title"], "Plan B");
             EXPECT_EQ(record["summary_stale"], true);
             EXPECT_EQ(record["started"], "2026-01-05T09:00:00Z");
         },
         // A record is written only through a meeting judged: there is no
         // form by path, and the judgement refuses the user's folder.
         [](const fs::path& dir) { EXPECT_FALSE(OurMeeting::judge(dir).has_value()); }},
        {"a line in its log", false,
         [](const platform::OpenFolder& judged) { appendSessionLog("the frames are in", judged); },
         [](const fs::path& judged) {
             EXPECT_NE(testsupport::readText(judged / "transcribe.log").find(" the frames are in\n"), std::string::npos);
         },
         [](const fs::path& dir) { EXPECT_FALSE(OurMeeting::judge(dir).has_value()); }},
        {"a new transcript installed", false,
         [&](const platform::OpenFolder& judged) { TranscriptVersions::commit(fresh, judged); },
         [&](const fs::path& judged) {
             EXPECT_EQ(Transcript::read(judged), fresh);
             EXPECT_NE(testsupport::readText(judged / "transcript.md").find("new words"), std::string::npos);
         },
         [&](const fs::path& dir) { EXPECT_THROW(TranscriptVersions::commit(fresh, dir), platform::FileError); }},
        {"a requested transcript installed", true,
         [&](const platform::OpenFolder& judged) { TranscriptVersions::commit(fresh, judged); },
         [&](const fs::path& judged) {
             EXPECT_EQ(Transcript::read(judged), fresh);
             EXPECT_EQ(testsupport::readText(judged / "transcripts" / platform::Sha256::hex(transcript) / "transcript.json"),
                       transcript);
             EXPECT_FALSE(fs::exists(judged / TranscriptVersions::requestFileName));
             EXPECT_EQ(recordOf(judged)["title"], "Plan");
         },
         [&](const fs::path& dir) { EXPECT_THROW(TranscriptVersions::commit(fresh, dir), platform::FileError); }},
    };
    for (const auto& act : acts) {
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(act.what) + (link ? ", a link to the user's folder" : ", the user's folder itself"));
            testsupport::TempDir top;
            const fs::path dir = top / "2026.01.05-0900 Plan", user = top / "Survey", moved = top / "moved";
            top.write("2026.01.05-0900 Plan/meta.json",
                      R"({"started": "2026-01-05T09:00:00Z", "files": {"mic": "mic.caf"}, "title": "Plan"})");
            top.write("2026.01.05-0900 Plan/transcript.json", transcript);
            top.write("Survey/meta.json", R"({"project": "survey"})");
            top.write("Survey/transcript.json", transcript);
            top.write("Survey/" + std::string(SessionClaim::fileName), R"({"pid": 1, "stage": "survey"})");
            top.write("Survey/transcribe.log", "the survey's own log\n");
            if (act.requested)
                for (const char* folder : {"2026.01.05-0900 Plan/", "Survey/"})
                    top.write(folder + std::string(TranscriptVersions::requestFileName), "{}");
            const auto before = foreigntest::contentsOf(user);

            const auto judged = OurMeeting::open(dir);
            ASSERT_TRUE(OurMeeting::is(judged));
            foreigntest::swapIn(dir, user, moved, link);

            act.byPathRefused(dir);
            EXPECT_NO_THROW(act.onJudged(judged));
            act.done(moved);
            EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
        }
    }
}
