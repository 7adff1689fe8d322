#pragma once
// Live transcription while a meeting records, as the application controller
// uses it: begun with each recording, switched on or off while it runs, and
// finished before the recording is handed to transcription. The controller
// owns one; without live transcription in the build it owns the null one.
//
// `beginRecording` and `setEnabled` return at once and may be called from the
// main thread; `finishRecording` blocks until the live transcript has ended,
// so the controller calls it off the main thread. The `update` and `attach`
// handlers may be called from any thread: the controller hands their work
// to the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Capture/LiveAudioBufferRelay.h"

namespace scribwell {

struct LiveTranscriptSnapshot {
    enum class Status { error, idle, paused, loading, live, modelMissing, overloaded };

    // One line of the transcript: a speaker's block, or the marker where
    // live transcription was switched back on.
    struct Entry {
        bool resumed = false;
        std::string speaker;  // "you" (microphone) or "them" (system sound)
        std::string text;
        int64_t startMilliseconds = 0;
        bool isProvisional = false;
        bool operator==(const Entry&) const = default;
    };

    bool isRecording = false;
    bool isEnabled = false;
    std::vector<Entry> entries;
    Status status = Status::idle;
    std::string errorMessage;  // `error`
    bool operator==(const LiveTranscriptSnapshot&) const = default;
};

class LiveTranscriptionService {
public:
    using Update = std::function<void(const LiveTranscriptSnapshot&)>;
    struct SessionSinks {
        LiveAudioBufferRelay::Sink mic;
        LiveAudioBufferRelay::Sink system;
    };
    // Hands the sinks to install on the recording, or none to detach them.
    using Attach = std::function<void(std::optional<SessionSinks>)>;

    virtual ~LiveTranscriptionService() = default;

    // `language`: the configured "transcription.language" (none or blank:
    // automatic); the service turns it into its recogniser's prompt.
    virtual void beginRecording(bool enabled, const std::optional<std::string>& language, Update update,
                                Attach attach) = 0;
    virtual void setEnabled(bool enabled, const std::optional<std::string>& language) = 0;
    // Ends the live transcript, sends a last snapshot, forgets the handlers
    // and returns once the recognisers are done.
    virtual void finishRecording() = 0;
};

// No live transcription: a recording is reported as recording with the live
// transcript off, and its audio is never asked for.
class NullLiveTranscription final : public LiveTranscriptionService {
public:
    void beginRecording(bool enabled, const std::optional<std::string>& language, Update update,
                        Attach attach) override;
    void setEnabled(bool enabled, const std::optional<std::string>& language) override;
    void finishRecording() override;

private:
    std::mutex mutex_;
    Update update_;
};

}  // namespace scribwell
