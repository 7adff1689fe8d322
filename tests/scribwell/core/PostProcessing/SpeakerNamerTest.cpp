// The namer's road on real session folders, with back-ends that answer,
// fail or can't be reached as the test decides.
#include <gtest/gtest.h>

#include "platform/fs/AtomicFile.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/MeetingEgress.h"
#include "scribwell/core/PostProcessing/SpeakerNamer.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "tests/scribwell/core/PostProcessing/PostTestSupport.h"
#include "tests/support/MeetingRecord.h"

using namespace scribwell;
using nlohmann::json;

namespace {

// Each entry meets a different rule: "them A" is sure and backed by words from the transcript,
// "them B" is not confident enough, "me" may already be named from the configuration, and "ghost"
// is no speaker of the transcript.
const char* annaAnswer =
    R"({"speakers":[{"label":"them A","name":"Anna","confidence":"high","quote":"Anna, can you share","at_ms":0},
                    {"label":"them B","name":"Boris","confidence":"low"},
                    {"label":"me","name":"Someone","confidence":"high","quote":"Anna, can you share"},
                    {"label":"ghost","name":"Nobody","confidence":"high","quote":"Anna, can you share"}]})";

// Holds one session folder with three speakers. Each test shapes the configuration, the back-ends
// and the files in that folder, calls run(), then checks the record, the log and speakers.json.
// State on disk carries over from one run() to the next within a test, which the repeated-run
// tests rely on.
struct SpeakerNamerTest : ::testing::Test {
    posttest::TestHome home;
    Transcript transcript = posttest::transcriptOf(
        {{"me", "Anna, can you share the screen?"}, {"them A", "Sure, one moment."}, {"them B", "I can see it."}});
    std::filesystem::path dir;

    void SetUp() override {
        // The lookup is shared by the whole process. Returning nothing keeps the computer's own
        // account name from naming "me", which would change the labels asked about; TearDown puts
        // it back for later tests.
        SpeakerNamer::setAccountLookup([] { return std::nullopt; });
        dir = home.session("s1", {{"title", "Weekly"}}, transcript);
    }
    void TearDown() override { SpeakerNamer::setAccountLookup(nullptr); }

    // Judges the folder anew each time, so changes to its files between runs count. An empty
    // result can mean that the folder was not accepted as a meeting or that the namer wrote no
    // names; tests tell the cases apart by the log and the record.
    std::optional<SpeakerNameRecord> run() {
        const auto meeting = OurMeeting::judge(dir);
        if (!meeting) return std::nullopt;
        return SpeakerNamer::name(transcript, "Weekly", {"Anna Petrova"}, "Zoom", *meeting);
    }
    // Read from disk at each call, so it shows what the latest run wrote.
    json record() const { return posttest::meta(dir); }
    // An empty log gives false rather than reading past the end.
    bool lastLogIs(const std::string& line) const {
        auto lines = posttest::logLines(dir);
        return !lines.empty() && lines.back() == line;
    }
};

// The whole road in one run: the first back-end can't be reached, the second answers, and the
// names end up in speakers.json, the transcript's text and the log, while the marks of earlier
// failures go away.
TEST_F(SpeakerNamerTest, NamesSupportedLabelsAndWritesEverything) {
    home.writeConfig({{"user_name", "Ivan Petrov"}});
    // Starts as if two earlier tries had been deferred, so that clearing those keys on success can
    // be seen.
    platform::writeFileAtomically(dir / "meta.json",
                                  testsupport::meetingRecordText(R"({"speakers_status":"deferred","speakers_deferrals":2})"));
    auto unreachable = home.addBackend("claude-cli", [](const std::string&, const std::string&) -> std::string {
        throw platform::NetError(platform::UrlErrorCode::cannotConnectToHost, "down");
    });
    auto answering = home.addBackend("ollama", [](const std::string&, const std::string&) { return annaAnswer; });
    answering->model = "llama";

    auto written = run();
    ASSERT_TRUE(written);
    auto onDisk = SpeakerNameRecord::read(dir);
    ASSERT_TRUE(onDisk);
    // What run() returns and what it stored must be the same record.
    EXPECT_EQ(onDisk->encoded(), written->encoded());
    EXPECT_EQ(onDisk->backend, "ollama");
    EXPECT_EQ(onDisk->model, "llama");
    // The configured name is used without evidence: no confidence, quote or time.
    EXPECT_EQ(onDisk->speakers.at("me"), (SpeakerNameRecord::Entry{"Ivan Petrov", "config", {}, {}, {}}));
    EXPECT_EQ(onDisk->speakers.at("them A").name, "Anna");
    // A refused name still leaves an entry with the model's confidence but no name, so the label
    // stays unnamed and can be asked about again.
    EXPECT_EQ(onDisk->speakers.at("them B"), (SpeakerNameRecord::Entry{std::nullopt, "model", "low", {}, {}}));
    EXPECT_FALSE(onDisk->speakers.count("ghost"));
    for (const char* key : {"speakers_status", "speakers_failed_for", "speakers_deferrals"})
        EXPECT_FALSE(record().contains(key)) << key;
    EXPECT_NE(testsupport::readText(dir / "transcript.md").find("Anna"), std::string::npos);

    // The request names the meeting and only the labels still to name.
    ASSERT_EQ(answering->prompts.size(), 1u);
    // Compares the head of the prompt, up to the first blank line. "me" is missing from the labels
    // because user_name already names it.
    EXPECT_EQ(answering->prompts[0].substr(0, answering->prompts[0].find("\n\n")),
              "Meeting: Weekly\nInvited: Anna Petrova\nRecorded from: Zoom\nIdentify these labels: them A, them B");
    EXPECT_EQ(answering->systems[0], SpeakerNamer::systemText());
    // The 2 named speakers are "me" from the configuration and "them A" from the model; "them B"
    // makes up the 3. The last step's count therefore includes names no model gave.
    EXPECT_EQ(posttest::logLines(dir),
              (std::vector<std::string>{"naming speakers with claude-cli",
                                        "naming via claude-cli failed: down",
                                        "naming speakers with ollama",
                                        "them B: \"Boris\" not confident enough (low) \u2014 leaving the label",
                                        "named 2 of 3 speaker(s)"}));

    // A second run asks only about the label still without a name.
    run();
    // The first back-end fails again, so this is the second request to reach the answering one.
    // "them A" is left out because its name was read back from speakers.json, and the check below
    // shows that it survives the rewrite.
    EXPECT_NE(answering->prompts[1].find("Identify these labels: them B\n"), std::string::npos);
    EXPECT_EQ(SpeakerNameRecord::read(dir)->speakers.at("them A").name, "Anna");
}

// Goes through the cases where no model is asked, on one and the same folder. writeConfig replaces
// the whole file, so a setting from one step is gone in the next unless it is written again.
TEST_F(SpeakerNamerTest, WithoutAModelOnlyTheOwnNameIsApplied) {
    // Switched off: nothing at all.
    home.writeConfig({{"speaker_names", {{"enabled", false}}}});
    EXPECT_FALSE(run());
    EXPECT_FALSE(std::filesystem::exists(dir / "speakers.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "transcribe.log"));

    // No route and no own name: the file is still written, empty.
    home.writeConfig({{"speaker_names", {{"backend", "none"}}}});
    // An earlier failure mark is put in place to show that a run without a model clears it too.
    platform::writeFileAtomically(dir / "meta.json",
                                  testsupport::meetingRecordText(R"({"speakers_status":"failed","speakers_failed_for":"x"})"));
    auto written = run();
    // An empty record is a result, unlike the empty optional of the switched-off case above.
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->speakers.empty());
    EXPECT_FALSE(written->backend);
    EXPECT_FALSE(record().contains("speakers_status"));
    EXPECT_TRUE(lastLogIs("naming \u2014 no model may read this meeting (summaries are off, or speaker_names.backend "
                          "is none), so only your own name is applied"));

    // Only "me", with the user's name known: no back-end is asked.
    auto asked = home.addBackend("claude-cli", [](const std::string&, const std::string&) { return annaAnswer; });
    home.writeConfig({{"user_name", "Ivan Petrov"}});
    transcript = posttest::transcriptOf({{"me", "hello"}});
    written = run();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->speakers.at("me").source, "config");
    EXPECT_TRUE(asked->prompts.empty());
    EXPECT_TRUE(lastLogIs("naming \u2014 every speaker already has a name"));

    // No speakers means no result, even though the user's name is known.
    transcript = posttest::transcriptOf({});
    EXPECT_FALSE(run());
    EXPECT_TRUE(lastLogIs("naming skipped \u2014 the transcript has no speakers"));

    // Broken JSON makes the namer wait instead of falling back to defaults.
    home.writeRawConfig("{");
    EXPECT_FALSE(run());
    // rfind with position 0 tests for a prefix; what follows the bracket is the error's own text
    // and is left open.
    EXPECT_EQ(posttest::logLines(dir).back().rfind("naming waits \u2014 config.json can't be read (", 0), 0u);
}

// The count lives in the session's record, so it grows from run to run: 1, 2, 3, 4. The fifth
// failure finds 4 there, turns the status to "failed" and removes the count.
TEST_F(SpeakerNamerTest, ServerErrorsDeferFourTimesThenGiveUp) {
    home.addBackend("anthropic-api", [](const std::string&, const std::string&) -> std::string {
        throw LLMError::http(500, "overloaded");
    });
    for (int runNumber = 1; runNumber <= 4; ++runNumber) {
        EXPECT_FALSE(run());
        EXPECT_EQ(record()["speakers_status"], "deferred");
        EXPECT_EQ(record()["speakers_deferrals"], runNumber);
    }
    EXPECT_TRUE(lastLogIs("no backend answered, and at least one could not be reached \u2014 naming deferred, will be "
                          "retried later"));
    run();
    EXPECT_EQ(record()["speakers_status"], "failed");
    // The fingerprint is stored beside the failure so that a later change of settings, keys or
    // back-ends can be told from the state that failed.
    EXPECT_EQ(record()["speakers_failed_for"], *MeetingEgress::fingerprint(MeetingEgress::Purpose::names));
    EXPECT_FALSE(record().contains("speakers_deferrals"));
    EXPECT_TRUE(lastLogIs("no backend has answered in 5 tries \u2014 giving up on speaker names until the naming "
                          "settings, keys or backends change"));
    EXPECT_FALSE(std::filesystem::exists(dir / "speakers.json"));
}

// Each case starts from one counted deferral, so the number left shows how the failure was judged.
// Being offline or asked to sign in defers but leaves the count at 1; running out of allowance
// raises it to 2. An unreachable fallback or an answer without JSON ends in "failed", with no
// count.
TEST_F(SpeakerNamerTest, HowEachKindOfFailureEndsTheRun) {
    struct Case {
        const char* what;
        std::function<std::string()> fail;
        bool fallback;
        std::string status;
        std::optional<int> deferrals;
        std::optional<std::string> signIn;
        std::string lastLine;
    };
    const std::string forGood =
        "every backend failed for good \u2014 giving up on speaker names until the naming settings, keys or backends "
        "change";
    const std::string deferred =
        "no backend answered, and at least one could not be reached \u2014 naming deferred, will be retried later";
    auto offline = []() -> std::string {
        throw platform::NetError(platform::UrlErrorCode::notConnectedToInternet, "offline");
    };
    for (const auto& c : std::vector<Case>{
             {"offline, with an earlier counted deferral", offline, false, "deferred", 1, std::nullopt, deferred},
             {"an unchosen fallback that can't be reached", offline, true, "failed", std::nullopt, std::nullopt, forGood},
             {"asks to sign in", []() -> std::string { throw LLMError::exit(1, "Please run /login"); }, false,
              "deferred", 1, "claude-cli", deferred},
             {"out of allowance", []() -> std::string { throw LLMError::http(429, "slow down"); }, false, "deferred", 2,
              std::nullopt, deferred},
             {"an answer without JSON", []() -> std::string { return "I think it was Anna."; }, false, "failed",
              std::nullopt, std::nullopt, forGood},
         }) {
        // Without this, log lines of an earlier case would mix with those of the current one.
        std::filesystem::remove(dir / "transcribe.log");
        platform::writeFileAtomically(dir / "meta.json",
                                      testsupport::meetingRecordText(R"({"speakers_status":"deferred","speakers_deferrals":1})"));
        // Leaves the current case's back-end as the sole one, so no other can answer in its place.
        home.backends.clear();
        // Copied out of the table, because the back-end keeps its closure after the loop's cases
        // are gone.
        auto fail = c.fail;
        home.addBackend("claude-cli", [fail](const std::string&, const std::string&) { return fail(); })->fallback =
            c.fallback;
        EXPECT_FALSE(run()) << c.what;
        auto r = record();
        EXPECT_EQ(r["speakers_status"], c.status) << c.what;
        // Turns a missing key into an empty optional, so that "no count" and "a count of 1" are
        // compared in one step.
        EXPECT_EQ(r.contains("speakers_deferrals") ? std::optional<int>(r["speakers_deferrals"].get<int>()) : std::nullopt,
                  c.deferrals)
            << c.what;
        // When set, the key holds the name of the back-end that asks to sign in.
        EXPECT_EQ(r.contains("llm_sign_in") ? std::optional<std::string>(r["llm_sign_in"]) : std::nullopt, c.signIn)
            << c.what;
        EXPECT_TRUE(lastLogIs(c.lastLine)) << c.what;
    }
    auto lines = posttest::logLines(dir);
    EXPECT_EQ(lines[1], "naming via claude-cli failed: no JSON object in the answer returned an unexpected shape");
    home.backends.clear();
    home.addBackend("claude-cli", [](const std::string&, const std::string&) -> std::string {
        throw LLMError::http(429, "");
    });
    run();
    EXPECT_TRUE(std::find(posttest::logLines(dir).begin(), posttest::logLines(dir).end(),
                          "claude-cli is out of allowance \u2014 trying the next backend") != posttest::logLines(dir).end());

    // Nothing available at all: given up at once.
    home.backends.clear();
    run();
    EXPECT_EQ(record()["speakers_status"], "failed");
    auto all = posttest::logLines(dir);
    // Second from the end, since one more line follows it. No configuration is written in this
    // test, so the log speaks of "auto" rather than a named back-end.
    EXPECT_EQ(all[all.size() - 2], "naming \u2014 auto is not available on this computer");
}

// A hand-made entry outranks the model even when it holds no name: "them B" was left unnamed by
// hand, and a confident answer for it changes nothing.
TEST_F(SpeakerNamerTest, HandGivenNamesAreNeitherAskedAboutNorReplaced) {
    platform::writeFileAtomically(dir / "speakers.json", R"({"created_at":"2026-01-01T00:00:00Z","speakers":{
        "them A":{"name":"Olga","source":"manual"},"them B":{"source":"manual"}}})");
    auto backend = home.addBackend("claude-cli", [](const std::string&, const std::string&) {
        return std::string(R"({"speakers":[{"label":"them B","name":"Anna","confidence":"high","quote":"Anna, can you share"}]})");
    });
    auto written = run();
    ASSERT_TRUE(written);
    // "them A" is left out, having a name. "them B" has none and is still asked about; "me" is
    // asked about because neither the configuration nor the account lookup names it.
    EXPECT_NE(backend->prompts[0].find("Identify these labels: me, them B\n"), std::string::npos);
    EXPECT_EQ(written->speakers.at("them A").name, "Olga");
    EXPECT_EQ(written->speakers.at("them B"), (SpeakerNameRecord::Entry{std::nullopt, "manual", {}, {}, {}}));
    // The answer says nothing of "me", yet a label that was asked about gets an entry from the
    // model, here without checking for a name.
    EXPECT_EQ(written->speakers.at("me").source, "model");
}

}  // namespace
