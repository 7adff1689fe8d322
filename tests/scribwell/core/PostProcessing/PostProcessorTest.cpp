// The post-processor on real session folders: what is owed, finishing with
// a fake language model, the sweep, re-transcription requests, summary
// rebuilds, hand-made names and the refusals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "platform/fs/AtomicFile.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/MeetingEgress.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/LLM/Summarizer.h"
#include "scribwell/core/LLM/SummaryHistory.h"
#include "scribwell/core/PostProcessing/SpeakerNamer.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/PostProcessing/PostTestSupport.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/MeetingRecord.h"

using namespace scribwell;
using nlohmann::json;
using Work = PostProcessor::Work;

namespace {

// A process that stays alive while the test holds a session claim in its name.
struct LiveHolder {
    pid_t pid;
    LiveHolder() {
        // The child sleeps in pause() until it is killed. Should pause() ever return, _exit ends
        // the child without running the test program's exit handlers or destructors.
        pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    // A killed child keeps its pid as a zombie until it is waited for, so waitpid is what makes
    // the process really go away.
    ~LiveHolder() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Writes the claim file directly, with the child's pid instead of the test's own. The
    // destructor does not delete the file, so a test that goes on using the folder removes it by
    // hand.
    void claim(const std::filesystem::path& dir) const {
        platform::writeFileAtomically(dir / ".transcribing.json",
                                      json{{"pid", pid}, {"started", isoDateNow()}, {"stage", "transcribe"}}.dump());
    }
};

struct PostProcessorTest : ::testing::Test {
    posttest::TestHome home;
    // "me" addresses Anna and "them" answers, which gives the fake model's quote below a real line
    // to point at.
    Transcript transcript = posttest::transcriptOf({{"me", "Anna, can you share the screen?"}, {"them", "Sure."}});
    std::shared_ptr<posttest::FakeBackend> model;
    // Has no final newline; summary.md is expected to hold this text with one added.
    std::string summaryAnswer = "## Summary\n- screen shared";
    // Affects summary requests alone: the naming request is answered before this flag is looked
    // at.
    bool summaryFails = false;
    // Runs as the model is asked, between the meeting's judgement and the write.
    std::function<void()> whileAsked;

    void SetUp() override {
        // With a lookup that finds nothing, the results don't depend on the account the tests run
        // under. The lookup is static, so TearDown takes it back.
        SpeakerNamer::setAccountLookup([] { return std::nullopt; });
        model = home.addBackend("claude-cli", [this](const std::string& system, const std::string&) -> std::string {
            // The hook is emptied before it is called, so it runs once, on the first request after
            // being set, whether that is for names or for a summary.
            if (whileAsked) std::exchange(whileAsked, nullptr)();
            // One back-end serves both tasks, and the system text is what tells them apart:
            // anything but the naming text is treated as a summary request.
            if (system == SpeakerNamer::systemText())
                return R"({"speakers":[{"label":"them","name":"Anna","confidence":"high","quote":"Anna, can you share"}]})";
            if (summaryFails) throw LLMError::http(400, "bad request");
            return summaryAnswer;
        });
    }
    void TearDown() override { SpeakerNamer::setAccountLookup(nullptr); }

    std::filesystem::path session(const std::string& name, const json& meta = json::object()) {
        return home.session(name, meta, transcript);
    }
};

TEST_F(PostProcessorTest, PolicyFollowsTheSettings) {
    struct Case {
        json config;
        PostProcessor::Policy expected;
    };
    // The expected pairs are names first, then summary. Both are on with an empty config, and the
    // back-end "none" turns summaries off even though "enabled" is true.
    for (const auto& c : std::vector<Case>{{json::object(), {true, true}},
                                            {{{"summary", {{"backend", "none"}, {"enabled", true}}}}, {true, false}},
                                            {{{"summary", {{"enabled", false}}}}, {true, false}},
                                            {{{"speaker_names", {{"enabled", false}}}}, {false, true}}}) {
        home.writeConfig(c.config);
        EXPECT_EQ(PostProcessor::Policy::configured(), c.expected) << c.config.dump();
    }
}

TEST_F(PostProcessorTest, OutstandingWork) {
    // The route's fingerprint as it is now, with the back-end from SetUp. The cases below compare
    // it with the one stored when a summary was given up.
    const std::string fingerprint = *MeetingEgress::fingerprint(MeetingEgress::Purpose::summary);
    const PostProcessor::Policy all{true, true};
    struct Case {
        const char* what;
        json meta;
        std::vector<std::pair<std::string, std::string>> files;
        Work expected;
    };
    // Work pairs are names, then summary. A pending transcript request cancels both, since its
    // result would replace what they are built on. A failed summary is owed again if its stored
    // fingerprint differs from the current route's, but not if none was stored. Staleness counts
    // only as the boolean true: "yes" leaves an existing summary current.
    for (const auto& c : std::vector<Case>{
             {"fresh transcript", json::object(), {}, {true, true}},
             {"a new transcript is on its way", json::object(), {{"transcribe.requested", "whisper"}}, {}},
             {"deferred naming is owed", {{"speakers_status", "deferred"}}, {}, {true, true}},
             {"a summary waiting for a back-end is owed", {{"summary_status", "waiting"}}, {}, {true, true}},
             {"an undecodable speakers.json counts as done", json::object(), {{"speakers.json", ""}}, {false, true}},
             {"given up without a fingerprint", {{"summary_status", "failed"}}, {}, {true, false}},
             {"given up for the current route", {{"summary_status", "failed"}, {"summary_failed_for", fingerprint}}, {},
              {true, false}},
             {"given up for another route", {{"summary_status", "failed"}, {"summary_failed_for", "0000000000000000"}},
              {}, {true, true}},
             {"a stale summary", {{"summary_stale", true}}, {{"summary.md", "x"}}, {true, true}},
             {"a current summary", {{"summary_stale", false}}, {{"summary.md", "x"}}, {true, false}},
             {"staleness of another type", {{"summary_stale", "yes"}}, {{"summary.md", "x"}}, {true, false}},
         }) {
        // The description doubles as the folder's name, which gives each case a folder of its own.
        auto dir = session(c.what, c.meta);
        for (const auto& [name, text] : c.files) platform::writeFileAtomically(dir / name, text);
        EXPECT_EQ(PostProcessor::outstanding(dir, all), c.expected) << c.what;
    }
    auto noTranscript = home.session("no transcript", json::object());
    // Without a transcript there is nothing to work on, whatever the policy allows; with both
    // parts of the policy off, a fresh transcript owes nothing either.
    EXPECT_EQ(PostProcessor::outstanding(noTranscript, all), Work{});
    EXPECT_EQ(PostProcessor::outstanding(session("off"), {false, false}), Work{});
}

TEST_F(PostProcessorTest, FinishNamesThenSummarisesOverTheNamedTranscript) {
    auto dir = session("s", {{"calendar", {{"title", "Weekly"}, {"attendees", {"Anna Petrova"}}}}, {"app", "Zoom"}});
    EXPECT_EQ(PostProcessor::finish(dir, {true, true}), (Work{true, true}));
    EXPECT_EQ(SpeakerNameRecord::read(dir)->speakers.at("them").name, "Anna");
    EXPECT_NE(testsupport::readText(dir / "summary.md").find("screen shared"), std::string::npos);
    // One request for names and one for the summary, in that order, so index 1 is the summary's
    // prompt.
    ASSERT_EQ(model->prompts.size(), 2u);
    const std::string& summaryPrompt = model->prompts[1];
    EXPECT_NE(summaryPrompt.find("Meeting: Weekly"), std::string::npos);
    EXPECT_NE(summaryPrompt.find("Participants: Anna Petrova"), std::string::npos);
    EXPECT_NE(summaryPrompt.find("Recorded from: Zoom"), std::string::npos);
    // The transcript has this line under "them". Seeing "Anna" here proves that the names were
    // stored and applied before the summary's prompt was built.
    EXPECT_NE(summaryPrompt.find("Anna: Sure."), std::string::npos);
    EXPECT_FALSE(SessionClaim::isHeld(dir));

    // Nothing owed now: no claim, no log line.
    auto logBefore = posttest::logOf(dir);
    // The names and summary.md written by the first run are what makes the second one find nothing
    // to do.
    EXPECT_EQ(PostProcessor::finish(dir, {true, true}), Work{});
    EXPECT_EQ(posttest::logOf(dir), logBefore);
}

TEST_F(PostProcessorTest, FinishReportsTheAttemptEvenWhenEverythingFails) {
    summaryFails = true;
    // Replaces the fixture's whole answer function, so the naming request fails as well.
    model->answer = [](const std::string&, const std::string&) -> std::string { throw LLMError::http(400, "no"); };
    auto dir = session("s");
    // The result tells what was attempted, not what succeeded: both parts are true although
    // neither produced anything.
    EXPECT_EQ(PostProcessor::finish(dir, {true, true}), (Work{true, true}));
    EXPECT_FALSE(SessionClaim::isHeld(dir));
    EXPECT_EQ(posttest::meta(dir)["speakers_status"], "failed");
}

TEST_F(PostProcessorTest, FinishStopsBeforeClaimingOrWithoutATranscript) {
    auto dir = session("s");
    {
        // The claim names a living process other than this one, so finish has to leave the folder
        // alone.
        LiveHolder holder;
        holder.claim(dir);
        EXPECT_EQ(PostProcessor::finish(dir, {true, true}), Work{});
    }
    auto lines = posttest::logLines(dir);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the beginning of the line
    // and leaves the reason after the dash open.
    EXPECT_EQ(lines[0].rfind("post-processing skipped \u2014 ", 0), 0u);
    // The holder is gone but its claim file is not; without it, the next steps test their own
    // reasons for stopping.
    std::filesystem::remove(dir / ".transcribing.json");

    platform::writeFileAtomically(dir / "transcript.json", "{ broken");
    EXPECT_EQ(PostProcessor::finish(dir, {true, true}), Work{});
    EXPECT_EQ(posttest::logLines(dir).back(), "post-processing skipped \u2014 can't read transcript.json");
    EXPECT_FALSE(SessionClaim::isHeld(dir));

    // transcript.json is still broken here, yet the log line speaks of config.json, so the config
    // is checked before the transcript is read.
    home.writeRawConfig("[1,");
    EXPECT_EQ(PostProcessor::finish(dir, {true, true}), Work{});
    EXPECT_EQ(posttest::logLines(dir).back().rfind("post-processing waits \u2014 config.json can't be read (", 0), 0u);
    // None of the three stops may send anything to a model.
    EXPECT_TRUE(model->prompts.empty());
}

TEST_F(PostProcessorTest, SummaryContextLines) {
    auto dir = home.root() / "2026-12-01 10-00";
    // A missing title falls back to the folder's name, while an empty one is kept as it is.
    // Participants and app get no line when there are none.
    EXPECT_EQ(PostProcessor::summaryContext(std::nullopt, {}, std::nullopt, dir),
              std::vector<std::string>{"Meeting: 2026-12-01 10-00"});
    EXPECT_EQ(PostProcessor::summaryContext("", {"A", "B"}, "Zoom", dir),
              (std::vector<std::string>{"Meeting: ", "Participants: A, B", "Recorded from: Zoom"}));
}

TEST_F(PostProcessorTest, SweepFinishesHooksAndCountsOnlyNamesOrSummaries) {
    std::vector<std::string> hooked;
    // The first hook is given each meeting the sweep visits. The list is captured by reference and
    // the hooks are static, so they are reset before the test ends.
    PostProcessor::setPipelineHooks({[&](const OurMeeting& meeting) {
                                         hooked.push_back(meeting.path().filename().string());
                                         return true;
                                     },
                                     nullptr, nullptr});
    EXPECT_EQ(PostProcessor::sweep(home.root()), 0);
    auto a = session("a");
    auto b = session("b");
    // An empty speaker record and any summary.md are enough for "b" to owe nothing.
    platform::writeFileAtomically(b / "speakers.json", R"({"created_at":"x","speakers":{}})");
    platform::writeFileAtomically(b / "summary.md", "done");
    std::filesystem::create_directories(home.root() / ".hidden");
    // Both meetings reach the hook, but the count is one, as only "a" had names or a summary to
    // finish. The hidden folder reaches neither.
    EXPECT_EQ(PostProcessor::sweep(home.root()), 1);
    EXPECT_EQ(hooked, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(std::filesystem::exists(a / "summary.md"));

    home.writeRawConfig("nope");
    hooked.clear();
    // An unreadable config stops the sweep before the hook, not just before the model.
    EXPECT_EQ(PostProcessor::sweep(home.root()), 0);
    EXPECT_TRUE(hooked.empty());
    PostProcessor::setPipelineHooks({});
}

TEST_F(PostProcessorTest, RetranscriptionRequest) {
    std::vector<std::string> scratch;
    // Only the second hook is set; it receives the folder already opened and notes its name, which
    // shows below that it ran once.
    PostProcessor::setPipelineHooks(
        {nullptr, [&](const platform::OpenFolder& folder) { scratch.push_back(folder.path().filename().string()); }, nullptr});
    auto dir = session("s", {{"transcription_engine", "gigaam"},
                             {"transcription_failed", "x"},
                             {"transcription_attempts", 3},
                             {"transcription_deferred", true},
                             {"title", "kept"}});
    EXPECT_TRUE(PostProcessor::markForRetranscription(dir));
    // The request file holds the engine's name, taken here from the meeting's own record.
    EXPECT_EQ(testsupport::readText(dir / "transcribe.requested"), "gigaam");
    // The failure, the attempt count and the deferral are dropped so that the new request starts
    // afresh; the engine and the title stay.
    EXPECT_EQ(posttest::meta(dir), testsupport::meetingRecord({{"transcription_engine", "gigaam"}, {"title", "kept"}}));
    EXPECT_EQ(scratch, std::vector<std::string>{"s"});
    EXPECT_EQ(posttest::logLines(dir), std::vector<std::string>{"queued a new transcript version"});
    EXPECT_FALSE(SessionClaim::isHeld(dir));

    auto busy = session("busy");
    {
        LiveHolder holder;
        holder.claim(busy);
        // A refused request leaves no request file behind, just one line in the log.
        EXPECT_FALSE(PostProcessor::markForRetranscription(busy));
    }
    EXPECT_FALSE(std::filesystem::exists(busy / "transcribe.requested"));
    auto lines = posttest::logLines(busy);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("couldn't request re-transcription \u2014 ", 0), 0u);
    PostProcessor::setPipelineHooks({});
}

TEST_F(PostProcessorTest, ForgettingGiveUpsKeepsDeferrals) {
    auto dir = session("s", {{"summary_status", "deferred"},
                             {"summary_failed_for", "a"},
                             {"speakers_status", "failed"},
                             {"speakers_failed_for", "b"}});
    PostProcessor::forgetGivingUp(dir);
    // Each task is judged by its own status. The names had "failed", so their status and
    // fingerprint both go; the summary is "deferred", so even its stored fingerprint stays.
    EXPECT_EQ(posttest::meta(dir), testsupport::meetingRecord({{"summary_status", "deferred"}, {"summary_failed_for", "a"}}));
    auto quiet = session("quiet", {{"title", "x"}});
    auto before = std::filesystem::last_write_time(quiet / "meta.json");
    PostProcessor::forgetGivingUp(quiet);
    // With nothing to forget, meta.json is not rewritten, which the unchanged modification time
    // shows.
    EXPECT_EQ(std::filesystem::last_write_time(quiet / "meta.json"), before);
}

TEST_F(PostProcessorTest, RebuildSummary) {
    const SummaryTemplates::Template chosen{"own:retro", "Retro", "Write a retro."};
    auto dir = session("s", {{"summary_status", "deferred"}, {"summary_deferrals", 2}});
    platform::writeFileAtomically(dir / "summary.md", "old");

    summaryFails = true;
    // The returned text is a message for the user, and nullopt means success. A failed rebuild
    // changes neither the old summary nor the deferral count in the record.
    EXPECT_EQ(PostProcessor::rebuildSummary(dir, chosen),
              "No model answered, and the summary stays as it was. The meeting's log has the details.");
    EXPECT_EQ(testsupport::readText(dir / "summary.md"), "old");
    EXPECT_EQ(posttest::meta(dir), testsupport::meetingRecord({{"summary_status", "deferred"}, {"summary_deferrals", 2}}));

    summaryFails = false;
    EXPECT_EQ(PostProcessor::rebuildSummary(dir, chosen), std::nullopt);
    EXPECT_EQ(posttest::meta(dir)["summary_template"], "own:retro");
    // The chosen template must reach the model as instructions, besides its id being stored in the
    // record.
    EXPECT_NE(model->prompts.back().find("Write a retro."), std::string::npos);

    {
        LiveHolder holder;
        holder.claim(dir);
        auto logBefore = posttest::logOf(dir);
        // The user is told directly that the recording is busy, so nothing is added to the
        // meeting's log.
        EXPECT_EQ(PostProcessor::rebuildSummary(dir, chosen),
                  "This recording is being worked on. Try again when that finishes.");
        EXPECT_EQ(posttest::logOf(dir), logBefore);
    }
    std::filesystem::remove(dir / ".transcribing.json");

    auto bare = home.session("bare", json::object());
    EXPECT_EQ(PostProcessor::rebuildSummary(bare, chosen), "This recording has no transcript yet.");

    home.backends.clear();
    // `dir` still has its transcript and is free again, so the missing back-end is the one thing
    // left to refuse for.
    EXPECT_EQ(PostProcessor::rebuildSummary(dir, chosen),
              "No model is set up to write summaries. Choose one in Settings.");
    home.writeConfig({{"summary", {{"enabled", false}, {"backend", "claude-cli"}}}});
    EXPECT_EQ(PostProcessor::rebuildSummary(dir, chosen), "Summaries are off in Settings.");
    home.writeRawConfig("{{");
    // The message follows the interface language in force at the call; the scope lasts to the end
    // of the test.
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(PostProcessor::rebuildSummary(dir, chosen), "Файл настроек не читается, поэтому ничего не отправлено.");
}

TEST_F(PostProcessorTest, RenameByHand) {
    auto dir = session("s", {{"speakers_status", "failed"}});
    PostProcessor::rename("them", "  Boris  ", dir);
    auto names = SpeakerNameRecord::read(dir);
    ASSERT_TRUE(names);
    // The name is stored without its surrounding spaces and marked "manual"; the other fields of
    // the entry stay empty.
    EXPECT_EQ(names->speakers, (std::map<std::string, SpeakerNameRecord::Entry>{
                                   {"them", {"Boris", "manual", {}, {}, {}}}}));
    EXPECT_NE(testsupport::readText(dir / "transcript.md").find("Boris"), std::string::npos);
    // A name given by hand settles the matter, so the earlier failure is removed from the record.
    EXPECT_FALSE(posttest::meta(dir).contains("speakers_status"));

    PostProcessor::rename("them", "   ", dir);
    // A name of spaces alone clears it, but the entry stays, nameless and still "manual", instead
    // of disappearing from the record.
    EXPECT_EQ(SpeakerNameRecord::read(dir)->speakers.at("them"), (SpeakerNameRecord::Entry{std::nullopt, "manual", {}, {}, {}}));
    EXPECT_EQ(posttest::logLines(dir), (std::vector<std::string>{"them named \"Boris\" by hand", "them cleared by hand"}));

    auto noTranscript = home.session("bare", {{"speakers_status", "deferred"}});
    // Renaming needs no transcript: the record is written and the deferral removed all the same.
    PostProcessor::rename("me", "Ivan", noTranscript);
    EXPECT_EQ(SpeakerNameRecord::read(noTranscript)->speakers.at("me").name, "Ivan");
    EXPECT_FALSE(posttest::meta(noTranscript).contains("speakers_status"));
}

TEST_F(PostProcessorTest, ObstaclesToTranscribing) {
    using O = PostProcessor::Obstacle;
    auto dir = home.root() / "s";
    std::filesystem::create_directories(dir);
    // With no meta.json in the folder the answer is "unreadable". The next call passes the record
    // in, so the file isn't needed and the empty record simply lists no audio.
    EXPECT_EQ(PostProcessor::obstacleToTranscribing(dir), O::unreadable);
    EXPECT_EQ(PostProcessor::obstacleToTranscribing(dir, json::object()), O::audioGone);
    platform::writeFileAtomically(dir / "meta.json", R"({"files":{"mic":"mic.caf","sys":"sys.caf"},"audio_discarded":true})");
    // Neither listed track exists, and the flag tells why: discarded on purpose rather than gone.
    EXPECT_EQ(PostProcessor::obstacleToTranscribing(dir), O::audioDiscarded);
    platform::writeFileAtomically(dir / "sys.caf", "x");
    // One existing track is enough, although mic.caf is missing and the record still says that the
    // audio was discarded.
    EXPECT_EQ(PostProcessor::obstacleToTranscribing(dir), std::nullopt);
    platform::writeFileAtomically(dir / "meta.json", R"({"audio_discarded":false})");
    // sys.caf still lies in the folder, but the record no longer lists it, so it doesn't count.
    EXPECT_EQ(PostProcessor::obstacleToTranscribing(dir), O::audioGone);
    // A track outside the folder is named, whatever else is there.
    platform::writeFileAtomically(dir / "meta.json", R"({"files":{"sys":"sys.caf","src":"../survey/data.csv"}})");
    EXPECT_EQ(PostProcessor::obstacleToTranscribing(dir), O(O::trackOutside, "../survey/data.csv"));

    using R = PostProcessor::Refusal;
    // description() and described() word the same refusal differently: this one speaks of "this
    // session", the other of "this recording".
    EXPECT_EQ(R::cannotTranscribe(O::audioDiscarded).description(),
              "This session can't be transcribed: its audio was discarded after transcribing \u2014 keep_audio is off, "
              "so the transcript is all there is.");
    EXPECT_EQ(R::cannotTranscribe(O::audioDiscarded).described(),
              "This recording can't be transcribed: the audio was discarded after transcribing \u2014 keep_audio is "
              "off, so the transcript is all there is.");
    EXPECT_EQ(R::retired("too short").described(),
              "This recording was retired without a transcript: too short\nRe-transcribe makes one from its audio anyway.");
    // Equality takes in both the kind of refusal and its detail: two retirements with different
    // reasons differ, and so do two kinds sharing the text "a".
    EXPECT_EQ(R::transcriptionOff(), R::transcriptionOff());
    EXPECT_FALSE(R::retired("a") == R::retired("b"));
    EXPECT_FALSE(R::configUnreadable("a") == R::retired("a"));
    EXPECT_EQ(R::cannotTranscribe(O(O::trackOutside, "/etc/passwd")).described(),
              "This recording can't be transcribed: its meta.json names a track outside its folder (\"/etc/passwd\").");
    EXPECT_FALSE(R::cannotTranscribe(O(O::trackOutside, "/a")) == R::cannotTranscribe(O(O::trackOutside, "/b")));
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(R::cannotTranscribe(O::audioGone).described(), "Эту запись не расшифровать: записи больше нет в папке.");
}

// The names, the summary, a hand-made name or summary and a request for a new
// transcript are written into the meeting's folder judged at the act's start.
// Should another take the meeting's name meanwhile (a link to a folder of the
// user's, or that folder itself, holding a transcript, a summary and a record
// of its own), the act is done in the folder judged, wherever that went, and
// the user's folder stays as it was; an act begun by the path after the swap
// refuses.
TEST_F(PostProcessorTest, AnActOnAFolderSwappedAfterItIsJudgedWritesOnlyTheFolderJudged) {
    namespace fs = std::filesystem;
    const SummaryTemplates::Template chosen{"own:retro", "Retro", "Write a retro."};
    using Swap = std::function<void()>;
    struct Act {
        const char* what;
        // Does the act on `dir`, calling `swap` between its judgement and its writes.
        std::function<void(const fs::path& dir, const Swap& swap)> act;
        // What the act left in the folder it judged.
        std::function<void(const fs::path& judged)> done;
    } acts[] = {
        {"a summary written",
         [&](const fs::path& dir, const Swap& swap) {
             // The judgement is made before the swap and handed to the writer, which must go on
             // using that folder and not look up the path again.
             const auto judged = OurMeeting::judge(dir);
             ASSERT_TRUE(judged);
             swap();
             EXPECT_EQ(Summarizer::write(transcript, {}, *judged, std::nullopt).writtenBy, "claude-cli");
             // What stands under the name now is judged afresh, and is no meeting of ours.
             EXPECT_FALSE(OurMeeting::judge(dir));
         },
         [&](const fs::path& judged) {
             EXPECT_EQ(testsupport::readText(judged / "summary.md"), summaryAnswer + "\n");
             EXPECT_EQ(SummaryHistory::versions(judged).size(), 1u);
         }},
        {"a summary rebuilt",
         [&](const fs::path& dir, const Swap& swap) {
             // The swap happens inside the model's answer, after the prompt was built and before
             // the summary is written.
             whileAsked = swap;
             EXPECT_EQ(PostProcessor::rebuildSummary(dir, chosen), std::nullopt);
         },
         [&](const fs::path& judged) {
             EXPECT_EQ(testsupport::readText(judged / "summary.md"), summaryAnswer + "\n");
             EXPECT_EQ(posttest::meta(judged)["summary_template"], "own:retro");
             // The claim has to be released in the folder where it was taken, although the path
             // leads elsewhere by then.
             EXPECT_FALSE(fs::exists(judged / SessionClaim::fileName));
         }},
        {"names and a summary finished",
         [&](const fs::path& dir, const Swap& swap) {
             // The folder starts with a summary, which would leave only the names owed. Removing
             // it makes both parts due.
             fs::remove(dir / "summary.md");
             // The naming request comes first, so the swap precedes the writing of the names as
             // well as the whole summary step.
             whileAsked = swap;
             EXPECT_EQ(PostProcessor::finish(dir, {true, true}), (Work{true, true}));
         },
         [&](const fs::path& judged) {
             const auto names = SpeakerNameRecord::read(judged);
             ASSERT_TRUE(names);
             EXPECT_EQ(names->speakers.at("them").name, "Anna");
             EXPECT_NE(testsupport::readText(judged / "transcript.md").find("Anna"), std::string::npos);
             EXPECT_EQ(testsupport::readText(judged / "summary.md"), summaryAnswer + "\n");
             EXPECT_FALSE(fs::exists(judged / SessionClaim::fileName));
         }},
        {"a summary replaced by hand",
         [&](const fs::path& dir, const Swap& swap) {
             const auto judged = OurMeeting::judge(dir);
             ASSERT_TRUE(judged);
             swap();
             SummaryHistory::replace("mine", *judged, SummaryHistory::Clock::now());
             // The same call by path meets the user's folder and throws, while the one holding the
             // judged meeting went through just before.
             EXPECT_THROW(SummaryHistory::replace("mine", dir, SummaryHistory::Clock::now()), platform::FileError);
         },
         [&](const fs::path& judged) {
             EXPECT_EQ(testsupport::readText(judged / "summary.md"), "mine\n");
             ASSERT_EQ(SummaryHistory::versions(judged).size(), 1u);
             // The text that was replaced by hand is kept as the one earlier version.
             EXPECT_EQ(testsupport::readText(SummaryHistory::versions(judged)[0].file), "old summary\n");
         }},
        {"a name set by hand",
         [&](const fs::path& dir, const Swap& swap) {
             // rename takes a path and has no step to hook into, so the swap comes first and the
             // act must refuse. The judged folder gets no speaker record, and the comparison in
             // the loop covers the user's.
             swap();
             PostProcessor::rename("them", "Boris", dir);
         },
         [&](const fs::path& judged) { EXPECT_FALSE(fs::exists(judged / SpeakerNameRecord::fileName)); }},
        {"a new transcript requested",
         [&](const fs::path& dir, const Swap& swap) {
             // The third hook supplies the engine's name while the request is being made, which
             // puts the swap in the middle of the act.
             PostProcessor::setPipelineHooks({nullptr, nullptr, [&](const platform::OpenFolder&) {
                                                  swap();
                                                  return std::string("gigaam");
                                              }});
             EXPECT_EQ(PostProcessor::requestRetranscription(dir), std::nullopt);
             PostProcessor::setPipelineHooks({});
             // The hooks are cleared first, so this second request can't swap again. It begins by
             // the path, now the user's folder, and has to return a refusal.
             EXPECT_TRUE(PostProcessor::requestRetranscription(dir).has_value());
         },
         [&](const fs::path& judged) {
             // The engine named by the hook is written to the judged folder, and the old failure
             // is removed from that folder's record.
             EXPECT_EQ(testsupport::readText(judged / "transcribe.requested"), "gigaam");
             EXPECT_FALSE(posttest::meta(judged).contains("transcription_failed"));
             EXPECT_EQ(posttest::logLines(judged), std::vector<std::string>{"queued a new transcript version"});
             EXPECT_FALSE(fs::exists(judged / SessionClaim::fileName));
         }},
    };
    for (const auto& act : acts) {
        // In the first round the meeting's name becomes a link to the user's folder; in the second
        // the folder itself takes that name.
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(act.what) + (link ? ", a link to the user's folder" : ", the user's folder itself"));
            testsupport::TempDir top;
            const fs::path dir = home.session("2026.01.05-0900 Plan", {{"transcription_failed", "x"}}, transcript);
            const fs::path user = top / "Survey", moved = top / "moved";
            platform::writeFileAtomically(dir / "summary.md", "old summary\n");
            top.write("Survey/meta.json", R"({"project": "survey"})");
            // The user's folder gets a copy of the valid transcript, so an act that wrongly
            // followed the path would find something to work on and leave traces.
            top.write("Survey/transcript.json", testsupport::readText(dir / "transcript.json"));
            top.write("Survey/transcript.md", "the survey's own\n");
            top.write("Survey/summary.md", "the survey's summary\n");
            // Taken before the act, so that a file added, changed or removed in the user's folder
            // shows up in the comparison afterwards.
            const auto before = foreigntest::contentsOf(user);
            // Without this flag, an act that never reached its swap could pass with the folders
            // still in place.
            bool swapped = false;
            const Swap swap = [&] {
                foreigntest::swapIn(dir, user, moved, link);
                swapped = true;
            };
            act.act(dir, swap);
            EXPECT_TRUE(swapped);
            act.done(moved);
            // Behind a link the user's folder is still at its old place; otherwise it now stands
            // under the meeting's name.
            EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
            fs::remove_all(moved);
            // Frees the name for the next round, which creates its session under the same one. If
            // `dir` is a link, remove_all deletes the link and not the folder it points to.
            fs::remove_all(dir);
        }
    }
}

}  // namespace
