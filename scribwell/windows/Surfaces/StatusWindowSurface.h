#pragma once
// The drop-down status window under the tray item.
#include <QRect>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/windows/Surfaces/ImportStatusView.h"
#include "scribwell/windows/Surfaces/LiveTranscriptionService.h"
#include "scribwell/windows/Surfaces/MenuBarSurface.h"

namespace scribwell {

class StatusWindowSurface {
public:
    virtual ~StatusWindowSurface() = default;

    std::function<void()> onToggle, onTogglePause, onToggleAutoRecord, onOpenFolder, onShowRecordings, onChooseImport,
        onCancelImport;
    // The window's own menu: Settings…, About and Quit, for a desktop
    // without a tray.
    std::function<void()> onShowSettings, onShowAbout, onQuit;
    std::function<void(bool on)> onToggleLive;
    std::function<void(const std::vector<std::filesystem::path>&)> onImportFiles;

    // Opens the window below `below`, or closes it when it is open.
    virtual void toggle(const std::optional<QRect>& below) = 0;
    virtual void update(SurfaceState state, const std::optional<std::string>& elapsed) = 0;
    virtual void updateLive(const LiveTranscriptSnapshot& snapshot) = 0;
    virtual void updateAutoRecord(bool enabled, const std::optional<std::string>& decision) = 0;
    virtual void updateHint() = 0;
    virtual void growToFitContent() = 0;
    virtual void updateSources(bool mic, bool system) = 0;
    virtual void updateConfigProblem(const std::optional<std::string>& headline) = 0;
    virtual void updateTranscription(const std::optional<std::string>& line) = 0;
    virtual void updateTranscriptionTrouble(const std::optional<std::string>& sentence) = 0;
    // Whether a stopped recording waits for room on the disk, its audio
    // held in memory: the idle window says so in place of "ready".
    virtual void updateRoomWait(bool waits) = 0;
    virtual void setAutoRecordChecked(bool on) = 0;
    virtual void setLiveChecked(bool on) = 0;

    // The window keeps an entry in the taskbar for the whole run: put away,
    // it is minimised there instead of hidden. Switched on while hidden, it
    // goes into the taskbar at once; off, a minimised window leaves it.
    virtual void setInTaskbar(bool on) = 0;
    // On screen (shown and not minimised).
    virtual bool isVisible() const = 0;
    virtual std::optional<QRect> frame() const = 0;
    // Brings the panel forward; `makeKey` also gives it the keyboard focus.
    virtual void orderFront(bool makeKey) = 0;
    virtual void orderOut() = 0;
    virtual ImportStatusView& importStatus() = 0;
};

}  // namespace scribwell
