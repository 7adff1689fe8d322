#include <gtest/gtest.h>

#include <map>

#include "scribwell/core/Dictation/PasteInserter.h"
#include "tests/support/MemoryClipboard.h"

using namespace scribwell;
using namespace std::chrono_literals;
using Outcome = PasteInserter::Outcome;

namespace {

using testsupport::MemoryClipboard;

// A clock the test moves by hand.
struct Timers {
    std::chrono::milliseconds now{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> due;
    PasteInserter::Schedule schedule() {
        return [this](std::chrono::milliseconds delay, std::function<void()> job) { due.emplace(now + delay, std::move(job)); };
    }
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        while (!due.empty() && due.begin()->first <= until) {
            auto [at, job] = *due.begin();
            due.erase(due.begin());
            now = at;
            job();
        }
        now = until;
    }
};

struct PasteFixture : ::testing::Test {
    MemoryClipboard clipboard;
    Timers timers;
    bool trusted = true;
    bool sent = true;  // the paste key goes out
    int pastes = 0;
    std::vector<Outcome> outcomes;
    PasteInserter inserter{clipboard, timers.schedule(), [this] { return trusted; },
                           [this] {
                               ++pastes;
                               return sent;
                           }};
    std::function<void(Outcome)> record() {
        return [this](Outcome o) { outcomes.push_back(o); };
    }
};

TEST_F(PasteFixture, PastesAndRestoresTheEarlierContents) {
    clipboard.items = {{{"text/plain;charset=utf-8", "mine"}, {"text/html", "<b>mine</b>"}}, {{"image/png", "PNG"}}};
    const auto before = clipboard.items;
    inserter.insert("dictated", record());
    EXPECT_EQ(clipboard.text(), "dictated");
    timers.advance(99ms);
    EXPECT_EQ(pastes, 0);
    timers.advance(1ms);
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(outcomes, std::vector{Outcome::pasted});
    EXPECT_TRUE(inserter.restorePending());
    timers.advance(500ms);
    ASSERT_EQ(clipboard.items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto expected = before[i];
        expected["org.nspasteboard.TransientType"] = "";
        EXPECT_EQ(clipboard.items[i], expected);
    }
    EXPECT_FALSE(inserter.restorePending());
}

TEST_F(PasteFixture, QuickSecondDictationBringsBackTheFirstSnapshot) {
    clipboard.userCopies("original");
    inserter.insert("one", record());
    timers.advance(200ms);
    inserter.insert("two", record());
    timers.advance(100ms);
    EXPECT_EQ(pastes, 2);
    timers.advance(499ms);
    EXPECT_EQ(clipboard.text(), "two");
    timers.advance(1ms);
    EXPECT_EQ(clipboard.text(), "original");
}

TEST_F(PasteFixture, LeavesNewerContentsAlone) {
    // The user copies during the wait before the restore: the copy stays.
    clipboard.userCopies("original");
    inserter.insert("one", record());
    timers.advance(400ms);
    clipboard.userCopies("newer");
    timers.advance(1s);
    EXPECT_EQ(clipboard.text(), "newer");

    // Another program writes before the paste key: nothing is posted, nothing restored.
    outcomes.clear();
    inserter.insert("two", record());
    timers.advance(50ms);
    clipboard.userCopies("other");
    timers.advance(1s);
    EXPECT_EQ(outcomes, std::vector{Outcome::copiedOnly});
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(clipboard.text(), "other");
}

TEST_F(PasteFixture, APasteKeyThatCouldNotBeSentLeavesTheTextToPaste) {
    clipboard.userCopies("original");
    sent = false;
    inserter.insert("one", record());
    timers.advance(1s);
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(outcomes, std::vector{Outcome::copiedOnly});
    EXPECT_FALSE(inserter.restorePending());
    EXPECT_EQ(clipboard.text(), "one");
    // Nothing older is held for a later restore: the next paste brings back "one".
    sent = true;
    inserter.insert("two", record());
    timers.advance(1s);
    EXPECT_EQ(clipboard.text(), "one");
}

// Only printable text, tabs and line feeds reach the clipboard and so the
// paste: an escape sequence would end a terminal's bracketed paste, and a
// control key run the line.
TEST_F(PasteFixture, NoControlCharacterIsPasted) {
    sent = false;
    inserter.insert("one\x1B[201~\x0F\tcol\nline\r\xC2\x9B" "2J", record());
    timers.advance(1s);
    EXPECT_EQ(clipboard.text(), "one\tcol\nline");
    EXPECT_EQ(inserter.copyOnly("two\x1B]0;title\x07\x03"), Outcome::copiedOnly);
    EXPECT_EQ(clipboard.text(), "two");
}

// The letters a language needs are pasted as they were heard: a Persian
// non-joiner, an emoji family's joiners, Hebrew direction marks.
TEST_F(PasteFixture, APasteKeepsJoinersAndDirectionMarks) {
    const std::string words = "\u0628\u0647\u200C\u0631\u0648\u0632 \U0001F468\u200D\U0001F469\u200D\U0001F467 \u05E9\u05DC\u05D5\u05DD\u200F.";
    sent = false;
    inserter.insert(words + "\u202E", record());
    timers.advance(1s);
    EXPECT_EQ(clipboard.text(), words);
    EXPECT_EQ(inserter.copyOnly(words), Outcome::copiedOnly);
    EXPECT_EQ(clipboard.text(), words);
}

TEST_F(PasteFixture, EmptyUnreadableAndUntrustedClipboards) {
    inserter.insert("one", record());
    timers.advance(1s);
    EXPECT_TRUE(clipboard.items.empty());

    clipboard.readable = false;
    clipboard.userCopies("secret");
    inserter.insert("two", record());
    timers.advance(1s);
    EXPECT_EQ(pastes, 2);
    EXPECT_EQ(clipboard.text(), "two");

    trusted = false;
    outcomes.clear();
    inserter.insert("three", record());
    EXPECT_EQ(outcomes, std::vector{Outcome::copiedOnly});
    timers.advance(1s);
    EXPECT_EQ(pastes, 2);
    EXPECT_EQ(clipboard.text(), "three");

    // Copy only drops a pending restore.
    trusted = true;
    clipboard.userCopies("original");
    inserter.insert("four", record());
    timers.advance(150ms);
    EXPECT_EQ(inserter.copyOnly("five"), Outcome::copiedOnly);
    timers.advance(1s);
    EXPECT_EQ(clipboard.text(), "five");
}

}  // namespace
