#pragma once
// The recordings window (the library of meetings), built on first use.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/windows/Surfaces/ImportStatusView.h"

namespace scribwell {

class DictationService;

class RecordingsWindowSurface {
public:
    enum class Section { home, library, dictation, ask };
    virtual ~RecordingsWindowSurface() = default;

    std::function<void(const std::vector<std::filesystem::path>&)> onImportFiles;
    std::function<void()> onCancelImport, onChooseImport, onToggleRecording, onUpdate, onFeedback;
    // The window's own menu: Settings…, About and Quit, for a desktop
    // without a tray.
    std::function<void()> onShowSettings, onShowAbout, onQuit;
    // Whether a recording runs (the window and its player bar ask).
    std::function<bool()> isRecording;
    std::function<void(const std::filesystem::path& session)> onRetranscribe;

    // Its dictation page retries history entries through the application's
    // one dictation service (none when dictation is not part of the build).
    virtual void attachDictation(DictationService* dictation) = 0;
    virtual void reload() = 0;
    virtual void setRoot(const std::filesystem::path& root) = 0;
    // Shows `section` with no single meeting open.
    virtual void showSection(Section section) = 0;
    // Opens that meeting at the next reload.
    virtual void setWanted(const std::filesystem::path& session) = 0;
    virtual bool isVisible() const = 0;
    // Makes the window key and brings it forward.
    virtual void bringFront() = 0;
    // A recording started or ended: the record button follows, playback stops
    // while recording, the player's controls are refreshed.
    virtual void recordingStateChanged() = 0;
    virtual void setUpdateReady(const std::optional<std::string>& version) = 0;
    // The name of the session being transcribed, or none.
    virtual void setTranscribing(const std::optional<std::string>& session) = 0;
    // Whether a recording waits for room on the disk, its audio in memory.
    virtual void setWaitingForRoom(bool /*waits*/) {}
    virtual ImportStatusView& importStatus() = 0;
};

}  // namespace scribwell
