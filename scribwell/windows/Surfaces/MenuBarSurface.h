#pragma once
// The tray item and its menu as the application controller drives it: it
// pushes the recording state, the automatic-recording decision, problems and
// counts into it, and gets the user's commands back through the callbacks.
// A callback left unset makes its item do nothing (the tray hides it).
#include <QRect>
#include <functional>
#include <optional>
#include <string>

namespace scribwell {

// The state shown by the tray, the status window and the pill.
enum class SurfaceState { idle, recording, paused };

class MenuBarSurface {
public:
    virtual ~MenuBarSurface() = default;

    std::function<void()> onToggle, onTogglePause, onToggleAutoRecord, onOpenFolder, onShowRecordings, onImport,
        onShowDictationHistory, onCopyLastDictation, onShowWindow, onShowSettings, onShowSetup, onCheckForUpdates,
        onShowAbout, onShowFeedback, onQuit;
    // A primary click on the tray item, with the item's frame when known.
    std::function<void(std::optional<QRect>)> onClick;

    // `elapsed` as the controller formats it; none shows "0:00".
    virtual void update(SurfaceState state, const std::optional<std::string>& elapsed) = 0;
    virtual void updateAutoRecord(bool enabled, const std::optional<std::string>& decision) = 0;
    virtual void updateConfigProblem(const std::optional<std::string>& headline) = 0;
    virtual void feedbackWaiting(int count) = 0;
    virtual void updateReady(const std::string& version) = 0;
    virtual void setVisible(bool visible) = 0;
    // The transcription line; none hides it.
    virtual void showTranscription(const std::optional<std::string>& line) = 0;
    virtual void setSetupItemVisible(bool visible) = 0;
    virtual void setUpdatesItemVisible(bool visible) = 0;
    virtual void setDictationItemsVisible(bool visible) = 0;
    // Whether the desktop shows tray items at all; without, the controller
    // says so at start and keeps its status window on screen.
    virtual bool trayAvailable() const { return true; }
};

}  // namespace scribwell
