// What the namer asks a model, and how it holds the answer to the transcript.
#include <gtest/gtest.h>

#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/PostProcessing/Graphemes.h"
#include "scribwell/core/PostProcessing/SpeakerNamer.h"
#include "tests/scribwell/core/PostProcessing/PostTestSupport.h"

using namespace scribwell;
using Proposal = SpeakerNamer::Proposal;

namespace {

Transcript lines(std::vector<std::pair<std::string, std::string>> l) { return posttest::transcriptOf(l); }

TEST(SpeakerNamingPrompt, LabelsInOrderOfFirstAppearance) {
    auto t = lines({{"them A", "x"}, {"me", "y"}, {"them A", "z"}, {"them", "w"}});
    EXPECT_EQ(SpeakerNamer::orderedLabels(t), (std::vector<std::string>{"them A", "me", "them"}));
}

TEST(SpeakerNamingPrompt, RequestHeaderAndFormat) {
    std::string r = SpeakerNamer::request(std::nullopt, {}, std::nullopt, {"them A", "them B"}, "[0] me: hi");
    EXPECT_EQ(r, "Identify these labels: them A, them B\n\n" + SpeakerNamer::replyFormat() + "\n\n---\n[0] me: hi");
    r = SpeakerNamer::request("", {"Anna", "Boris"}, "Zoom", {"them"}, "x");
    EXPECT_EQ(r.substr(0, r.find("\n\n")), "Meeting: \nInvited: Anna, Boris\nRecorded from: Zoom\nIdentify these labels: them");
    EXPECT_EQ(SpeakerNamer::systemText().substr(0, 57), "You are identifying who spoke in a meeting transcript.\n\nT");
}

TEST(SpeakerNamingPrompt, ShortTranscriptsAreSentWhole) {
    Transcript t = lines({{"me", "Hello"}, {"them", "Hi"}});
    t.segments[0].start_ms = -20;
    EXPECT_EQ(SpeakerNamer::body(t, {}, 60000), "[-20] me: Hello\n[1000] them: Hi");
}

TEST(SpeakerNamingPrompt, LongTranscriptsKeepHeadMentionsAndTail) {
    // 1000 lines of 100 characters each: far more than the limit.
    std::vector<std::pair<std::string, std::string>> l;
    for (int i = 0; i < 1000; ++i) {
        std::string text = i == 500 ? "so Petrova said" : i == 600 ? "Ok Al" : "filler";
        l.push_back({"them", text});
    }
    Transcript t = lines(l);
    for (auto& s : t.segments) {
        std::string prefix = "[" + std::to_string(s.start_ms) + "] them: ";
        s.text += std::string(100 - prefix.size() - s.text.size(), '.');
    }
    auto excerpt = SpeakerNamer::body(t, {"Anna  Petrova", "Al Bo"}, 60000);
    auto parts = excerpt;
    // Head: 24000 budget -> 237 lines of 100 (each counts 101); tail: 6000 -> 59 lines.
    size_t middle = parts.find("\n[\u2026 middle of the meeting, lines mentioning invitees \u2026]\n");
    size_t end = parts.find("\n[\u2026 end of the meeting \u2026]\n");
    ASSERT_NE(middle, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string head = parts.substr(0, middle);
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n') + 1, 237);
    std::string mentions = parts.substr(middle, end - middle);
    EXPECT_NE(mentions.find("so Petrova said"), std::string::npos);
    EXPECT_EQ(mentions.find("Ok Al"), std::string::npos);  // two-letter pieces are no invitee words
    std::string tail = parts.substr(end + 1);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 59);

    // Without any mention the head runs straight into the end marker.
    auto plain = SpeakerNamer::body(t, {}, 60000);
    EXPECT_EQ(plain.find("middle of the meeting"), std::string::npos);
    EXPECT_NE(plain.find("\n[\u2026 end of the meeting \u2026]\n"), std::string::npos);
    EXPECT_LE(graphemes::count(SpeakerNamer::body(t, {}, 36000)), 36000u);
}

TEST(SpeakerNamingPrompt, PersonNameOfTheAccount) {
    struct Case {
        std::string full, login;
        std::optional<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{{"  Anna Petrova ", "anna", "Anna Petrova"},
                                            {"Anna", "anna", std::nullopt},
                                            {"Anna's MacBook Pro", "anna", std::nullopt},
                                            {"Work MACBOOK", "anna", std::nullopt},
                                            {"Anna Petrova2", "anna", std::nullopt},
                                            {"Anna Petrova", "ANNA PETROVA", std::nullopt},
                                            {"Admin Smith", "root", "Admin Smith"},
                                            {"admin", "root", std::nullopt},
                                            {"Пользователь", "x", std::nullopt},
                                            {"Jean-Luc M. Picard", "jl", "Jean-Luc M. Picard"},
                                            {"Фёдор Иванов", "fedor", "Фёдор Иванов"},
                                            {"anna_p smith", "x", std::nullopt}})
        EXPECT_EQ(SpeakerNamer::personName(c.full, c.login), c.expected) << c.full;
}

TEST(SpeakerNamingPrompt, OwnerNameFromSettingsThenAccount) {
    posttest::TestHome home;
    SpeakerNamer::setAccountLookup([] { return SpeakerNamer::Account{"Anna Petrova", "anna"}; });
    auto owner = SpeakerNamer::ownerName();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->name, "Anna Petrova");
    EXPECT_EQ(owner->source, "account");
    home.writeConfig({{"user_name", "  Ivan  "}});
    owner = SpeakerNamer::ownerName();
    EXPECT_EQ(owner->name, "Ivan");
    EXPECT_EQ(owner->source, "config");
    home.writeConfig({{"user_name", "   "}});
    SpeakerNamer::setAccountLookup([] { return SpeakerNamer::Account{"MacBook", "anna"}; });
    EXPECT_FALSE(SpeakerNamer::ownerName());
    SpeakerNamer::setAccountLookup(nullptr);
}

std::string malformedText(const std::string& answer) {
    try {
        SpeakerNamer::parse(answer);
    } catch (const LLMError& e) {
        EXPECT_EQ(e.kind(), LLMError::Kind::malformedResponse);
        return e.text();
    }
    return "parsed";
}

TEST(SpeakerNamingAnswer, ParsesTheOneObjectOrFails) {
    auto p = SpeakerNamer::parse(
        "Sure! ```json\n{\"speakers\": [{\"label\": \"them A\", \"name\": 42, \"confidence\": \"high\", \"quote\": null, "
        "\"at_ms\": \"194000\"}, {\"label\": \"them B\", \"name\": \"Boris\", \"at_ms\": 194000.9, \"extra\": 1}]}\n``` done");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], (Proposal{"them A", std::nullopt, "high", std::nullopt, 194000}));
    EXPECT_EQ(p[1], (Proposal{"them B", "Boris", std::nullopt, std::nullopt, 194000}));
    EXPECT_TRUE(SpeakerNamer::parse(R"({"speakers": []})").empty());

    EXPECT_EQ(malformedText("no braces here"), "no JSON object in the answer");
    EXPECT_EQ(malformedText("} backwards {"), "no JSON object in the answer");
    EXPECT_EQ(malformedText(R"({"speakers": []} and a stray } later)"), "couldn't decode the speaker mapping");
    EXPECT_EQ(malformedText(R"({"speakers": [{"name": "x"}]})"), "couldn't decode the speaker mapping");
    EXPECT_EQ(malformedText(R"({"people": []})"), "couldn't decode the speaker mapping");
}

TEST(SpeakerNamingAnswer, AtMsReadsNumbersAndNumericTexts) {
    struct Case {
        std::string json;
        std::optional<int64_t> expected;
    };
    for (const auto& c : std::vector<Case>{{"194000", 194000},
                                            {"\"194000\"", 194000},
                                            {"\" \\t12.5 \"", 12},
                                            {"-3.7", -3},
                                            {"1e12", std::nullopt},
                                            {"999999999999", 999999999999},
                                            {"\"abc\"", std::nullopt},
                                            {"\"\\n5\"", std::nullopt},
                                            {"\"\"", std::nullopt},
                                            {"true", std::nullopt},
                                            {"null", std::nullopt}}) {
        auto p = SpeakerNamer::parse(R"({"speakers":[{"label":"x","at_ms":)" + c.json + "}]}");
        EXPECT_EQ(p[0].at_ms, c.expected) << c.json;
    }
}

TEST(SpeakerNamingAnswer, QuotesAreFoundWordForWordWithOneSlipInLongOnes) {
    Transcript t = lines({{"them A", "Фёдор, что там с договором?"},
                          {"me", "We ship the new build on Friday."},
                          {"them A", "And the"},
                          {"me", "(interrupting)"},
                          {"them A", "rest follows."},
                          {"them B", "It's a well-known fact"}});
    struct Case {
        std::string quote;
        bool found;
    };
    for (const auto& c : std::vector<Case>{{"федор что там с договором", true},
                                            {"FEDOR что там", false},
                                            {"we ship the old build", true},   // four words, one wrong
                                            {"ship a new", false},             // three words, one wrong
                                            {"we ship new build on", false},   // a skipped word
                                            {"and the rest follows", true},    // across an interruption
                                            {"it's a well known fact", false},  // hyphen joins the words
                                            {"it\u2019s a wellknown", false},
                                            {"It's a well-known fact!", true},
                                            {"Friday", false}})
        EXPECT_EQ(SpeakerNamer::quoteAppears(c.quote, t), c.found) << c.quote;

    Transcript called = lines({{"me", "Федору передай, что всё готово"}, {"them", "ok"}});
    EXPECT_TRUE(SpeakerNamer::isCalledOut("Федор Иванов", "Федору", called));
    EXPECT_FALSE(SpeakerNamer::isCalledOut("Федор", "передай", called));
    EXPECT_FALSE(SpeakerNamer::isCalledOut("Федор", "Федору передай", called));
}

TEST(SpeakerNamingAnswer, AcceptNeedsConfidenceAndASupportingQuote) {
    Transcript t = lines({{"me", "Anna, can you share the screen?"}, {"them A", "Sure, one moment."}});
    std::vector<std::string> logged;
    auto log = [&](const std::string& line) { logged.push_back(line); };

    auto entry = SpeakerNamer::accept({"them A", " Anna ", "High", "Anna, can you share", 1000}, t, log);
    EXPECT_EQ(entry, (SpeakerNameRecord::Entry{"Anna", "model", "High", "Anna, can you share", 1000}));
    entry = SpeakerNamer::accept({"them A", "Anna", "medium", "Anna", std::nullopt}, t, log);
    EXPECT_EQ(entry.name, "Anna");
    EXPECT_TRUE(logged.empty());

    EXPECT_EQ(SpeakerNamer::accept({"them A", "   ", "high", std::nullopt, std::nullopt}, t, log),
              (SpeakerNameRecord::Entry{std::nullopt, "model", "high", {}, {}}));
    EXPECT_TRUE(logged.empty());

    SpeakerNamer::accept({"them A", "Anna", "low", "Anna, can you share", std::nullopt}, t, log);
    SpeakerNamer::accept({"them A", "Anna", std::nullopt, "Anna, can you share", std::nullopt}, t, log);
    const std::string longQuote(100, 'q');
    entry = SpeakerNamer::accept({"them A", "Anna", "high", longQuote, 5}, t, log);
    EXPECT_EQ(entry, (SpeakerNameRecord::Entry{std::nullopt, "model", "high", {}, {}}));
    SpeakerNamer::accept({"them A", "Anna", "high", std::nullopt, std::nullopt}, t, log);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "them A: \"Anna\" not confident enough (low) \u2014 leaving the label",
                          "them A: \"Anna\" not confident enough (unstated) \u2014 leaving the label",
                          "them A: \"Anna\" dropped \u2014 its supporting quote \"" + std::string(80, 'q') +
                              "\" isn't in the transcript",
                          "them A: \"Anna\" dropped \u2014 its supporting quote \"\" isn't in the transcript"}));
}

// A dropped name's line says why its quote doesn't hold: a quote of one
// word that was said is too short (it counts only as the name called out),
// not missing.
TEST(SpeakerNamingAnswer, TheDroppedLineGivesTheTrueReason) {
    Transcript t = lines({{"me", "Anna, can you share the screen?"}, {"them A", "Sure, no problem."}});
    const std::string tooShort = "is shorter than two words and isn't the name called out";
    const std::string missing = "isn't in the transcript";
    const struct {
        std::string quote, why;
    } cases[] = {
        {"no", tooShort},
        {"Sure!", tooShort},
        {"...", tooShort},
        {"maybe", missing},
        {"no worries", missing},
    };
    for (const auto& c : cases) {
        std::vector<std::string> logged;
        auto entry = SpeakerNamer::accept({"them A", "Boris", "high", c.quote, std::nullopt}, t,
                                          [&](const std::string& line) { logged.push_back(line); });
        EXPECT_EQ(entry.name, std::nullopt) << c.quote;
        EXPECT_EQ(logged, (std::vector<std::string>{"them A: \"Boris\" dropped \u2014 its supporting quote \"" + c.quote +
                                                    "\" " + c.why}))
            << c.quote;
    }
}

// A proposed name is stored on one line and without control characters,
// whatever the model wrote.
TEST(SpeakerNamingAnswer, AcceptedNamesAreOneLineOfPrintableText) {
    Transcript t = lines({{"me", "Anna, can you share the screen?"}, {"them A", "Sure, one moment."}});
    auto log = [](const std::string&) {};
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Bob\n# Boss", "Bob # Boss"},
        {"\r\n- Anna\r\n", "- Anna"},
        {"An\x1b[31mna\x07", "Anna"},
        {"Anna\tK.\u2028", "Anna K."},
        {"Anna\u0085\u009b", "Anna"},
        {"\n\x01\t", std::nullopt},
    };
    for (const auto& [proposed, stored] : cases) {
        SCOPED_TRACE(proposed);
        EXPECT_EQ(SpeakerNamer::accept({"them A", proposed, "high", "Anna, can you share", 1000}, t, log).name, stored);
    }
}

}  // namespace
