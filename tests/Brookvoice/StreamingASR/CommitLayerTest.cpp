// The punctuation commit layer as tables of partial texts, plus its
// end-of-utterance, manual and quiet-time commits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Brookvoice/StreamingASR/PunctuationCommitLayer.h"

namespace {

using brookvoice::CommitLayerUpdate;
using brookvoice::CommitReason;
using brookvoice::PunctuationCommitLayer;

// The marks are strings and not single chars, because the last one is the three UTF-8 bytes of the
// ideographic full stop U+3002.
const std::set<std::string> marks{".", "?", "!", "\xE3\x80\x82"};

TEST(PunctuationCommitLayerTest, PartialTextsCommitUpToTheLastMark) {
    struct Case {
        std::string text, committed, ghost;
        std::optional<std::string> mark;
        bool timer;
    };
    // The text up to the last mark is committed together with the whitespace after it, so "Wait!
    // \nnext" keeps both spaces and the newline. Where nothing follows the mark, as in "Done.", or
    // text follows directly, as in the multi-byte case, one space is added. Only the last mark is
    // named in the reason: "One. Two? three" reports "?". A text without a mark starts the timer,
    // even when it is empty.
    const std::vector<Case> cases{
        {"Hello there. how are", "Hello there. ", "how are", ".", false},
        {"Done.", "Done. ", "", ".", false},
        {"One. Two? three", "One. Two? ", "three", "?", false},
        {"Wait!  \nnext", "Wait!  \n", "next", "!", false},
        {"\xE5\xA5\xBD\xE3\x80\x82\xE5\x90\x97", "\xE5\xA5\xBD\xE3\x80\x82 ", "\xE5\x90\x97", "\xE3\x80\x82", false},
        {"no mark yet", "", "no mark yet", std::nullopt, true},
        {"", "", "", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Commits accumulate inside a layer, so each case needs its own. The quiet time of 60
        // keeps the timer from firing while the checks run.
        PunctuationCommitLayer layer(60, marks, true);
        const auto update = layer.processPartialText(c.text);
        EXPECT_EQ(update.committedText, c.committed) << c.text;
        EXPECT_EQ(update.ghostText, c.ghost) << c.text;
        EXPECT_EQ(update.totalText, c.committed + c.ghost) << c.text;
        if (c.mark)
            EXPECT_EQ(update.lastCommitReason, CommitReason::punctuation(*c.mark)) << c.text;
        else
            EXPECT_FALSE(update.lastCommitReason) << c.text;
        EXPECT_EQ(layer.hasPendingTimer(), c.timer) << c.text;
    }
}

// The layer does not compare a partial text with the one before it. Passing "A." twice commits it
// twice, so a caller that repeats text already committed gets it doubled.
TEST(PunctuationCommitLayerTest, EachCallAppendsWhatItCommits) {
    PunctuationCommitLayer layer(60, marks, true);
    layer.processPartialText("A.");
    EXPECT_EQ(layer.processPartialText("A.").committedText, "A. A. ");
}

TEST(PunctuationCommitLayerTest, EndOfUtteranceAndManualCommitJoinTheGhostText) {
    struct Case {
        std::string first, second, committed;
    };
    // The space is added only after a committed text that does not end in one.
    for (const Case& c : {Case{"Hi. there", "", "Hi. there"}, Case{"Hi.", "there", "Hi. there"},
                         Case{"plain", "", "plain"}}) {
        PunctuationCommitLayer layer(60, marks, true);
        std::vector<CommitLayerUpdate> seen;
        layer.setUpdateCallback([&](const CommitLayerUpdate& u) { seen.push_back(u); });
        layer.processPartialText(c.first);
        if (!c.second.empty()) layer.processPartialText(c.second);
        // For "Hi. there" the committed text is already "Hi. " and the ghost text "there", so
        // joining them needs no further space. "plain" has no committed text before it and gets no
        // leading space.
        const auto update = layer.processEOU();
        EXPECT_EQ(update.committedText, c.committed);
        EXPECT_EQ(update.ghostText, "");
        EXPECT_EQ(update.totalText, c.committed);
        EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
        // The result is handed to the callback as well as returned.
        EXPECT_EQ(seen.back().committedText, c.committed);
        // "there" and "plain" contain no mark and left a timer pending, which the end of utterance
        // has to cancel, or the same text could be committed again.
        EXPECT_FALSE(layer.hasPendingTimer());
    }
    PunctuationCommitLayer layer(60, marks, true);
    layer.processPartialText("x");
    layer.manualCommit();
    const auto update = layer.manualCommit();  // nothing left, still an update
    EXPECT_EQ(update.committedText, "x");
    EXPECT_EQ(update.lastCommitReason, CommitReason::manualCommit());
}

TEST(PunctuationCommitLayerTest, ResetClearsAndReportsOnce) {
    PunctuationCommitLayer layer(60, marks, true);
    layer.processPartialText("A. b");
    int calls = 0;
    // The callback is set after the partial text, so the counter sees only what reset() reports.
    layer.setUpdateCallback([&](const CommitLayerUpdate& u) {
        ++calls;
        EXPECT_EQ(u.totalText, "");
        EXPECT_FALSE(u.lastCommitReason);
    });
    layer.reset();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(layer.committedText(), "");
    EXPECT_FALSE(layer.hasPendingTimer());
}

// Waits (generously) for the layer's callback to deliver a quiet-time commit.
struct Waiter {
    // Guards updates. The quiet-time commit arrives while the test thread is blocked in
    // waitForReason, hence from another thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CommitLayerUpdate> updates;
    void attach(PunctuationCommitLayer& layer) {
        layer.setUpdateCallback([this](const CommitLayerUpdate& u) {
            std::lock_guard lock(mutex);
            updates.push_back(u);
            changed.notify_all();
        });
    }
    bool waitForReason(CommitReason reason, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first wait, so an update delivered earlier is not
        // missed. Only the newest update counts, and on timeout the result is false.
        return changed.wait_for(lock, limit, [&] {
            return !updates.empty() && updates.back().lastCommitReason == reason;
        });
    }
};

TEST(PunctuationCommitLayerTest, QuietTimeCommitsTheGhostTextOnlyWhenAllowed) {
    PunctuationCommitLayer layer(0.01, marks, true);
    Waiter waiter;
    waiter.attach(layer);
    layer.processPartialText("still talking");
    // processPartialText reports an update of its own without a reason, so the test waits for the
    // timeout reason and not for the first update.
    ASSERT_TRUE(waiter.waitForReason(CommitReason::debounceTimeout()));
    EXPECT_EQ(layer.committedText(), "still talking");
    EXPECT_EQ(layer.ghostText(), "");

    // An empty ghost text: the timer runs and commits nothing.
    PunctuationCommitLayer quiet(0.0, marks, true);
    int calls = 0;
    quiet.setUpdateCallback([&](const CommitLayerUpdate&) { ++calls; });
    quiet.processPartialText("");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    quiet.processEOU();  // serialises with a timer that might still act
    // The two calls are the partial text and the end of utterance. A commit by the timer would
    // have made a third.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(quiet.committedText(), "");

    // With the last argument false, the same zero quiet time leaves the text in the ghost part.
    PunctuationCommitLayer off(0.0, marks, false);
    off.processPartialText("kept");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(off.ghostText(), "kept");
    EXPECT_EQ(off.committedText(), "");
}

TEST(PunctuationCommitLayerTest, NewerTextCancelsThePendingTimer) {
    PunctuationCommitLayer layer(3600, marks, true);
    layer.processPartialText("first");
    layer.processPartialText("second. ");
    EXPECT_FALSE(layer.hasPendingTimer());
    // "first" was only ghost text and is replaced, not committed. The second text already ends in
    // a space, so none is added.
    EXPECT_EQ(layer.committedText(), "second. ");
    // Destroying the layer with a pending timer returns at once.
    auto pending = std::make_unique<PunctuationCommitLayer>(3600, marks, true);
    pending->processPartialText("left");
    pending.reset();
}

}  // namespace
