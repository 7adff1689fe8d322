/*
 * Checks the tidying of dictated text by a model, from the rule that accepts a reply to the race
 * between the back-end, a timer and the caller. accepted() weighs a reply against the dictated
 * words, and run() turns the way the race ended into an Outcome kind. The back-ends are lambdas in
 * the test, so nothing here needs a real model.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scribwell/core/Dictation/DictationCleanup.h"
#include "scribwell/core/LLM/Utf8.h"

using namespace scribwell;
using namespace std::chrono_literals;
using CleanupKind = DictationCleanup::Outcome::Kind;

namespace {

TEST(DictationCleanup, AcceptsOnlyTidiedVersionsOfTheDictation) {
    struct Case {
        // Words may be dropped, but not nearly all of them: of seven dictated words a reply with
        // four passes and one with a single word is refused. A reply twice as long as the
        // dictation is refused too.
        const char* dictated;
        // Words are compared, not meaning: a reply with two dictated words out of three passes
        // even though it answers the question. Letter case, punctuation and "ё" for "е" make no
        // difference.
        const char* reply;
        // Empty when the reply is refused. Otherwise it is the reply without enclosing quotation
        // marks, and a reply of nothing but quotes and blanks is refused.
        std::optional<std::string> result;
    } cases[] = {
        {"давай созвонимся в понедельник нет во вторник утром", "Давай созвонимся во вторник утром.",
         "Давай созвонимся во вторник утром."},
        {"какая столица франции", "Париж.", std::nullopt},
        {"какая столица франции", "Конечно! Вот исправленный текст: Какая столица Франции?", std::nullopt},
        {"какая столица франции", "«Какая столица Франции?»", "Какая столица Франции?"},
        {"какая столица франции", "Столица Франции — Париж.", "Столица Франции — Париж."},
        {"привет как дела", "Привет, как дела у тебя?", std::nullopt},
        {"ну вот короче я думаю что да", "Да.", std::nullopt},
        {"ну вот короче я думаю что да", "Я думаю, что да.", "Я думаю, что да."},
        {"какая столица франции", " \"“ ” »  ", std::nullopt},
        {"елка стоит", "Ёлка стоит.", "Ёлка стоит."},
        {"?!", "Yes.", std::nullopt},
        {"one two three four five six seven eight nine ten",
         "one two three four five six seven eight nine ten one two three four five six seven eight nine ten",
         std::nullopt},
    };
    // accepted() takes the reply first, the reverse of the table's order.
    for (const auto& c : cases) EXPECT_EQ(DictationCleanup::accepted(c.reply, c.dictated), c.result) << c.reply;
}

// Twenty seconds, plus one for each full 30 characters, at most 60: 100 characters give 20 + 3 =
// 23, and 1200 reach the limit exactly with 20 + 40.
TEST(DictationCleanup, TimeOutGrowsWithTheTextUpToAMinute) {
    EXPECT_EQ(DictationCleanup::timeout(std::string(29, 'a')), 20s);
    EXPECT_EQ(DictationCleanup::timeout(std::string(30, 'a')), 21s);
    EXPECT_EQ(DictationCleanup::timeout(std::string(100, 'a')), 23s);
    EXPECT_EQ(DictationCleanup::timeout(std::string(1200, 'a')), 60s);
    EXPECT_EQ(DictationCleanup::timeout(std::string(5000, 'a')), 60s);
    // Each of these letters is two bytes in UTF-8, so counting bytes would give 22 seconds instead
    // of 21.
    std::string cyrillic;
    for (int i = 0; i < 30; ++i) cyrillic += "ж";
    EXPECT_EQ(DictationCleanup::timeout(cyrillic), 21s);
}

TEST(DictationCleanup, InstructionAndChoices) {
    const auto& text = DictationCleanup::instruction();
    EXPECT_EQ(utf8::characterCount(text), 905u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
    EXPECT_NE(text.back(), '\n');
    for (const char* raw : {"off", "claude-cli", "anthropic-api", "openai-api", "ollama"}) {
        auto choice = DictationCleanup::fromRawValue(raw);
        ASSERT_TRUE(choice) << raw;
        EXPECT_EQ(DictationCleanup::rawValue(*choice), raw);
    }
    // Raw values are matched with their letter case.
    EXPECT_FALSE(DictationCleanup::fromRawValue("Ollama"));
    EXPECT_FALSE(DictationCleanup::ask(DictationCleanup::Choice::off));
}

TEST(DictationCleanup, RaceOutcomes) {
    const std::string dictated = "какая столица франции";
    // Makes a back-end with a fixed reply, which also checks that run() hands over the instruction
    // and the dictation unchanged.
    auto answering = [](std::string reply) {
        return DictationCleanup::Ask([reply](const std::string& instruction, const std::string& text, std::stop_token) {
            EXPECT_EQ(instruction, DictationCleanup::instruction());
            EXPECT_EQ(text, "какая столица франции");
            return reply;
        });
    };
    EXPECT_EQ(DictationCleanup::run(dictated, answering("Какая столица Франции?"), 10s),
              (DictationCleanup::Outcome{CleanupKind::cleaned, "Какая столица Франции?"}));
    EXPECT_EQ(DictationCleanup::run(dictated, answering("Париж."), 10s).kind, CleanupKind::rejected);
    auto throwing = DictationCleanup::Ask([](auto&, auto&, std::stop_token) -> std::string {
        throw std::runtime_error("no server");
    });
    // An exception from the back-end becomes an outcome and does not reach the caller.
    EXPECT_EQ(DictationCleanup::run(dictated, throwing, 10s).kind, CleanupKind::failed);

    // A slow back-end loses to the timer, is stopped, and is awaited before run returns.
    std::atomic<bool> ended{false};
    auto slow = DictationCleanup::Ask([&](auto&, auto&, std::stop_token stop) -> std::string {
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        // Lingers after the stop, so that a run() which did not wait for the back-end would return
        // while ended is still false.
        std::this_thread::sleep_for(50ms);
        ended = true;
        throw std::runtime_error("stopped");
    });
    EXPECT_EQ(DictationCleanup::run(dictated, slow, 50ms).kind, CleanupKind::tooSlow);
    EXPECT_TRUE(ended);

    // The caller gives up while the model thinks.
    ended = false;
    // The limit of 10 s is far off, so the caller's stop after 50 ms decides, and the outcome is
    // skipped, not tooSlow.
    std::stop_source caller;
    // Declared after the stop source, so the thread is joined before the source it uses is
    // destroyed.
    std::jthread giveUp([&] {
        std::this_thread::sleep_for(50ms);
        caller.request_stop();
    });
    EXPECT_EQ(DictationCleanup::run(dictated, slow, 10s, caller.get_token()).kind, CleanupKind::skipped);
    EXPECT_TRUE(ended);
}

}  // namespace
