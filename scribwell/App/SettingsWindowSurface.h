#pragma once
// The settings window, built on first use.
#include <functional>

namespace scribwell {

class SettingsWindowSurface {
public:
    virtual ~SettingsWindowSurface() = default;
    std::function<bool()> isRecording;
    // The dictation pane's "history" link.
    std::function<void()> onShowHistory;
    // Reloads its setup page and brings it forward.
    virtual void show() = 0;
};

}  // namespace scribwell
