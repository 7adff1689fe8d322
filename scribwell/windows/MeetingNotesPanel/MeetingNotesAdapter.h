#pragma once
// The notes of the running recording as the application controller sees
// them: the notes panel, the mark key and the marks file behind the one
// service the controller declares. `Service` is that declaration (virtual
// addMark, toggle, finish, startHotkey, releaseHotkey, markKey, takeBackKept,
// beginQuit and keepForNextStart; the actions onMark, onHotkeyPress and
// onMarkKeyChange); the adapter only forwards, so the controller wires it
// with a single factory line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <QRect>

#include "scribwell/core/MarkHotkey/MarkHotkey.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/windows/MeetingNotesPanel/MeetingNotesPanel.h"

namespace scribwell {

template <class Service>
class MeetingNotesAdapter final : public Service {
public:
    // `layer`: the desktop layer of the mark key; by default the one this desktop offers.
    explicit MeetingNotesAdapter(std::optional<platform::InputLayer> layer = std::nullopt) : hotkey_(layer) {
        panel_.onMark = [this] {
            if (this->onMark) this->onMark();
        };
        hotkey_.onPress = [this] {
            if (this->onHotkeyPress) this->onHotkeyPress();
        };
        // The panel's line names the key only where it marks.
        hotkey_.onReachChange = [this] {
            panel_.setMarkKey(hotkey_.reach());
            if (this->onMarkKeyChange) this->onMarkKeyChange();
        };
        panel_.setMarkKey(hotkey_.reach());
    }

    void addMark(int64_t milliseconds, const std::filesystem::path& session) override {
        panel_.addMark(milliseconds, session);
    }
    void toggle(const std::filesystem::path& session, const std::optional<QRect>& beside,
                const std::optional<QRect>& screen) override {
        panel_.toggle(session, beside, screen);
    }
    void finish() override { panel_.finish(); }
    // Registered at the first recording that can have it, then kept for the
    // rest of the process: a press between recordings reaches the mark
    // action, which does nothing without a recording.
    bool startHotkey() override { return hotkey_.start(); }
    void releaseHotkey() override {}
    MarkKeyReach markKey() const override { return hotkey_.reach(); }
    void takeBackKept(std::function<void()> then) override { panel_.takeBackKept(std::move(then)); }
    void beginQuit() override { panel_.beginQuit(); }
    std::optional<std::string> keepForNextStart(std::chrono::milliseconds limit) override {
        return panel_.keepForNextStart(limit);
    }

    MeetingNotesPanel& panel() { return panel_; }
    MarkHotkey& hotkey() { return hotkey_; }

private:
    MeetingNotesPanel panel_;
    MarkHotkey hotkey_;
};

}  // namespace scribwell
