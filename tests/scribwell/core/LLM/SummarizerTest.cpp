/*
 * Checks the path from a transcript to a written summary with scripted back-ends in a temporary
 * home and session folder, so no real model is asked. A test adds fakes, sometimes places files in
 * the session, then calls run(), which judges the folder and hands the transcript to
 * Summarizer::summarize. The back-end list is built from the fakes by a callback that SetUp
 * installs, so a fake added later in the test still takes part. Results are read from four places:
 * the returned back-end name, summary.md, the keys in meta.json and the lines in transcribe.log.
 * Two tests go below summarize and call produce and split directly, to pin exact lengths.
 */
#include "scribwell/core/LLM/Summarizer.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/fs/AtomicFile.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/MeetingEgress.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/support/MeetingRecord.h"

using scribwell::LLMBackend;
using scribwell::LLMError;
using scribwell::OurMeeting;
using scribwell::SessionState;
using scribwell::Summarizer;
using scribwell::Transcript;

namespace {

// A back-end that records its prompts and answers from a script.
struct Fake {
    std::string name;
    // Handed to LLMBackend::make when the list is built, as is fallback, so a test sets both
    // before it asks for back-ends. The answer is looked up at each call instead and can be
    // swapped at any time.
    std::optional<int> limit;
    bool fallback = false;
    std::function<std::string(const std::string& prompt)> answer = [](const std::string&) { return "## Note"; };
    // Filled before the answer runs, so a call that throws still counts as a prompt. An empty list
    // therefore proves that the back-end was never asked.
    std::vector<std::string> prompts;
    std::vector<std::string> systems;
};

struct SummarizerTest : ::testing::Test {
    llmtest::TestHome home;
    testsupport::TempDir session;
    // The order here is the order in which the back-ends are listed, which the fall-through tests
    // rely on.
    std::vector<std::shared_ptr<Fake>> fakes;

    // The meeting record must be in place before run(), because OurMeeting::judge reads the
    // session folder and run() gives up when it yields nothing. Tests that need other keys
    // overwrite the whole file afterwards.
    void SetUp() override {
        platform::writeFileAtomically(session / "meta.json", testsupport::meetingRecordText("{}"));
        home.rebind({}, false, [this](const std::string& preference) {
            LLMBackend::List list;
            // Copies the shared pointer, and the inner lambda captures that copy, so a back-end
            // keeps its fake alive even after a test clears the list.
            for (auto fake : fakes)
                list.push_back(LLMBackend::make(fake->name, std::nullopt, fake->limit, fake->fallback,
                                                [fake](const std::string& system, const std::string& prompt,
                                                       std::stop_token) {
                                                    fake->systems.push_back(system);
                                                    fake->prompts.push_back(prompt);
                                                    return fake->answer(prompt);
                                                }));
            return LLMBackend::chain(preference, list);
        });
    }
    std::shared_ptr<Fake> add(const std::string& name) {
        fakes.push_back(std::make_shared<Fake>());
        fakes.back()->name = name;
        return fakes.back();
    }
    // Gives each line one second, back to back: the first runs from 0 to 1000, the second from
    // 1000 to 2000. Tests that place marks depend on these times.
    static Transcript transcript(std::vector<std::pair<std::string, std::string>> lines) {
        Transcript t;
        int64_t at = 0;
        for (auto& [speaker, text] : lines) {
            t.segments.push_back({speaker, at, at + 1000, text});
            at += 1000;
        }
        return t;
    }
    // Returns the name of the back-end that wrote the summary. Nothing comes back both for a
    // folder that isn't judged a meeting and for a summary that wasn't written, so tests expecting
    // no value also look at the log, the prompts or meta.json.
    std::optional<std::string> run(const Transcript& t, std::vector<std::string> context = {}) {
        const auto meeting = OurMeeting::judge(session.path());
        if (!meeting) return std::nullopt;
        return Summarizer::summarize(t, context, *meeting, std::nullopt);
    }
    std::string log() { return testsupport::readText(session / "transcribe.log"); }
    std::optional<nlohmann::json> meta(const std::string& key) { return SessionState::value(session.path(), key); }
};

// Starts from a session that carries all the traces of earlier trouble plus an unrelated title. A
// success must remove the four summary keys, leave the title alone and move the old note into the
// history.
TEST_F(SummarizerTest, WritesTheNoteAndClearsEarlierFailures) {
    auto fake = add("claude-cli");
    platform::writeFileAtomically(session / "meta.json",
                                  testsupport::meetingRecordText(R"({"summary_status":"deferred","summary_deferrals":2,)"
                                                                 R"("summary_stale":true,"summary_failed_for":"x",)"
                                                                 R"("title":"Kick-off"})"));
    platform::writeFileAtomically(session / "summary.md", "old note\n");
    session.write("notes.md", "  ask about the budget  ");
    // Deliberately out of order. 200 falls in the first line and 1500 in the second, and the
    // prompt below lists them by time. The excerpt for 1500 also carries the line before it.
    session.write("marks.json", "[1500, 200]");
    fake->answer = [](const std::string&) { return "\n\n## New note\n\n"; };

    auto t = transcript({{"me", "Hello"}, {"them", "Hi there"}});
    EXPECT_EQ(run(t, {"Meeting: Kick-off", "Participants: Ann"}), "claude-cli");
    // The blank lines around the answer are gone, and the file ends in exactly one line break.
    EXPECT_EQ(testsupport::readText(session / "summary.md"), "## New note\n");
    for (const char* key : {"summary_status", "summary_deferrals", "summary_stale", "summary_failed_for"})
        EXPECT_FALSE(meta(key)) << key;
    EXPECT_EQ(meta("title"), "Kick-off");
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(session / "summary-history"), {}), 1);
    EXPECT_NE(log().find("summarizing with claude-cli\n"), std::string::npos);
    EXPECT_NE(log().find("summary written by claude-cli\n"), std::string::npos);

    ASSERT_EQ(fake->prompts.size(), 1u);
    const auto& prompt = fake->prompts[0];
    // The context lines are joined by line breaks and closed by an empty line, ahead of everything
    // else in the prompt.
    EXPECT_TRUE(prompt.starts_with("Meeting: Kick-off\nParticipants: Ann\n\n")) << prompt;
    EXPECT_NE(prompt.find("Their notes:\nask about the budget"), std::string::npos);
    EXPECT_NE(prompt.find("Moments they marked as important:\n- me: Hello\n- me: Hello them: Hi there\n"),
              std::string::npos);
    // The transcript comes last, after the separator, with one "speaker: text" line for each
    // segment and no line break at the end.
    EXPECT_TRUE(prompt.ends_with("\n\n---\nme: Hello\nthem: Hi there")) << prompt;
    EXPECT_EQ(fake->systems[0], Summarizer::systemPrompt(std::nullopt));
}

// Walks through the reasons for not asking a back-end, from silent to logged. The order matters:
// the check that no log exists has to come before the first case that writes one.
TEST_F(SummarizerTest, NothingHappensWhenSummariesAreOffOrThereIsNothingToSummarise) {
    auto fake = add("claude-cli");
    for (const char* config : {R"({"summary":{"enabled":false}})", R"({"summary":{"backend":"none"}})"}) {
        home.writeConfig(config);
        EXPECT_EQ(run(transcript({{"me", "Hello"}})), std::nullopt);
    }
    EXPECT_FALSE(std::filesystem::exists(session / "transcribe.log"));

    home.writeConfig("{}");
    EXPECT_EQ(run(transcript({{"me", "  "}, {"them", "\n"}})), std::nullopt);
    // Drops everything up to the first space, which is the stamp at the head of the line.
    // Comparing the whole remainder also proves that this is the only line so far, so the
    // switched-off runs added none.
    EXPECT_EQ(log().substr(log().find(' ') + 1), "summary skipped — the transcript is empty\n");

    // Only claude-cli is on offer, so asking for codex-cli leaves the chain empty.
    home.writeConfig(R"({"summary":{"backend":"codex-cli"}})");
    EXPECT_EQ(run(transcript({{"me", "Hello"}})), std::nullopt);
    EXPECT_NE(log().find("summary skipped — no backend available"), std::string::npos);

    home.writeConfig("{ broken");
    EXPECT_EQ(run(transcript({{"me", "Hello"}})), std::nullopt);
    EXPECT_NE(log().find("summary waits — config.json can't be read ("), std::string::npos);
    EXPECT_TRUE(fake->prompts.empty());
    // Byte for byte the record from SetUp: none of these outcomes may leave a status or a count
    // behind, not even the unreadable config.
    EXPECT_EQ(testsupport::readText(session / "meta.json"), testsupport::meetingRecordText("{}"));
}

// Pins the exact length at which a transcript stops fitting in one call. Without a limit, a header
// of 100 and a body of 59900 make 60000 and go in one call; one more character splits the body.
// With a limit of 36000 and a header of 33000 only 3000 remain, yet a body of 4000 still goes
// whole, so the body's share has a floor of 4000.
TEST_F(SummarizerTest, BudgetDecidesBetweenOneCallAndParts) {
    auto fake = add("claude-cli");
    const std::string context(99, 'h');  // a header of 100 characters
    struct Case {
        std::optional<int> limit;
        std::string header;
        size_t body;
        size_t calls;
    };
    const Case cases[] = {
        {std::nullopt, context, 59900, 1},
        {std::nullopt, context, 59901, 3},  // two parts and the combining call
        {36000, std::string(32999, 'h'), 4000, 1},
        {36000, std::string(32999, 'h'), 4001, 3},
    };
    for (const auto& c : cases) {
        // One fake serves all the cases, so prompts left from the case before would spoil the
        // count.
        fake->prompts.clear();
        fake->limit = c.limit;
        // Lines of 99 characters and a line break each, then a filler to the exact length.
        std::string body;
        while (body.size() + 100 <= c.body) body += std::string(99, 'x') + "\n";
        // For 59901 this gives 599 lines of 100 characters and a single "y". That last character
        // is what tips the body into a second part.
        body += std::string(c.body - body.size(), 'y');
        Transcript t;
        std::string header = c.header;
        scribwell::Config::SummarySettings settings;
        // Has to follow the change of limit above, since building the list is what passes the
        // limit on.
        auto backends = LLMBackend::available("auto", std::nullopt, std::nullopt);
        // Calls produce directly, without a session, so header and body have exactly the lengths
        // in the table. The added line break is the header's last character.
        Summarizer::produce(body, header + "\n", settings, "INSTRUCTIONS", *backends[0]);
        EXPECT_EQ(fake->prompts.size(), c.calls) << c.body;
    }
}

// Each transcript line is 9004 characters with its "me: " prefix. Two of them would need 18009,
// well over the limit of 10000, so each line becomes a part of its own: three calls for the parts
// and a fourth to combine them.
TEST_F(SummarizerTest, LongMeetingsGoInNumberedPartsThenOneCombiningCall) {
    auto fake = add("ollama");
    fake->limit = 10000;
    // Tells the two kinds of call apart by how the prompt starts. For "Part 2 of 3." the character
    // at index 5 is "2", so the answer is "notes 2" and the combining prompt can be checked for
    // order.
    fake->answer = [](const std::string& prompt) {
        return prompt.starts_with("Part ") ? "notes " + prompt.substr(5, 1) : std::string("combined");
    };
    std::vector<std::pair<std::string, std::string>> lines;
    for (int i = 0; i < 3; ++i) lines.push_back({"me", std::string(9000, 'a' + i)});
    EXPECT_EQ(run(transcript(lines)), "ollama");
    ASSERT_EQ(fake->prompts.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(fake->prompts[i].starts_with("Part " + std::to_string(i + 1) + " of 3.\nBelow is one part"));
        EXPECT_TRUE(fake->prompts[i].ends_with("\n\n---\nme: " + std::string(9000, 'a' + i)));
    }
    // The leading line break is what remains of the header when there are no context lines.
    EXPECT_TRUE(fake->prompts[3].starts_with(
        "\nBelow are consecutive notes on parts of a single meeting. Combine them into one note.\n"));
    EXPECT_TRUE(fake->prompts[3].ends_with("\n\n---\nnotes 1\n\n---\n\nnotes 2\n\n---\n\nnotes 3"));
    EXPECT_EQ(testsupport::readText(session / "summary.md"), "combined\n");
}

// A line longer than the budget goes out whole as its own part, over the limit, and the short
// lines around it aren't joined to it.
TEST(SummarizerSplitTest, NeverCutsALine) {
    std::string longLine(70000, 'L');
    auto parts = Summarizer::split("a\n" + longLine + "\nb", 59900);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "a");
    EXPECT_EQ(parts[1], longLine);
    EXPECT_EQ(parts[2], "b");
    // The running length counts each line break: an empty line still costs one.
    EXPECT_EQ(Summarizer::split("ab\ncd\n\nef", 5), (std::vector<std::string>{"ab\ncd", "\nef"}));
    // Characters, not bytes: "é" is two bytes and one character.
    EXPECT_EQ(Summarizer::split("éé\néé", 5).size(), 1u);
}

// An answer of nothing but line breaks counts as a failure of that back-end, not as an empty
// summary, and the next one in the list is asked.
TEST_F(SummarizerTest, AnEmptyAnswerFallsThroughToTheNextBackend) {
    add("claude-cli")->answer = [](const std::string&) { return "\n\n"; };
    add("anthropic-api");
    EXPECT_EQ(run(transcript({{"me", "Hello"}})), "anthropic-api");
    auto text = log();
    EXPECT_NE(text.find("summary via claude-cli failed: claude-cli returned nothing"), std::string::npos);
    EXPECT_NE(text.find("summary written by anthropic-api"), std::string::npos);
}

// Both back-ends answer with an error that may pass, so each run adds one to the count. Four runs
// leave the summary deferred with counts 1 to 4; the fifth gives up, and the count makes way for a
// fingerprint.
TEST_F(SummarizerTest, ReachedButFailingFiveTimesGivesUpWithTheFingerprint) {
    auto fake = add("anthropic-api");
    fake->answer = [](const std::string&) -> std::string { throw LLMError::http(529, "overloaded"); };
    add("claude-cli")->answer = [](const std::string&) -> std::string { throw LLMError::exit(1, "usage limit reached"); };
    for (int run_ = 1; run_ <= 4; ++run_) {
        EXPECT_EQ(run(transcript({{"me", "Hello"}})), std::nullopt);
        EXPECT_EQ(meta("summary_status"), "deferred");
        EXPECT_EQ(meta("summary_deferrals"), run_);
    }
    EXPECT_NE(log().find("claude-cli is out of allowance — trying the next backend"), std::string::npos);
    EXPECT_NE(log().find("no backend answered, and at least one could not be reached — summary deferred, will be "
                         "retried later"),
              std::string::npos);
    run(transcript({{"me", "Hello"}}));
    EXPECT_EQ(meta("summary_status"), "failed");
    EXPECT_FALSE(meta("summary_deferrals"));
    // The stored value equals the fingerprint computed for the summary purpose under the present
    // settings, so the failure is tied to those settings.
    EXPECT_EQ(meta("summary_failed_for"),
              *scribwell::MeetingEgress::fingerprint(scribwell::MeetingEgress::Purpose::summary));
    EXPECT_NE(log().find("no backend has answered in 5 tries — giving up on the summary until the summary settings, "
                         "keys or backends change"),
              std::string::npos);
}

// A refused connection defers the summary but leaves the count alone. Starting from 2, three
// counted runs would already reach the limit of five, so six runs that still show 2 prove that
// none was counted.
TEST_F(SummarizerTest, UnreachableBackendsWaitWithoutCounting) {
    add("ollama")->answer = [](const std::string&) -> std::string {
        throw platform::NetError(platform::UrlErrorCode::cannotConnectToHost, "refused");
    };
    platform::writeFileAtomically(session / "meta.json", testsupport::meetingRecordText(R"({"summary_deferrals":2})"));
    for (int i = 0; i < 6; ++i) run(transcript({{"me", "Hello"}}));
    EXPECT_EQ(meta("summary_status"), "deferred");
    EXPECT_EQ(meta("summary_deferrals"), 2);
}

// With no back-end chosen ("Set up later"), only the local server nobody
// set up is tried; that it is not there fails nothing: the summary waits,
// uncounted, and is written once a back-end is there.
TEST_F(SummarizerTest, WithNoBackendChosenTheSummaryWaitsAndIsWrittenOnceOneIs) {
    auto fallback = add("ollama");
    // Marks the fake as the back-end tried only for want of a chosen one. The same refused
    // connection gives "deferred" for an ordinary back-end and "waiting" here.
    fallback->fallback = true;
    fallback->answer = [](const std::string&) -> std::string {
        throw platform::NetError(platform::UrlErrorCode::cannotConnectToHost, "refused");
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run(transcript({{"me", "Hello"}})), std::nullopt);
        EXPECT_EQ(meta("summary_status"), "waiting");
        EXPECT_FALSE(meta("summary_failed_for"));
        EXPECT_FALSE(meta("summary_deferrals"));
    }
    EXPECT_NE(log().find("summary waits — no summary back-end is set up; it is written once one is chosen in Settings"),
              std::string::npos);
    // A fallback that answers, but fails for good, is a failure as before.
    fallback->answer = [](const std::string&) -> std::string { throw LLMError::http(404, "model not found"); };
    // The status goes from waiting to failed in a single run, without passing through a count.
    run(transcript({{"me", "Hello"}}));
    EXPECT_EQ(meta("summary_status"), "failed");
    // A back-end chosen meanwhile writes it.
    platform::writeFileAtomically(session / "meta.json", testsupport::meetingRecordText(R"({"summary_status":"waiting"})"));
    // The fallback stands ahead of it in the list and would still throw its 404, so only the new
    // back-end can have written the summary.
    add("anthropic-api");
    EXPECT_EQ(run(transcript({{"me", "Hello"}})), "anthropic-api");
    EXPECT_FALSE(meta("summary_status"));
}

// Contrasts two failures by their effect. A 401 ends the matter on the first run and removes the
// earlier count of 3, while a command-line tool that isn't signed in leaves the summary deferred
// and its name under llm_sign_in.
TEST_F(SummarizerTest, PermanentFailuresGiveUpAtOnceAndSignInIsRecorded) {
    add("anthropic-api")->answer = [](const std::string&) -> std::string { throw LLMError::http(401, "invalid x-api-key"); };
    platform::writeFileAtomically(session / "meta.json", testsupport::meetingRecordText(R"({"summary_deferrals":3})"));
    run(transcript({{"me", "Hello"}}));
    EXPECT_EQ(meta("summary_status"), "failed");
    EXPECT_FALSE(meta("summary_deferrals"));
    EXPECT_NE(log().find("every backend failed for good — giving up on the summary until the summary settings, keys "
                         "or backends change"),
              std::string::npos);

    // The meta.json of the first half stays as it is, with the status at failed. The next run
    // still asks the back-end, so summarize itself doesn't stop at an earlier failure.
    fakes.clear();
    add("claude-cli")->answer = [](const std::string&) -> std::string { throw LLMError::exit(1, "Not logged in"); };
    run(transcript({{"me", "Hello"}}));
    EXPECT_EQ(meta("llm_sign_in"), "claude-cli");
    EXPECT_EQ(meta("summary_status"), "deferred");
}

// Neither file may stop the summary: marks that aren't a list are left out, and notes over 8000
// characters are cut and the cut is logged.
TEST_F(SummarizerTest, UnusableMarksAreIgnoredAndLongNotesAreNoted) {
    auto fake = add("claude-cli");
    session.write("marks.json", R"({"not":"a list"})");
    session.write("notes.md", std::string(8001, 'n'));
    EXPECT_EQ(run(transcript({{"me", "Hello"}})), "claude-cli");
    EXPECT_EQ(fake->prompts[0].find("Moments they marked"), std::string::npos);
    EXPECT_NE(fake->prompts[0].find(std::string(8000, 'n') + "\n"), std::string::npos);
    // Needed beside the check above, which uncut notes would pass as well, since 8001 letters also
    // end in 8000 letters and a line break.
    EXPECT_EQ(fake->prompts[0].find(std::string(8001, 'n')), std::string::npos);
    EXPECT_NE(log().find("notes are longer than 8000 characters — the summary sees the beginning of them"),
              std::string::npos);
}

// Stops in the middle of the first call. The second back-end must not be asked, and the record
// must stay untouched, because a cancelled run says nothing about whether the back-ends work.
TEST_F(SummarizerTest, CancellationRecordsNothing) {
    std::stop_source source;
    add("claude-cli")->answer = [&](const std::string&) -> std::string {
        source.request_stop();
        throw platform::NetError(platform::UrlErrorCode::cancelled, "cancelled");
    };
    auto second = add("anthropic-api");
    // Goes past run(), which has no way to pass a stop token.
    EXPECT_EQ(Summarizer::summarize(transcript({{"me", "Hello"}}), {}, *OurMeeting::judge(session.path()), std::nullopt,
                                    source.get_token()),
              std::nullopt);
    EXPECT_TRUE(second->prompts.empty());
    EXPECT_EQ(testsupport::readText(session / "meta.json"), testsupport::meetingRecordText("{}"));
}

}  // namespace
