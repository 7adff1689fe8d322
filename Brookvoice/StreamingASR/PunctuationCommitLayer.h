#pragma once
// Splits a streaming recogniser's running text into committed text, which
// never changes again, and ghost text, the provisional tail. Text is
// committed up to the last punctuation mark, at an end of utterance, on
// request, or (optionally) once the ghost text has stayed unchanged for the
// quiet time. Every change is reported as an update, returned and handed to
// the optional callback.
//
// Operations hold the layer's lock; the quiet-time timer runs on its own
// thread, keeps only a weak hold on the layer and acts only when no newer
// operation has come in since it started. Callbacks run under the lock and
// must not call the layer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace brookvoice {

struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::manualCommit;
    // The mark that caused a punctuation commit (one character, UTF-8).
    std::string character;

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
    bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate& update)>;

    // `debounceTimeout` in seconds; a negative or not-a-number value counts as
    // 0 and an infinite one never fires. Marks are single characters (UTF-8).
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(UpdateCallback callback);

    std::string committedText() const;
    std::string ghostText() const;
    // Whether a quiet-time timer is waiting.
    bool hasPendingTimer() const;

    // committed + ghost, either alone when the other is empty.
    static std::string totalText(const std::string& committed, const std::string& ghost);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace brookvoice
