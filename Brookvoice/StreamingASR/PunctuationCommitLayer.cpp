/*
 * Keeps the committed and ghost text in a shared State guarded by its mutex. Operations that
 * change the text first cancel any timer, then edit the two strings, and finally publish an
 * update. Partial text without a mark becomes the ghost text and starts a new timer, whose
 * detached thread later takes the same mutex and commits through commitGhostText. Cancelling wakes
 * the thread and also moves the generation on, so a timer that has already stopped waiting still
 * finds itself out of date.
 */
#include "Brookvoice/StreamingASR/PunctuationCommitLayer.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dispatch/DetachedWork.h"

namespace brookvoice {

namespace {

// Splits UTF-8 text into characters (code point sequences).
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xE2 shifted right by four is 0xE, hence three bytes. A
        // stray continuation byte counts as one character, and the clamp below keeps a cut-off
        // sequence within the text, so each pass advances and no byte is lost.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        length = std::min(length, text.size() - i);
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

// Expects a whole character, not a byte, so that multi-byte spaces such as U+00A0 and U+3000 are
// recognised.
bool isWhitespace(const std::string& c) {
    static const std::set<std::string> spaces{" ", "\t", "\n", "\r", "\v", "\f", "\xC2\x85", "\xC2\xA0",
                                              "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                              "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                                              "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
                                              "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                              "\xE3\x80\x80"};
    return spaces.count(c) > 0;
}

}  // namespace

// Held by shared_ptr so that a timer thread can keep a weak reference and outlast the layer. The
// helpers below don't lock the mutex themselves; their callers must already hold it.
struct PunctuationCommitLayer::State : std::enable_shared_from_this<State> {
    double debounceTimeout;
    std::set<std::string> punctuationMarks;
    bool commitOnTimeout;
    mutable std::mutex mutex;
    // One timer's cancellation flag, shared with its thread.
    struct TimerToken {
        std::mutex mutex;
        std::condition_variable wake;
        bool cancelled = false;
        bool finished = false;
        void cancel() {
            // Setting the flag under the mutex keeps the wake-up from being lost between the
            // waiter's check and its sleep.
            std::lock_guard lock(mutex);
            cancelled = true;
            wake.notify_all();
        }
    };
    std::string committedText, ghostText;
    std::shared_ptr<TimerToken> debounceTask;
    std::uint64_t debounceGeneration = 0;
    UpdateCallback updateCallback;

    CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const {
        return {committedText, ghostText, totalText(committedText, ghostText), std::move(reason),
                std::chrono::system_clock::now()};
    }
    void publish(const CommitLayerUpdate& update) const {
        // The mutex isn't recursive, so a callback that called even a getter would block on it.
        if (updateCallback) updateCallback(update);
    }

    void invalidateDebounce() {
        if (debounceTask) debounceTask->cancel();
        debounceTask.reset();
        // The flag alone isn't enough: a thread whose wait has just run out no longer looks at it,
        // and the changed generation is what stops that thread.
        ++debounceGeneration;
    }

    void startDebounceTimer() {
        invalidateDebounce();
        if (std::isinf(debounceTimeout)) return;  // never fires
        // Read after invalidateDebounce has raised it, so the number belongs to this timer.
        const std::uint64_t generation = debounceGeneration;
        auto token = std::make_shared<TimerToken>();
        debounceTask = token;
        std::weak_ptr<State> weak = weak_from_this();
        const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(debounceTimeout * 1e9));
        const bool commit = commitOnTimeout;
        platform::DetachedWork::start([weak, token, delay, commit, generation](std::stop_token ending) {
            // The end of the process ends the wait as a cancellation would.
            std::stop_callback onEnd(ending, [&token] { token->cancel(); });
            {
                std::unique_lock lock(token->mutex);
                // The predicate covers spurious wake-ups and a cancel that came before the wait
                // began.
                token->wake.wait_for(lock, delay, [&] { return token->cancelled; });
                if (token->cancelled) return;
            }
            if (!commit) return;
            auto self = weak.lock();
            if (!self) return;
            // The token's lock is already released. invalidateDebounce takes this mutex first and
            // the token's second, so holding both here in the opposite order could deadlock. As
            // self is declared before the lock, the mutex is released before State can be
            // destroyed.
            std::lock_guard lock(self->mutex);
            if (self->debounceGeneration != generation) return;
            self->debounceTask.reset();
            self->commitGhostText(CommitReason::debounceTimeout());
        });
    }

    void joinGhost() {
        if (ghostText.empty()) return;
        if (!committedText.empty()) {
            const auto chars = characters(committedText);
            // Looks at the last whole character, so one space is added only where none is present:
            // "Hi." and "there" give "Hi. there", as do "Hi. " and "there".
            if (!isWhitespace(chars.back())) committedText += ' ';
        }
        committedText += ghostText;
        ghostText.clear();
    }

    void commitGhostText(const CommitReason& reason) {
        // A timer with nothing to commit publishes nothing, unlike processEOU and manualCommit,
        // which report even when the ghost text is empty.
        if (ghostText.empty()) return;
        joinGhost();
        publish(makeUpdate(reason));
    }
};

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : state_(std::make_shared<State>()) {
    // Infinity passes through unchanged; startDebounceTimer tests for it before converting to
    // whole nanoseconds, which neither infinity nor a not-a-number value would survive.
    state_->debounceTimeout = (std::isnan(debounceTimeout) || debounceTimeout < 0) ? 0.0 : debounceTimeout;
    state_->punctuationMarks = std::move(punctuationMarks);
    state_->commitOnTimeout = commitOnTimeout;
}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    // Taking the lock waits for a commit in progress, and the new generation stops a later one, so
    // no timer callback runs once the destructor has returned. The thread itself isn't joined.
    std::lock_guard lock(state_->mutex);
    state_->invalidateDebounce();
}

std::string PunctuationCommitLayer::totalText(const std::string& committed, const std::string& ghost) {
    if (committed.empty()) return ghost;
    if (ghost.empty()) return committed;
    return committed + ghost;
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    s.invalidateDebounce();
    const auto chars = characters(text);
    std::optional<std::size_t> mark;
    // Searching from the end commits earlier marks along with the last: with . and ? as marks,
    // "Yes. Who? Me" commits "Yes. Who? " and leaves "Me" as ghost text.
    for (std::size_t i = chars.size(); i-- > 0;)
        if (s.punctuationMarks.count(chars[i])) {
            mark = i;
            break;
        }
    std::optional<CommitReason> reason;
    if (mark) {
        std::string head, separator, tail;
        for (std::size_t i = 0; i <= *mark; ++i) head += chars[i];
        std::size_t q = *mark + 1;
        while (q < chars.size() && isWhitespace(chars[q])) separator += chars[q++];
        for (std::size_t i = q; i < chars.size(); ++i) tail += chars[i];
        // Text that ends at the mark still gets a space, so "Done." is committed as "Done. " and
        // the next text doesn't run into it.
        if (separator.empty()) separator = " ";
        s.committedText += head + separator;
        s.ghostText = tail;
        reason = CommitReason::punctuation(chars[*mark]);
    } else {
        s.ghostText = text;
        // The timer thread needs the mutex held here, so even with a timeout of 0 its commit comes
        // after this update is published.
        s.startDebounceTimer();
    }
    auto update = s.makeUpdate(reason);
    s.publish(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    s.invalidateDebounce();
    s.joinGhost();
    auto update = s.makeUpdate(CommitReason::endOfUtterance());
    s.publish(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    s.invalidateDebounce();
    s.joinGhost();
    auto update = s.makeUpdate(CommitReason::manualCommit());
    s.publish(update);
    return update;
}

void PunctuationCommitLayer::reset() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    s.invalidateDebounce();
    s.committedText.clear();
    s.ghostText.clear();
    // Listeners get an empty update with no reason; the callback and the settings stay in place.
    s.publish(s.makeUpdate(std::nullopt));
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->updateCallback = std::move(callback);
}

std::string PunctuationCommitLayer::committedText() const {
    std::lock_guard lock(state_->mutex);
    // The copy is made under the lock, so the caller's string is unaffected by later commits.
    return state_->committedText;
}

std::string PunctuationCommitLayer::ghostText() const {
    std::lock_guard lock(state_->mutex);
    return state_->ghostText;
}

bool PunctuationCommitLayer::hasPendingTimer() const {
    std::lock_guard lock(state_->mutex);
    return state_->debounceTask != nullptr;
}

}  // namespace brookvoice
