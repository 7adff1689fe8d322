#pragma once
// The settings window, built on first use.
#include <functional>

namespace scribwell {

class DictationService;

class SettingsWindowSurface {
public:
    virtual ~SettingsWindowSurface() = default;
    std::function<bool()> isRecording;
    // The dictation pane's "history" link.
    std::function<void()> onShowHistory;
    // Its dictation pane works on the application's one dictation service
    // (none when dictation is not part of the build), held without owning it.
    virtual void attachDictation(DictationService* dictation) = 0;
    // Reloads its setup page and brings it forward.
    virtual void show() = 0;
};

}  // namespace scribwell
