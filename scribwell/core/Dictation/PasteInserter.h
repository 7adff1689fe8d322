#pragma once
// Puts a dictated text into the front application by way of the clipboard:
// the clipboard's contents are saved, the text written, a synthetic paste key
// sent, and half a second later the saved contents put back, unless
// something else has touched the clipboard meanwhile. Without the right to
// send keys the text is only left on the clipboard. Only the text's
// printable characters, tabs and line feeds are written: no control
// character of a model's answer reaches another program's input.
//
// Everything runs on the main thread; the waits are timers of the injected
// scheduler, so the main thread never blocks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

// Access to the system clipboard.
class DictationClipboard {
public:
    // One item: its data by type name.
    using Item = std::map<std::string, std::string>;
    // Absent when the clipboard may not be read.
    using Snapshot = std::optional<std::vector<Item>>;

    virtual ~DictationClipboard() = default;
    // Changes with every change of the clipboard's contents.
    virtual int64_t changeCount() const = 0;
    virtual Snapshot snapshot() const = 0;
    virtual void restore(const std::vector<Item>& items) = 0;
    // Replaces the contents with the text, marked as no copy of the user's own.
    virtual void write(const std::string& text) = 0;
};

class PasteInserter {
public:
    enum class Outcome { pasted, copiedOnly };
    struct Timing {
        std::chrono::milliseconds beforePaste{100};
        std::chrono::milliseconds beforeRestore{500};
    };
    // Runs `job` on the main thread after `delay`.
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

    // `postPaste` sends the paste key and answers whether it was sent.
    PasteInserter(DictationClipboard& clipboard, Schedule schedule, std::function<bool()> canPost,
                  std::function<bool()> postPaste, Timing timing);
    // With the usual timing.
    PasteInserter(DictationClipboard& clipboard, Schedule schedule, std::function<bool()> canPost,
                  std::function<bool()> postPaste);
    ~PasteInserter();

    // Saves the clipboard (unless a restore of an earlier paste is still
    // pending: then the older contents stay saved), writes the text, waits,
    // sends the paste key and schedules the restore. `done` gets the outcome:
    // pasted only when the paste key was sent; otherwise the text stays on
    // the clipboard for the user to paste.
    void insert(const std::string& text, std::function<void(Outcome)> done);
    // Leaves the text on the clipboard; a pending restore is dropped.
    Outcome copyOnly(const std::string& text);

    // Whether a restore is waiting.
    bool restorePending() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace scribwell
