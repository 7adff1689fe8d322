#pragma once
// Live transcription of a running recording: both tracks' captured buffers
// go through bounded queues to one streaming recogniser each (sharing one
// loaded model set); their running text becomes speaker blocks in a
// `LiveTranscriptState`, two seconds without new text close a block, and a
// machine that cannot keep up stops the pipeline rather than fall behind.
// Every change is reported as a `Snapshot` to the handler the application
// controller installs. Nothing is written to the session folder.
//
// Requests run in order on the coordinator's own queue; `beginRecording` and
// `setEnabled` return at once, `finishRecording` waits until the loading has
// ended and every recogniser is cleaned up. Handlers are called on that
// queue and must not block. Work started for an older epoch of the
// transcript (a late text, load or overload report) changes nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Capture/LiveAudioBufferRelay.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptionSnapshot.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionModelStore.h"

namespace brookvoice {
struct SharedNemotronMultilingualModels;
}

namespace scribwell {

class LiveTranscriptionCoordinator {
public:
    using Clock = std::chrono::steady_clock;

    using Status = LiveTranscriptionStatus;
    using Snapshot = LiveTranscriptionSnapshot;

    enum class Source { mic, system };

    struct SessionSinks {
        LiveAudioBufferRelay::Sink mic;
        LiveAudioBufferRelay::Sink system;
    };

    using UpdateHandler = std::function<void(const Snapshot&)>;
    // Installs the sinks on the running recording's relays, or removes them.
    using AttachHandler = std::function<void(std::optional<SessionSinks>)>;
    // Loads the shared model set of a variant folder (throws on failure).
    using Preload = std::function<std::shared_ptr<const brookvoice::SharedNemotronMultilingualModels>(
        const std::filesystem::path& folder)>;

    struct Options {
        // The recogniser's own preload with its default compute units when empty.
        Preload preload;
        // The clock for block start times and the overload window.
        std::function<Clock::time_point()> now;
    };

    static constexpr std::size_t queueCapacity = 48;
    // Audio without new text after which a speaker's block closes.
    static constexpr double silenceSeconds = 2.0;

    explicit LiveTranscriptionCoordinator(LiveTranscriptionModelStore modelStore);
    LiveTranscriptionCoordinator(LiveTranscriptionModelStore modelStore, Options options);
    // Stops everything and waits for it.
    ~LiveTranscriptionCoordinator();
    LiveTranscriptionCoordinator(const LiveTranscriptionCoordinator&) = delete;
    LiveTranscriptionCoordinator& operator=(const LiveTranscriptionCoordinator&) = delete;

    void beginRecording(bool enabled, const std::string& language, UpdateHandler update, AttachHandler attach);
    void setEnabled(bool enabled, const std::string& language);
    void finishRecording();
    // The current snapshot, once every request made before has run.
    Snapshot snapshot() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace scribwell
