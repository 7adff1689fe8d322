#pragma once
// Push-to-talk dictation, as the application controller owns it.
#include <functional>
#include <optional>
#include <string>

#include "scribwell/core/Config/Config.h"

namespace scribwell {

class RecordingSession;

class DictationService {
public:
    struct Settings {
        bool enabled = false;
        std::string key;  // the configured key text
        Config::DictationEngine engine = Config::DictationEngine::parakeet;
        Config::DictationMeetingMic meetingMic = Config::DictationMeetingMic::exclude;
        bool history = true;
        bool bar = false;
        Config::DictationCleanup cleanup = Config::DictationCleanup::off;
    };
    virtual ~DictationService() = default;

    std::function<void()> onShowHistory, onToggleMeeting, onHistoryChanged;
    // The recording in progress, whose microphone a dictation borrows; none when idle.
    std::function<RecordingSession*()> meetingSession;

    virtual void reloadSettings(const Settings& settings) = 0;
    virtual std::optional<std::string> lastPhrase() const = 0;
    // The dictation bar knows whether a meeting records.
    virtual void setMeetingRecording(bool recording) = 0;
    // Releases the key, cancels a model preparation, frees the recogniser
    // (waiting at most 2 seconds).
    virtual void finishForTermination() = 0;
};

}  // namespace scribwell
