// The session record as the pipeline reads it, its scratch, the failure
// policy's bookkeeping and the on-stop hook.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "SessionFixture.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/core/Transcription/SessionMeta.h"
#include "scribwell/core/Transcription/StopHook.h"
#include "scribwell/core/Transcription/TranscriptionFailurePolicy.h"
#include "scribwell/core/Capture/TrackWriteReport.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/core/Transcription/TranscriptionScratch.h"

#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace pipelinetest;
using nlohmann::json;

namespace {

using Track = SessionMeta::Track;

// Gathers posted notices in place of showing them. The route's lambda holds this, so the object
// has to stay where it was built. Since posted is declared before route, it is constructed first
// and destroyed last, and the route has somewhere to write for as long as it exists.
struct Notices {
    std::vector<std::pair<std::string, std::string>> posted;
    UserNoticeRoute route{[this](const UserNotice& n) { posted.emplace_back(n.title, n.body); }};
};

// Takes the exception by value under its own type, so nothing is sliced off: error(Permanent())
// still carries both of its bases when the policy rethrows or inspects it.
template <class E>
std::exception_ptr error(E e) {
    return std::make_exception_ptr(std::move(e));
}

// An error with two faces: the text that reaches the log comes from std::runtime_error, while the
// verdict comes from TranscriptionFailure. The policy has to find the second base to know that
// retrying is pointless.
struct Permanent : std::runtime_error, TranscriptionFailure {
    Permanent() : std::runtime_error("unreadable audio") {}
    bool isPermanent() const override { return true; }
    bool isEnvironmental() const override { return false; }
};

// Zombie children of this process.
int zombies() {
    int count = 0;
    const std::string parent = std::to_string(::getpid());
    // Entries of /proc that are not processes have no readable stat file, and a process may end
    // between the listing and the read; both are skipped at the getline below.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // The command name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the search runs from the end. From "42 (sh) Z 17 1", skipping two
        // characters past the parenthesis leaves "Z 17 1", which gives state Z and parent 17.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (state == "Z" && ppid == parent) ++count;
    }
    return count;
}

// The hook of the meeting judged at `dir`; a folder that is none fires nothing.
bool fireIfOwed(const fs::path& dir, const StopHook::Command& command = StopHook::configuredCommand) {
    // Judges the folder afresh on each call, so callers share no meeting object and have to settle
    // between them through the files in the folder who launches the hook.
    const auto meeting = OurMeeting::judge(dir);
    return meeting && StopHook::fireIfOwed(*meeting, command);
}
}  // namespace

TEST(SessionMeta, ReadsTracksOffsetsChannelsAndMeetingFacts) {
    TestHome home;
    struct Case {
        json meta;
        std::vector<Track> tracks;
    };
    // The mic track speaks as "me", system as "them" and source as "speaker"; a key such as
    // "other" yields no track. An offset that isn't given reads as 0, and a channel is set only
    // when audio_channels names one, as when both tracks share audio.m4a.
    const std::vector<Case> cases = {
        {{{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}, {"start_offset_ms", {{"mic", 0}, {"system", 120}}}},
         {{"mic.caf", "me", 0, {}}, {"system.caf", "them", 120, {}}}},
        {{{"files", {{"mic", "audio.m4a"}, {"system", "audio.m4a"}}}, {"audio_channels", {{"mic", 0}, {"system", 1}}}},
         {{"audio.m4a", "me", 0, 0}, {"audio.m4a", "them", 0, 1}}},
        {{{"files", {{"source", "source.m4a"}, {"other", "x.caf"}}}}, {{"source.m4a", "speaker", 0, {}}}},
        // One value of the wrong type empties the whole offsets object.
        {{{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}, {"start_offset_ms", {{"mic", 0}, {"system", "12"}}}},
         {{"mic.caf", "me", 0, {}}, {"system.caf", "them", 0, {}}}},
        {{{"files", json::object()}}, {}},
    };
    // Each case gets a folder of its own, s0, s1 and so on, and its index is printed on failure
    // because the cases carry no names.
    for (size_t i = 0; i < cases.size(); ++i) {
        auto dir = home.session("s" + std::to_string(i), cases[i].meta);
        EXPECT_EQ(SessionMeta::read(dir).tracks, cases[i].tracks) << i;
    }

    // Attendees are given twice, at the top level and under calendar. The calendar's list has to
    // win, so A and B are expected and X is not.
    auto dir = home.session("cal", {{"files", {{"mic", "mic.caf"}}},
                                    {"attendees", {"X"}},
                                    {"calendar", {{"title", "Weekly sync"}, {"attendees", {"A", "B"}}}},
                                    {"app", "Zoom"}});
    auto meta = SessionMeta::read(dir);
    EXPECT_EQ(meta.title, "Weekly sync");
    EXPECT_EQ(meta.attendees, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(meta.app, "Zoom");
    // The record lists only a mic file, so asking for the other side gives an empty result and
    // doesn't throw.
    EXPECT_FALSE(meta.track("them"));
    EXPECT_EQ(meta.track("me")->file, "mic.caf");
}

TEST(SessionMeta, AnUnusableRecordOrAFileNameOutsideTheFolderFailsTheRead) {
    TestHome home;
    // A record that doesn't parse as one may be retried; one naming a track
    // outside the folder says which, and is refused for good.
    const struct {
        std::string record;
        // The name as the error message should quote it. Empty means the record is merely
        // unparseable, for which a different message and a retryable error are expected.
        std::optional<std::string> outside;
    } bad[] = {
        {"", {}},
        {"[]", {}},
        {"{\"title\": \"x\"}", {}},
        {"{\"files\": {\"mic\": 3}}", {}},
        {"{\"files\": []}", {}},
        {"{\"files\": {\"mic\": \"../other/mic.caf\"}}", "../other/mic.caf"},
        {"{\"files\": {\"mic\": \"/etc/passwd\"}}", "/etc/passwd"},
        {"{\"files\": {\"system\": \"..\"}}", ".."},
        {"{\"files\": {\"mic\": \"mic.caf\", \"source\": \"sub/mic.caf\"}}", "sub/mic.caf"},
        {"{\"files\": {\"mic\": \"mic.caf\", \"system\": \"a\\nb/\\u001b[2J\"}}", "a\\nb/\\x1B[2J"},
    };
    // The text is written straight to meta.json because TestHome::session builds a record out of
    // JSON values and could not store an empty or malformed one. In the last two records the mic
    // name is fine and another track's is not: a single bad name refuses the whole record. The
    // last name also holds a newline and an escape character, which the message must show as \n
    // and \x1B and not print raw.
    for (size_t i = 0; i < std::size(bad); ++i) {
        auto dir = home.root() / ("bad" + std::to_string(i));
        fs::create_directories(dir);
        std::ofstream(dir / "meta.json") << bad[i].record;
        try {
            SessionMeta::read(dir);
            // Reached only when read returned normally, which is a failure for each record in the
            // table.
            ADD_FAILURE() << bad[i].record;
        } catch (const SessionMeta::MetaError& e) {
            if (bad[i].outside) {
                // The whole message is compared, so a change of wording in MetaError has to be
                // made here too.
                EXPECT_EQ(std::string(e.what()), "its meta.json names a track outside its folder (\"" + *bad[i].outside + "\")");
                EXPECT_TRUE(e.isPermanent()) << bad[i].record;
            } else {
                EXPECT_EQ(std::string(e.what()), "can't parse " + (dir / "meta.json").string());
                // The file may have been caught half written, so this kind of failure must leave
                // room for another attempt.
                EXPECT_FALSE(e.isPermanent()) << bad[i].record;
            }
        }
    }
    // A folder that doesn't exist fails with the same error type as a bad record, so a caller
    // needs only one handler.
    EXPECT_THROW(SessionMeta::read(home.root() / "absent"), SessionMeta::MetaError);
}

TEST(TranscriptionScratch, RemovesWorkingFilesKeepsDerivedAudioUnlessAskedAndNeverFollowsLinks) {
    testsupport::TempDir dir;
    auto session = dir / "session";
    fs::create_directories(session / ".transcription-aec-7f3e");
    dir.write("session/meta.json", testsupport::meetingRecordText("{}"));
    dir.write("session/.transcription-aec-7f3e/mic.caf", "x");
    dir.write("session/mixed.m4a", "x");
    dir.write("session/mic.caf", "x");
    dir.write("session/transcript.openai.0123.json", "{}");
    // "openai-slices" is a link to something of the user's that must survive.
    dir.write("precious/keep.txt", "keep");
    fs::create_directory_symlink(dir / "precious", session / "openai-slices");

    // With false, mixed.m4a has to stay although it is derived. The names come back in sorted
    // order, and the log line checked below lists them in that same order.
    EXPECT_EQ(TranscriptionScratch::remove(OurMeeting::open(session), false),
              (std::vector<std::string>{".transcription-aec-7f3e", "openai-slices", "transcript.openai.0123.json"}));
    // Removing openai-slices must delete the link itself; going through it would have emptied the
    // precious folder.
    EXPECT_TRUE(fs::exists(dir / "precious/keep.txt"));
    EXPECT_TRUE(fs::exists(session / "mixed.m4a"));
    EXPECT_TRUE(logHas(session, "removed what transcribing left behind: .transcription-aec-7f3e, openai-slices, "
                                "transcript.openai.0123.json"));

    // The working files went in the first call, so asking for derived audio as well leaves only
    // mixed.m4a to report. The recorded mic.caf is a source and is kept even now.
    EXPECT_EQ(TranscriptionScratch::remove(OurMeeting::open(session), true), (std::vector<std::string>{"mixed.m4a"}));
    EXPECT_TRUE(fs::exists(session / "mic.caf"));
    // Counted before the third call, which finds nothing left, so that an extra log line would
    // show.
    const auto lines = logLines(session).size();
    EXPECT_TRUE(TranscriptionScratch::remove(OurMeeting::open(session), true).empty());
    EXPECT_EQ(logLines(session).size(), lines);  // nothing removed, nothing logged

    // A folder of the user's own (a record of other keys) keeps what is
    // named like scratch, and gets no log.
    dir.write("theirs/meta.json", R"({"project": "survey"})");
    dir.write("theirs/openai-slices/part1.txt", "mine");
    dir.write("theirs/mixed.m4a", "mine");
    // The argument true asks for the most thorough removal, and still nothing may go: the record's
    // keys decide whose folder this is, not the file names in it.
    EXPECT_TRUE(TranscriptionScratch::remove(OurMeeting::open(dir / "theirs"), true).empty());
    EXPECT_TRUE(fs::exists(dir / "theirs/openai-slices/part1.txt"));
    EXPECT_TRUE(fs::exists(dir / "theirs/mixed.m4a"));
    EXPECT_FALSE(fs::exists(dir / "theirs/transcribe.log"));
}

// Transcribing opens the meeting once, at its claim, and makes its working
// files afterwards: they go from that folder, wherever it has moved, and
// whatever stands under its name by then keeps what it holds.
TEST(TranscriptionScratch, WhatIsMadeAfterTheFolderWasJudgedGoesFromThatFolderAlone) {
    testsupport::TempDir dir;
    const auto session = dir / "session", moved = dir / "moved";
    dir.write("session/meta.json", testsupport::meetingRecordText("{}"));
    // Opened before any working file exists and kept across the rename below. The removal has to
    // work through this object, not look the path up again.
    const auto judged = OurMeeting::open(session);
    ASSERT_TRUE(OurMeeting::is(judged));
    // Besides checking that there are entries, this makes the object list its folder now. If
    // remove relied on that early listing, it would miss the three items written next.
    ASSERT_FALSE(judged.entries().empty());  // listed before the working files were made
    dir.write("session/.transcription-aec-1/mic.caf", "x");
    dir.write("session/openai-slices/0.m4a", "x");
    dir.write("session/transcript.openai.0123.json", "{}");
    // From here the old path is free, and the next lines put a folder of the user's there, with
    // two items named exactly like scratch.
    fs::rename(session, moved);
    dir.write("session/meta.json", R"({"project": "survey"})");
    dir.write("session/openai-slices/part1.txt", "mine");
    dir.write("session/transcript.openai.0123.json", "mine");
    // Taken after the last write to the user's folder, so any later difference comes from the
    // removal.
    const auto before = foreigntest::contentsOf(session);

    // The object was opened under the old name, yet the names returned are those that now lie in
    // the moved folder.
    EXPECT_EQ(TranscriptionScratch::remove(judged, false),
              (std::vector<std::string>{".transcription-aec-1", "openai-slices", "transcript.openai.0123.json"}));
    EXPECT_FALSE(fs::exists(moved / ".transcription-aec-1"));
    EXPECT_FALSE(fs::exists(moved / "openai-slices"));
    EXPECT_FALSE(fs::exists(moved / "transcript.openai.0123.json"));
    EXPECT_TRUE(logHas(moved, "removed what transcribing left behind"));
    EXPECT_EQ(foreigntest::contentsOf(session), before);
}

// Environmental failures are deferred without being counted, permanent ones end the attempts at
// once, and the rest use up a limited number of tries. A wrong answer here therefore either wastes
// a recording's tries or repeats a hopeless one.
TEST(TranscriptionFailurePolicy, ClassifiesErrors) {
    using P = TranscriptionFailurePolicy;
    EXPECT_TRUE(P::isEnvironmental(error(platform::NetError(platform::UrlErrorCode::timedOut, "x"))));
    EXPECT_TRUE(P::isEnvironmental(error(platform::NetError(static_cast<platform::UrlErrorCode>(-1020), "x"))));
    // A URL error outside the nine is counted, whatever its text says.
    EXPECT_FALSE(P::isEnvironmental(error(platform::NetError(platform::UrlErrorCode::badServerResponse, "offline"))));
    // A plain error has only its text to go by, and the match minds upper and lower case: the same
    // sentence in other capitals on the next line is not recognised.
    EXPECT_TRUE(P::isEnvironmental(error(std::runtime_error("the request timed out"))));
    EXPECT_FALSE(P::isEnvironmental(error(std::runtime_error("The request TIMED OUT"))));
    // The failure to get an engine ready is judged by its wrapper type, whose inner error here is
    // an ordinary runtime_error.
    EXPECT_TRUE(P::isEnvironmental(error(EnginePreparationFailed("whisper", error(std::runtime_error("no model"))))));
    EXPECT_TRUE(P::isPermanent(error(Permanent())));
    EXPECT_FALSE(P::isPermanent(error(std::runtime_error("x"))));
    // What this computer could not store is its own fault, not the recording's.
    for (int full : {ENOSPC, EDQUOT, EROFS, EFBIG, EIO})
        EXPECT_TRUE(P::isEnvironmental(error(platform::FileError("couldn't write x", full)))) << full;
    // A missing file is no storage trouble of the computer, so the same FileError type is counted
    // here: the errno decides, not the class.
    EXPECT_FALSE(P::isEnvironmental(error(platform::FileError("couldn't read x", ENOENT))));
    // Failing to write the claim or the state is put down to the machine, while a state that can't
    // be read is not, as the two StateError lines show.
    EXPECT_TRUE(P::isEnvironmental(error(SessionClaim::ClaimError("/s/.transcribing.json", "File too large"))));
    EXPECT_TRUE(P::isEnvironmental(error(SessionState::StateError::unwritable("/s/meta.json", "No space left"))));
    EXPECT_FALSE(P::isEnvironmental(error(SessionState::StateError::unreadable("/s/meta.json"))));
}

TEST(TranscriptionFailurePolicy, DefersCountsAndGivesUpKeepingTheAudio) {
    TestHome home;
    Notices notices;
    // Both tracks get real audio because giving up, further down, has to compress them into an
    // archive.
    auto session = home.session("2026-12-13 sync", {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}},
                                {{"mic.caf", 0.3}, {"system.caf", 0.3}});
    const auto meeting = OurMeeting::judge(session).value();
    using Outcome = TranscriptionFailurePolicy::Outcome;

    // The machine's fault: not counted, notice only when asked.
    auto net = error(platform::NetError(platform::UrlErrorCode::timedOut, "timed out"));
    // The last argument says whether the user is to be told. The outcome is the same either way;
    // only the notice differs, as the next call with true shows.
    EXPECT_EQ(TranscriptionFailurePolicy::record(net, meeting, nullptr, false), Outcome::deferred());
    EXPECT_TRUE(notices.posted.empty());
    EXPECT_EQ(TranscriptionFailurePolicy::record(net, meeting, nullptr, true), Outcome::deferred());
    ASSERT_EQ(notices.posted.size(), 1u);
    EXPECT_EQ(notices.posted[0].first, "Vesk — transcription is waiting");
    // The body says why and what happens next, not where to look.
    EXPECT_EQ(notices.posted[0].second, "2026-12-13 sync: Couldn't reach the transcription service: no connection. It "
                                        "tries again by itself when the computer is online.");
    // A deferral leaves a mark in the record but no attempt count, so a long time offline can't
    // use up the tries.
    EXPECT_EQ(SessionState::value(session, "transcription_deferred"), json(true));
    EXPECT_FALSE(SessionState::value(session, "transcription_attempts"));
    // A transcript that a full disk would not take waits the same way.
    EXPECT_EQ(TranscriptionFailurePolicy::record(error(platform::FileError("couldn't write transcript.json", ENOSPC)),
                                                 meeting, nullptr, false),
              Outcome::deferred());
    EXPECT_FALSE(SessionState::value(session, "transcription_attempts"));

    auto plain = error(std::runtime_error("engine crashed"));
    // Three counted failures are the limit: the first two answer with the number of tries so far,
    // and the third gives up. The deferrals above must not have moved this count.
    EXPECT_EQ(TranscriptionFailurePolicy::record(plain, meeting, nullptr, false), Outcome::willRetry(1));
    EXPECT_EQ(TranscriptionFailurePolicy::record(plain, meeting, nullptr, false), Outcome::willRetry(2));
    EXPECT_EQ(TranscriptionFailurePolicy::record(plain, meeting, nullptr, false), Outcome::gaveUp());
    // Read from disk, since the record is what later runs see. The earlier deferred mark has to be
    // gone, or the meeting would count as waiting and as failed at once.
    auto record = readJson(session / "meta.json");
    EXPECT_EQ(record["transcription_attempts"], 3);
    EXPECT_EQ(record["transcription_failed"], "engine crashed");
    EXPECT_FALSE(record.contains("transcription_deferred"));
    EXPECT_TRUE(logHas(session, "giving up after 3 attempts"));
    EXPECT_EQ(notices.posted.back().first, "Vesk — transcription gave up");
    // The audio is kept as the stereo archive and the claim given back.
    EXPECT_TRUE(fs::exists(session / "audio.m4a"));
    EXPECT_FALSE(fs::exists(session / ".transcribing.json"));

    // A permanent error gives up at once; an attempt count that is not a number counts as none.
    interface_language::Scope russian(InterfaceLanguage::russian);
    // The stored count is the string "2". Taken as a number it would make this the third attempt;
    // it is ignored, so the record ends at 1.
    auto other = home.session("other", {{"files", {{"mic", "mic.caf"}}}, {"transcription_attempts", "2"}});
    EXPECT_EQ(TranscriptionFailurePolicy::record(error(Permanent()), OurMeeting::judge(other).value(), nullptr, true), Outcome::gaveUp());
    EXPECT_EQ(SessionState::value(other, "transcription_attempts"), json(1));
    // The log stays in English although the interface is Russian, while the notice checked next is
    // translated.
    EXPECT_TRUE(logHas(other, "giving up: unreadable audio — retrying cannot change this"));
    EXPECT_EQ(notices.posted.back().first, "Vesky — расшифровать не удалось");

    // A folder another live process holds: the audio is left as it is.
    auto held = home.session("held", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    // Process 1 is running and isn't this one, and the claim has just started, so it can't be
    // passed over as stale. Giving up is still the outcome; only the compression, which would
    // touch files the holder may be using, is left out.
    std::ofstream(held / ".transcribing.json") << json{{"pid", 1}, {"started", isoDateNow()}, {"stage", "finish"}};
    EXPECT_EQ(TranscriptionFailurePolicy::record(error(Permanent()), OurMeeting::judge(held).value(), nullptr, true), Outcome::gaveUp());
    EXPECT_TRUE(logHas(held, "audio left uncompressed — "));
    EXPECT_TRUE(fs::exists(held / "mic.caf"));
}


// A write the meeting's disk refuses when the user has heard of that disk
// already (it turned read-only or filled while recording): that notice tells
// what becomes of the meeting, and the deferral adds none. Other trouble,
// and a disk nobody told of, are still told.
TEST(TranscriptionFailurePolicy, AWriteOnADiskAlreadyToldOfAddsNoNotice) {
    TestHome home;
    Notices notices;
    auto session = home.session("2026-12-13 sync", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.3}});
    const auto meeting = OurMeeting::judge(session).value();
    using Outcome = TranscriptionFailurePolicy::Outcome;
    // EROFS counts as the machine's fault, so each record call with it defers; what varies in this
    // test is only whether a notice comes along.
    const auto readOnly = error(platform::FileError("couldn't write .transcribing.json", EROFS));
    EXPECT_EQ(TranscriptionFailurePolicy::record(readOnly, meeting, nullptr, true), Outcome::deferred());
    EXPECT_EQ(notices.posted.size(), 1u);
    // Marks the read-only cause as told for this session and returns true because it is the first
    // time. It posts nothing itself, so the count is still 1 after the next record.
    ASSERT_TRUE(tellOnce(TrackWriteReport::readOnlyCause, session));
    EXPECT_EQ(TranscriptionFailurePolicy::record(readOnly, meeting, nullptr, true), Outcome::deferred());
    EXPECT_EQ(notices.posted.size(), 1u);
    auto net = error(platform::NetError(platform::UrlErrorCode::timedOut, "timed out"));
    // Being offline has nothing to do with the disk, so the mark doesn't silence it and the count
    // rises to 2.
    EXPECT_EQ(TranscriptionFailurePolicy::record(net, meeting, nullptr, true), Outcome::deferred());
    EXPECT_EQ(notices.posted.size(), 2u);
}

// A meeting whose name a link or a folder of the user's took after it was
// judged: whatever the failure, it is recorded and told of in the meeting's
// own folder, wherever it went, and the user's folder gets no write.
TEST(TranscriptionFailurePolicy, AFailureOfAMeetingSwappedAwayIsRecordedInItsOwnFolderAlone) {
    using Outcome = TranscriptionFailurePolicy::Outcome;
    // One failure for each of the three outcomes, with the meta.json key that outcome leaves
    // behind, so that all the ways of recording a failure are tried against a swapped folder.
    struct Case {
        const char* what;
        std::exception_ptr error;
        Outcome judged;
        const char* key;
    } cases[] = {
        {"the claim refused", error(SessionClaim::ClaimError("/r/x/.transcribing.json", "the folder is not a recording of this app")),
         Outcome::deferred(), "transcription_deferred"},
        {"an engine's crash", error(std::runtime_error("engine crashed")), Outcome::willRetry(1), "transcription_attempts"},
        {"unreadable audio", error(Permanent()), Outcome::gaveUp(), "transcription_failed"},
    };
    for (const auto& c : cases) {
        // The user's folder takes the meeting's name either through a link or by being moved there
        // itself. The first would catch writes that follow links, the second writes that trust the
        // path.
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (link ? ", a link to the user's folder" : ", the user's folder itself"));
            // Made anew on each pass, since the swap rearranges the folders.
            TestHome home;
            Notices notices;
            const auto dir = home.session("2026-12-13 sync", {{"files", {{"mic", "mic.caf"}}}});
            const fs::path user = home.root() / "Survey", moved = home.root() / "moved";
            fs::create_directories(user);
            // The survey has a files object, a mic.caf and a transcribe.log of its own, so a write
            // by path would find everything it expects and go unnoticed but for the comparison at
            // the end.
            std::ofstream(user / "meta.json") << R"({"project": "survey", "files": {"mic": "mic.caf"}})";
            std::ofstream(user / "mic.caf") << "the survey's audio";
            std::ofstream(user / "transcribe.log") << "the survey's own log\n";
            const auto before = foreigntest::contentsOf(user);

            // Has to come before the swap: judging afterwards would look at the user's folder.
            const auto judged = OurMeeting::judge(dir);
            ASSERT_TRUE(judged);
            foreigntest::swapIn(dir, user, moved, link);

            EXPECT_EQ(TranscriptionFailurePolicy::record(c.error, *judged, nullptr, true), c.judged);
            EXPECT_TRUE(readJson(moved / "meta.json").contains(c.key));
            EXPECT_EQ(notices.posted.size(), 1u);
            // With a link the user's folder is still at its own path; without one it now stands
            // where the meeting was.
            EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
        }
    }
}

TEST(StopHook, RunsOnceThroughTheShellWithTheFolderAsOneArgumentAndLeavesNoZombie) {
    TestHome home;
    testsupport::TempDir out;
    // The script writes down how many arguments it got, the first of them and its working
    // directory, so one file shows both how the folder is passed and where the hook runs.
    auto script = out.write("hook.sh", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$(pwd)\" > \"" + (out / "args.txt").string() +
                                           "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    // Shell syntax is run as written; the folder comes last as "$0".
    const std::string command =
        "echo piped | tr a-z A-Z > \"" + (out / "upper.txt").string() + "\"; " + script.string();
    home.writeConfig({{"on_stop", command}});

    // The name holds spaces and a semicolon with a command after it. Were it pasted unquoted into
    // the shell line, it would be split or run; the argument count of 1 proves otherwise.
    auto session = home.session("2026-12-13 weekly sync; rm -rf x", {{"files", json::object()}, {"on_stop_hook", "owed"}});
    std::atomic<int> launched = 0;
    {
        // The inner block ends by destroying the jthreads, which joins them, so launched is final
        // when it is read. Of the four racers just one may see the hook as owed.
        std::vector<std::jthread> racers;  // started with this test's home
        for (int i = 0; i < 4; ++i)
            racers.push_back(platform::spawn([&] { launched += fireIfOwed(session) ? 1 : 0; }));
    }
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(SessionState::value(session, "on_stop_hook"), json("fired"));
    // The hook runs on after fireIfOwed returns. Its redirection creates args.txt empty, and "1"
    // with its newline is already 2 characters, so waiting for more than 2 means waiting for the
    // folder too.
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readText(out / "args.txt").size() > 2; }));
    // Canonical paths are compared because pwd may print the temporary folder with its links
    // resolved.
    EXPECT_EQ(testsupport::readText(out / "args.txt"),
              "1\n" + fs::canonical(session).string() + "\n" + fs::canonical(session).string() + "\n");
    EXPECT_EQ(testsupport::readText(out / "upper.txt"), "PIPED\n");
    EXPECT_TRUE(logHas(session, "on_stop hook started"));
    // Whoever launches the hook has to reap it as well; the wait allows for the shell still
    // finishing after the file was written.
    EXPECT_TRUE(testsupport::waitUntil([] { return zombies() == 0; }));
    EXPECT_FALSE(fireIfOwed(session));  // fired is final
}

TEST(StopHook, IsNotLaunchedWhenItsMarkCanNotBeStored) {
    // A later sweep would launch a hook again whose "fired" was never stored.
    // A file-size limit stands in for a full disk: the claim fits, the record does not.
    TestHome home;
    testsupport::TempDir out;
    const auto marker = out / "ran";
    home.writeConfig({{"on_stop", "touch '" + marker.string() + "'"}});
    // The 6000 characters of notes push meta.json past the 4096-byte limit set below, while the
    // small claim file stays under it.
    auto session = home.session("s", {{"files", json::object()}, {"on_stop_hook", "owed"},
                                      {"notes", std::string(6000, 'n')}});
    // The limit would hold for the rest of the test program, so it is set in a child. The child
    // leaves through _exit, which skips the cleanup that would otherwise delete the parent's
    // temporary folders.
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit fails with an error where it would
        // otherwise kill the process, so the code meets it much as it would a full disk.
        struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(fireIfOwed(session) ? 1 : 0);
    }
    // Starts as a value that WIFEXITED rejects, so a failed waitpid can't pass for a clean exit.
    int status = -1;
    ::waitpid(child, &status, 0);
    // Exit code 0 means that fireIfOwed returned false; a crash or a signal fails the check as
    // well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The old record has to survive the failed write whole, still owed, and the claim has to be
    // given back so that a later attempt is possible.
    EXPECT_EQ(SessionState::value(session, "on_stop_hook"), json("owed"));
    EXPECT_FALSE(fs::exists(session / ".transcribing.json"));
    // A hook launched by mistake would need a moment to create its marker, so checking at once
    // would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(StopHook, NothingOwedNoCommandHeldClaimOrUnreadableConfigLaunchNothing) {
    TestHome home;
    // Null stands for a record without the key. Only "owed" may launch, so an unknown value like
    // "later" is treated as nothing to do, and not even a log line is written.
    for (auto value : {json(nullptr), json("fired"), json("later")}) {
        json meta = {{"files", json::object()}};
        if (!value.is_null()) meta["on_stop_hook"] = value;
        auto session = home.session("s-" + value.dump(), meta);
        // A working command is passed in, which leaves the mark as the only reason not to launch.
        EXPECT_FALSE(fireIfOwed(session, [] { return std::optional<std::string>("true"); }));
        EXPECT_FALSE(fs::exists(session / "transcribe.log"));
    }
    auto none = home.session("none", {{"files", json::object()}, {"on_stop_hook", "owed"}});
    EXPECT_FALSE(fireIfOwed(none));  // no "on_stop" configured
    // With no command set the debt is closed, not kept; otherwise a command configured later would
    // run for old meetings.
    EXPECT_EQ(SessionState::value(none, "on_stop_hook"), json("fired"));

    auto held = home.session("held", {{"files", json::object()}, {"on_stop_hook", "owed"}});
    // A claim by a live process, number 1. The mark stays owed, unlike in the case above, because
    // the hook is only put off until the holder is done.
    std::ofstream(held / ".transcribing.json") << json{{"pid", 1}, {"started", isoDateNow()}, {"stage", "transcribe"}};
    EXPECT_FALSE(fireIfOwed(held, [] { return std::optional<std::string>("true"); }));
    EXPECT_EQ(SessionState::value(held, "on_stop_hook"), json("owed"));

    // The claim is lifted first, so that the broken config alone accounts for the refusal that
    // follows.
    fs::remove(held / ".transcribing.json");
    home.writeRawConfig("{ not json");
    // Even with a command at hand, an unreadable config makes the hook wait: it can't be told from
    // the file whether one is wanted, so the mark must not become fired.
    EXPECT_FALSE(fireIfOwed(held, [] { return std::optional<std::string>("true"); }));
    EXPECT_TRUE(logHas(held, "on_stop hook waits — config.json can't be read ("));
    EXPECT_EQ(SessionState::value(held, "on_stop_hook"), json("owed"));
}
