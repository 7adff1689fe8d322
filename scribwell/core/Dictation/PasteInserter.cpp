#include "scribwell/core/Dictation/PasteInserter.h"

#include "platform/text/PrintableText.h"

namespace scribwell {

struct PasteInserter::State {
    DictationClipboard& clipboard;
    Schedule schedule;
    std::function<bool()> canPost;
    std::function<bool()> postPaste;
    Timing timing;
    // Nothing saved, or a saved snapshot (itself absent when the clipboard was unreadable).
    std::optional<DictationClipboard::Snapshot> saved;
    // The restore task in force; a timer whose number has moved on does nothing.
    uint64_t restoreNumber = 0;
    bool restoring = false;
};

PasteInserter::PasteInserter(DictationClipboard& clipboard, Schedule schedule, std::function<bool()> canPost,
                             std::function<bool()> postPaste, Timing timing)
    : state_(std::make_shared<State>(
          State{clipboard, std::move(schedule), std::move(canPost), std::move(postPaste), timing, {}, 0, false})) {}

PasteInserter::PasteInserter(DictationClipboard& clipboard, Schedule schedule, std::function<bool()> canPost,
                             std::function<bool()> postPaste)
    : PasteInserter(clipboard, std::move(schedule), std::move(canPost), std::move(postPaste), Timing()) {}

PasteInserter::~PasteInserter() = default;

bool PasteInserter::restorePending() const { return state_->restoring; }

void PasteInserter::insert(const std::string& words, std::function<void(Outcome)> done) {
    const std::string text = platform::PrintableText::of(words);
    auto s = state_;
    ++s->restoreNumber;  // cancels a pending restore
    s->restoring = false;
    if (!s->canPost()) {
        s->saved.reset();
        s->clipboard.write(text);
        done(Outcome::copiedOnly);
        return;
    }
    if (!s->saved) s->saved = s->clipboard.snapshot();
    s->clipboard.write(text);
    const int64_t noted = s->clipboard.changeCount();
    std::weak_ptr<State> weak = s;
    s->schedule(s->timing.beforePaste, [weak, noted, done = std::move(done)] {
        auto s = weak.lock();
        if (!s) return;
        // Another program wrote meanwhile, or the paste key could not be sent:
        // nothing is pasted and the text stays for the user.
        if (s->clipboard.changeCount() != noted || !s->postPaste()) {
            s->saved.reset();
            done(Outcome::copiedOnly);
            return;
        }
        const uint64_t number = ++s->restoreNumber;
        s->restoring = true;
        s->schedule(s->timing.beforeRestore, [weak, noted, number] {
            auto s = weak.lock();
            if (!s || s->restoreNumber != number) return;  // cancelled: the snapshot stays for the next insert
            if (s->clipboard.changeCount() == noted && s->saved && *s->saved) s->clipboard.restore(**s->saved);
            s->saved.reset();
            s->restoring = false;
        });
        done(Outcome::pasted);
    });
}

PasteInserter::Outcome PasteInserter::copyOnly(const std::string& text) {
    ++state_->restoreNumber;
    state_->restoring = false;
    state_->saved.reset();
    state_->clipboard.write(platform::PrintableText::of(text));
    return Outcome::copiedOnly;
}

}  // namespace scribwell
