// Chat over meetings: sources read from session folders, the choice of
// meetings, the prompt within its budget, the back-end walk (fakes and an
// Ollama-speaking server on 127.0.0.1), citations and "chat.json".
#include "scribwell/core/Companion/MeetingChat.h"

#include <gtest/gtest.h>

#include <mutex>

#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "tests/scribwell/core/Companion/MeetingRoot.h"
#include "tests/scribwell/core/LLM/LLMTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using scribwell::LLMBackend;
using scribwell::MeetingChat;
using scribwell::SystemTime;
using scribwell::Transcript;
using Source = MeetingChat::Source;
using Message = MeetingChat::Message;

namespace {

// Follows a question through the chat one step at a time: folders become sources, a period and
// search terms pick among them, transcripts are cut to fit a prompt, back-ends are asked in order,
// and times in the answer are traced back to segments. Most tests build their sources in memory
// with the helpers below; those about reading folders and about the saved conversation write under
// the fixture's temporary root. The expected texts are spelled out whole, so a change to the
// prompt's wording or layout has to be made here as well. Dates passed to at() must parse, since
// its result is dereferenced directly.
SystemTime at(const std::string& iso) { return *scribwell::parseIsoDate(iso); }
// The number is the first day of the week, counted from Sunday as 1, so 2 is Monday.
const MeetingChat::Calendar utcMonday{"UTC", 2};

Transcript lines(std::vector<Transcript::Segment> segments) {
    Transcript t;
    t.segments = std::move(segments);
    return t;
}

Source meeting(std::string title, std::optional<std::string> started = std::nullopt) {
    Source s;
    // The folder is built from the title before the next line moves the title away. Nothing is
    // created on disk; the path only tells the sources apart.
    s.dir = "/meetings/" + title;
    s.title = std::move(title);
    if (started) s.started = at(*started);
    return s;
}

std::vector<std::string> titles(const std::vector<Source>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(s.title);
    return out;
}

struct ChatTest : ::testing::Test {
    llmtest::TestHome home;
    testsupport::TempDir root;
    // Fixes the process's time zone so that local dates come out the same on every machine; tzset
    // makes the C library take up the changed variable.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

TEST_F(ChatTest, ReadsAMeetingFolderIntoASource) {
    auto dir = companiontest::Meeting{
        .name = "2026-01-01_10-00",
        .transcript = lines({{"them A", 0, 1000, "Hello."}, {"them B", 1000, 2000, "Hi."}}),
        .speakers = R"({"created_at": "x", "speakers": {"them A": {"name": "Zoe", "source": "model"}}})",
        .summary = "# Sum",
        .notes = "note"}.write(root.path());
    auto s = MeetingChat::source(dir, "Kick-off", at("2026-01-01T10:00:00Z"));
    EXPECT_EQ(s.title, "Kick-off");
    EXPECT_EQ(s.started, at("2026-01-01T10:00:00Z"));
    EXPECT_EQ(s.summary, "# Sum");
    EXPECT_EQ(s.notes, "note");
    ASSERT_TRUE(s.transcript);
    // speakers.json names only "them A", so that label is replaced while "them B" stays as
    // recorded.
    EXPECT_EQ(s.transcript->segments[0].speaker, "Zoe");
    EXPECT_EQ(s.transcript->segments[1].speaker, "them B");

    // What can't be read is left out, one file at a time.
    root.write("2026-01-01_10-00/transcript.json", "{");
    root.write("2026-01-01_10-00/speakers.json", "[");
    root.write("2026-01-01_10-00/summary.md", "\xFF");
    auto damaged = MeetingChat::source(dir);
    // Without a title passed in, the folder's name serves as one.
    EXPECT_EQ(damaged.title, "2026-01-01_10-00");
    EXPECT_FALSE(damaged.transcript);
    EXPECT_FALSE(damaged.summary);
    EXPECT_EQ(damaged.notes, "note");
    auto missing = MeetingChat::source(root / "gone");
    EXPECT_EQ(missing.title, "gone");
    EXPECT_FALSE(missing.summary || missing.transcript || missing.started);
    // Absent notes are an empty string, unlike the summary and transcript, which are unset.
    EXPECT_EQ(missing.notes, "");
}

TEST_F(ChatTest, PeriodWordsMeanWholeCalendarUnits) {
    const SystemTime wednesday = at("2026-03-11T15:00:00Z");
    const MeetingChat::Calendar utcSunday{"UTC", 1};
    // The interval is worked out in the calendar's own zone and week. From Wednesday 11 March, a
    // week starting on Monday began on the 9th, so last week runs from the 2nd to the 9th;
    // starting on Sunday it runs from the 1st to the 8th. Today in Moscow, three hours ahead,
    // begins at 21:00 UTC the day before. Last month asked on 31 March is the whole of February,
    // though February has no 31st. A question without period words gives no interval.
    const struct {
        std::string question;
        SystemTime now;
        MeetingChat::Calendar calendar;
        std::optional<std::pair<std::string, std::string>> interval;
    } cases[] = {
        {"What did we decide last week?", wednesday, utcMonday, {{"2026-03-02T00:00:00Z", "2026-03-09T00:00:00Z"}}},
        {"last week", wednesday, utcSunday, {{"2026-03-01T00:00:00Z", "2026-03-08T00:00:00Z"}}},
        {"Last week and TODAY", wednesday, utcMonday, {{"2026-03-02T00:00:00Z", "2026-03-09T00:00:00Z"}}},
        {"plans for this weekend", wednesday, utcMonday, {{"2026-03-09T00:00:00Z", "2026-03-16T00:00:00Z"}}},
        {"Что было позавчера?", wednesday, utcMonday, {{"2026-03-10T00:00:00Z", "2026-03-11T00:00:00Z"}}},
        {"за месяц", wednesday, utcMonday, {{"2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z"}}},
        {"last month", at("2026-03-31T12:00:00Z"), utcMonday, {{"2026-02-01T00:00:00Z", "2026-03-01T00:00:00Z"}}},
        {"today", wednesday, {"Europe/Moscow", 2}, {{"2026-03-10T21:00:00Z", "2026-03-11T21:00:00Z"}}},
        {"what about the budget", wednesday, utcMonday, std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = MeetingChat::period(c.question, c.now, c.calendar);
        std::optional<MeetingChat::Interval> expected;
        if (c.interval) expected = MeetingChat::Interval{at(c.interval->first), at(c.interval->second)};
        EXPECT_EQ(found, expected) << c.question;
    }
}

TEST_F(ChatTest, TermsAreCutWordsThatAreNotStopWords) {
    // Words lose their endings so that other forms still match: "budg" is found in both "budgets"
    // and "Budgeting". A three-letter word such as "api" stays whole, and a repeated word is kept
    // twice.
    EXPECT_EQ(MeetingChat::terms("budget review"), (std::vector<std::string>{"budg", "revi"}));
    EXPECT_EQ(MeetingChat::terms("What was the ПЛАН for the API, api?"),
              (std::vector<std::string>{"пла", "api", "api"}));
    EXPECT_EQ(MeetingChat::terms("что это was it? ok"), std::vector<std::string>{});
    // Pins the size of the list, so adding or dropping a stop word means changing this number.
    EXPECT_EQ(MeetingChat::stopWords().size(), 42u);
}

TEST_F(ChatTest, ChoosesTheMeetingsAQuestionIsAbout) {
    const SystemTime now = at("2026-03-11T15:00:00Z");
    Source titled = meeting("Budgeting", "2026-03-01T10:00:00Z");
    Source summarised = meeting("Weekly", "2026-03-02T10:00:00Z");
    summarised.summary = "We talked about budgets.";
    // A match in the title counts 5, in the summary 3, in the notes 3 and in the transcript 1,
    // which makes 12 here.
    Source everywhere = meeting("Budget day", "2026-02-01T10:00:00Z");
    everywhere.summary = "budget";
    everywhere.notes = "Budget!";
    everywhere.transcript = lines({{"me", 0, 1, "the budget"}, {"me", 1, 2, "budget again"}});
    // Two matching segments still count once, so this meeting scores 1.
    Source spoken = meeting("Talk", "2026-03-03T10:00:00Z");
    spoken.transcript = lines({{"me", 0, 1, "BUDGET"}, {"me", 1, 2, "budget"}});
    // Scores 5 like "Budgeting" but sorts after it, because a meeting without a date comes last
    // among equals.
    Source undated = meeting("Budget undated");
    // Scores nothing for "budget" and is left out there, yet leads the list by date when no
    // meeting matches.
    Source unrelated = meeting("Other", "2026-03-10T10:00:00Z");
    const std::vector<Source> all = {titled, summarised, everywhere, spoken, undated, unrelated};

    // 12, 5, 5 (the later first), 3, 1.
    EXPECT_EQ(titles(MeetingChat::candidates("the budget?", all, now, utcMonday)),
              (std::vector<std::string>{"Budget day", "Budgeting", "Budget undated", "Weekly", "Talk"}));
    // A period leaves out what is outside it and what has no date.
    EXPECT_EQ(titles(MeetingChat::candidates("budget last month", all, now, utcMonday)),
              (std::vector<std::string>{"Budget day"}));
    // Terms that match nothing: the in-period meetings by date, undated last.
    EXPECT_EQ(titles(MeetingChat::candidates("zebra", all, now, utcMonday)),
              (std::vector<std::string>{"Other", "Talk", "Weekly", "Budgeting", "Budget day", "Budget undated"}));
    // Only stop words leave no terms to look for, which is treated like terms that match nothing.
    EXPECT_EQ(titles(MeetingChat::candidates("what is it", all, now, utcMonday)),
              titles(MeetingChat::candidates("zebra", all, now, utcMonday)));
    // Both ends of the interval are inside it.
    std::vector<Source> edges = {meeting("start", "2026-03-09T00:00:00Z"), meeting("end", "2026-03-16T00:00:00Z"),
                                 meeting("after", "2026-03-16T00:00:01Z")};
    EXPECT_EQ(titles(MeetingChat::candidates("this week", edges, now, utcMonday)),
              (std::vector<std::string>{"end", "start"}));

    // Equal scores and dates keep the caller's order; at most 12.
    std::vector<Source> many;
    for (int i = 0; i < 20; ++i) many.push_back(meeting("budget " + std::to_string(i), "2026-03-01T10:00:00Z"));
    auto chosen = titles(MeetingChat::candidates("budget", many, now, utcMonday));
    ASSERT_EQ(chosen.size(), 12u);
    EXPECT_EQ(chosen.front(), "budget 0");
    EXPECT_EQ(chosen.back(), "budget 11");
    EXPECT_TRUE(MeetingChat::candidates("budget", {}, now, utcMonday).empty());
}

TEST_F(ChatTest, TheTranscriptExcerptKeepsMatchesAndTheirNeighbours) {
    Transcript t;
    // One segment a second makes the stamp equal to the index: segment 8 reads [00:08].
    for (int i = 0; i < 20; ++i) t.segments.push_back({"me", i * 1000, i * 1000 + 900, "line " + std::to_string(i)});
    t.segments[10].text = "the budget line";
    auto all = MeetingChat::selected(t, "budget", 100000, std::nullopt);
    // Twenty lines have nineteen line feeds between them and none at the end.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 19);
    EXPECT_TRUE(all.starts_with("[00:00] me: line 0\n[00:01] me: line 1\n"));

    // Lines 8 to 12 (106 characters with their line feeds), then the opening while it fits.
    auto some = MeetingChat::selected(t, "budget", 145, std::nullopt);
    // Each opening line takes 18 characters and a line feed. Two of them bring 106 to 144, within
    // 145, and a third would make 163.
    EXPECT_EQ(some, "[00:00] me: line 0\n[00:01] me: line 1\n[00:08] me: line 8\n[00:09] me: line 9\n[00:10] me: the "
                    "budget line\n[00:11] me: line 11\n[00:12] me: line 12");
    t.segments[0].text = "budget first";
    t.segments[10].text = "line 10";
    EXPECT_EQ(MeetingChat::selected(t, "budget", 80, std::nullopt),
              "[00:00] me: budget first\n[00:01] me: line 1\n[00:02] me: line 2");

    // A start before zero is shown as 00:00. 3723400 ms is 3723 whole seconds, 1:02:03, and the
    // hour appears only once there is one.
    auto clocks = lines({{"them", -300, 0, "early"}, {"them", 3723400, 3724000, "late"}});
    EXPECT_EQ(MeetingChat::selected(clocks, "", 1000, 2), "[2 00:00] them: early\n[2 1:02:03] them: late");
}

TEST_F(ChatTest, ThePromptFitsTheBudget) {
    Source one = meeting("Weekly sync", "2026-03-01T10:00:00Z");
    // Summary and notes are both far longer than the room, so each must be cut to its share: of
    // 3000 characters the summary gets 1000 and the notes 500.
    one.summary = std::string(10000, 's');
    one.notes = std::string(10000, 'n');
    one.transcript = lines({{"them", 461000, 462000, "Hello."}});
    const std::string question = "What happened?";
    // Room 3000: the budget less the question line and the system text.
    const size_t budget = 3000 + scribwell::text::characterCount("Question: " + question) +
                          scribwell::text::characterCount(MeetingChat::systemText());
    // The system text counts against the budget, so its length is pinned; rewording it means
    // updating this number.
    EXPECT_EQ(scribwell::text::characterCount(MeetingChat::systemText()), 597u);
    EXPECT_EQ(MeetingChat::prompt(question, {one}, {}, budget),
              "Meeting: Weekly sync\nDate: 2026-03-01\nSummary:\n" + std::string(1000, 's') +
                  "\nThe person's notes:\n" + std::string(500, 'n') +
                  "\nTranscript:\n[07:41] them: Hello.\n\n---\n\nQuestion: What happened?");

    Source two = meeting("Retro");
    two.transcript = lines({{"me", 0, 1, "Yes."}});
    std::vector<Message> history;
    // Even numbers are the person's and odd ones the model's. Of the ten only the last six, m4 to
    // m9, reach the prompt, so it opens with a question.
    for (int i = 0; i < 10; ++i)
        history.push_back({i % 2 ? Message::Role::model : Message::Role::person, "m" + std::to_string(i)});
    // With more than one meeting, headings and stamps carry the meeting's number. One with nothing
    // to show still keeps its heading and its number, because citations count by position in the
    // list of sources.
    auto prompt = MeetingChat::prompt("Q", {meeting("Empty"), two}, history, 60000);
    EXPECT_EQ(prompt, "Earlier in this conversation:\nQuestion: m4\nAnswer: m5\nQuestion: m6\nAnswer: m7\nQuestion: "
                      "m8\nAnswer: m9\n\n---\n\nMeeting 1: Empty\n\n---\n\nMeeting 2: Retro\nTranscript:\n[2 00:00] "
                      "me: Yes.\n\n---\n\nQuestion: Q");
    EXPECT_EQ(MeetingChat::prompt("Q", {}, {}, 60000), "Question: Q");
}

// Stands in for a back-end: answer supplies the reply or throws, and prompts keeps what was asked,
// in order.
struct Fake {
    std::string name;
    std::optional<int> limit;
    std::function<std::string()> answer;
    std::vector<std::string> prompts;
};

// Each back-end's function holds its own shared pointer to the fake, so the test can read the
// recorded prompts after ask has returned.
LLMBackend::List backendsOf(std::vector<std::shared_ptr<Fake>>& fakes) {
    LLMBackend::List list;
    for (auto fake : fakes)
        list.push_back(LLMBackend::make(fake->name, std::nullopt, fake->limit, false,
                                        [fake](const std::string& system, const std::string& prompt, std::stop_token) {
                                            EXPECT_EQ(system, MeetingChat::systemText());
                                            // Recorded before answering, since answer may throw
                                            // and the test still wants to see that prompt.
                                            fake->prompts.push_back(prompt);
                                            return fake->answer();
                                        }));
    return list;
}

TEST_F(ChatTest, AsksTheBackEndsInTurnUntilOneAnswers) {
    // With nobody to ask, the failure carries no message.
    EXPECT_EQ(MeetingChat::ask("Q", {}, {}, {}), MeetingChat::Answer(MeetingChat::Failure{}));

    Source big = meeting("Big");
    big.transcript = Transcript{};
    // Each line takes 53 characters with its line feed, about 159000 in all. That exceeds every
    // budget below, so a prompt's length shows which budget it was built for.
    for (int i = 0; i < 3000; ++i) big.transcript->segments.push_back({"me", i * 1000, i * 1000 + 1, std::string(40, 'w')});
    auto refusing = std::make_shared<Fake>(Fake{"claude-cli", 100000, [] () -> std::string {
        throw scribwell::LLMError::http(429, "slow down");
    }});
    // An answer of nothing but white space counts as a failure, and the next back-end is asked.
    auto silent = std::make_shared<Fake>(Fake{"ollama", 36000, [] { return std::string(" \n "); }});
    auto answering = std::make_shared<Fake>(Fake{"openai-api", std::nullopt, [] { return std::string("\n 42 [00:05] \n"); }});
    std::vector<std::shared_ptr<Fake>> fakes = {refusing, silent, answering};
    EXPECT_EQ(MeetingChat::ask("Q", {big}, {}, backendsOf(fakes)), MeetingChat::Answer(std::string("42 [00:05]")));
    // Each back-end gets a prompt for its own budget.
    auto length = [](const std::string& p) { return scribwell::text::characterCount(p); };
    EXPECT_GT(length(refusing->prompts[0]), 58000u);
    // A limit of 100000 still gives at most 60000 characters. The lower bound leaves room for the
    // system text, which is counted in the budget, and for a last line that no longer fits.
    EXPECT_LE(length(refusing->prompts[0]), 60000u);
    EXPECT_GT(length(silent->prompts[0]), 34000u);
    EXPECT_LE(length(silent->prompts[0]), 36000u);
    // Without a limit of its own a back-end gets the same 60000.
    EXPECT_EQ(length(answering->prompts[0]), length(refusing->prompts[0]));

    std::vector<std::shared_ptr<Fake>> failing = {refusing, silent};
    EXPECT_EQ(MeetingChat::ask("Q", {}, {}, backendsOf(failing)),
              MeetingChat::Answer(MeetingChat::Failure{"ollama: ollama returned nothing"}));
    // The same two in the other order: the failure reported is that of the last one asked, not of
    // the first.
    std::vector<std::shared_ptr<Fake>> refusals = {silent, refusing};
    EXPECT_EQ(MeetingChat::ask("Q", {}, {}, backendsOf(refusals)),
              MeetingChat::Answer(MeetingChat::Failure{"claude-cli: HTTP 429: slow down"}));
}

TEST_F(ChatTest, TheConfiguredBackEndIsAskedOverHttp) {
    testsupport::LoopbackServer server;
    std::mutex mutex;
    json received;
    server.server().Post("/api/chat", [&](const httplib::Request& request, httplib::Response& response) {
        // The handler runs on the server's thread, while the test reads the request on its own.
        std::lock_guard lock(mutex);
        received = json::parse(request.body);
        response.set_content(R"({"message": {"role": "assistant", "content": "You agreed on Friday [00:01]."}})",
                             "application/json");
    });
    server.start();
    home.writeConfig(R"({"summary": {"backend": "ollama", "ollama_base_url": ")" + server.baseUrl() + R"("}})");
    auto backends = MeetingChat::defaultBackends();
    ASSERT_EQ(backends.size(), 1u);
    Source s = meeting("Plan");
    s.transcript = lines({{"them", 1000, 2000, "Friday then."}});
    auto answer = MeetingChat::ask("When?", {s}, {{Message::Role::person, "Hi"}, {Message::Role::model, "Hello"}},
                                   backends);
    EXPECT_EQ(answer, MeetingChat::Answer(std::string("You agreed on Friday [00:01].")));
    // Taken only after ask has returned; held during the request, it would keep the handler
    // waiting for good.
    std::lock_guard lock(mutex);
    // The system text travels as a message of its own, ahead of the prompt.
    EXPECT_EQ(received["messages"][0]["content"], MeetingChat::systemText());
    EXPECT_EQ(received["messages"][1]["content"],
              "Earlier in this conversation:\nQuestion: Hi\nAnswer: Hello\n\n---\n\nMeeting: Plan\nTranscript:\n[00:01] "
              "them: Friday then.\n\n---\n\nQuestion: When?");

    home.writeConfig(R"({"summary": {"backend": "none"}})");
    EXPECT_TRUE(MeetingChat::defaultBackends().empty());
    // Switching summaries off leaves the chat without back-ends too, even though one is named.
    home.writeConfig(R"({"summary": {"enabled": false, "backend": "ollama"}})");
    EXPECT_TRUE(MeetingChat::defaultBackends().empty());
}

TEST_F(ChatTest, CitationsPointAtTheSecondASegmentStarts) {
    Source a = meeting("A"), b = meeting("B"), c = meeting("C");
    // A start is matched by its whole second: 754900 ms falls in second 754, which is 12:34. 4510
    // seconds can be cited as 75:10, with minutes past 59.
    b.transcript = lines({{"me", 754900, 760000, "x"}, {"me", 4510000, 4511000, "y"}, {"me", 3723000, 3724000, "z"}});
    a.transcript = lines({{"me", 754000, 755000, "x"}});
    // Left out are 12:35, where no segment starts, the bare time, which names none of the three
    // meetings, numbers 0 and 4, which are out of range, the malformed 12:3, and meeting 3, which
    // has no transcript.
    const std::string answer = "See [2 12:34], [2 12:35], [12:34], [0 12:34], [4 12:34], [2 75:10], [2 1:02:03], "
                               "[12:3], [3 12:34] and [1 12:34]. Ё [2 12:34]";
    auto found = MeetingChat::citations(answer, {a, b, c});
    std::vector<std::pair<std::string, int64_t>> seen;
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(answer);
    for (const auto& citation : found) {
        std::string piece;
        utf16.tempSubString(int32_t(citation.location), int32_t(citation.length)).toUTF8String(piece);
        seen.push_back({piece, citation.milliseconds});
    }
    // The milliseconds are those of the cited second, so the segment starting at 754900 is
    // reported as 754000.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{{"[2 12:34]", 754000},
                                                                  {"[2 75:10]", 4510000},
                                                                  {"[2 1:02:03]", 3723000},
                                                                  {"[1 12:34]", 754000},
                                                                  {"[2 12:34]", 754000}}));
    EXPECT_EQ(found[0].dir, b.dir);
    EXPECT_EQ(found[0].location, 4u);
    // The letter Ё before the last citation is two bytes in UTF-8 but one unit in UTF-16, so a
    // byte offset would differ here.
    EXPECT_EQ(found[4].location, size_t(utf16.length() - 9));  // in UTF-16 units, not bytes
    // With one meeting a bare time is enough.
    auto single = MeetingChat::citations("At [12:34].", {a});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], (MeetingChat::Citation{3, 7, a.dir, 754000}));
}

TEST_F(ChatTest, TheConversationFile) {
    auto dir = companiontest::Meeting{.name = "m"}.write(root.path());
    const std::vector<Message> talk = {{Message::Role::person, "Q \"1\""}, {Message::Role::model, "A/1"}};
    MeetingChat::save(talk, dir);
    EXPECT_EQ(testsupport::readText(dir / "chat.json"),
              R"([{"role":"person","text":"Q \"1\""},{"role":"model","text":"A/1"}])");
    EXPECT_EQ(MeetingChat::load(dir), talk);
    // An empty conversation is written as an empty array; the file is not removed.
    MeetingChat::save({}, dir);
    EXPECT_EQ(testsupport::readText(dir / "chat.json"), "[]");
    // Saving into a folder that is gone neither throws nor creates it again.
    MeetingChat::save(talk, root / "gone");
    EXPECT_FALSE(fs::exists(root / "gone"));
    // An unknown role, a missing text, an object instead of an array, an entry that is no object
    // and text that is no JSON each give an empty conversation.
    for (const char* unreadable : {R"([{"role":"system","text":"x"}])", R"([{"role":"person"}])", "{}", "[1]", "nope"}) {
        root.write("m/chat.json", unreadable);
        EXPECT_TRUE(MeetingChat::load(dir).empty()) << unreadable;
    }
    // Keys the chat doesn't know are ignored, and the message is kept.
    root.write("m/chat.json", R"([{"role":"model","text":"kept","extra":1}])");
    EXPECT_EQ(MeetingChat::load(dir), (std::vector<Message>{{Message::Role::model, "kept"}}));
}

}  // namespace
