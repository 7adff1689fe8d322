#pragma once
// How a recording session talks to its two track recorders. The defaults
// are the capture layer's microphone and system-audio recorders; tests pass
// their own.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scribwell/core/Capture/LiveAudioBufferRelay.h"
#include "scribwell/core/Capture/SystemAudioRecorder.h"

namespace scribwell {

using TrackScope = SystemAudioRecorder::Scope;

class MicTrackRecorder {
public:
    using Time = std::chrono::system_clock::time_point;
    using FailureHandler = std::function<void(std::exception_ptr)>;
    using IsoFormat = std::function<std::string(Time)>;
    virtual ~MicTrackRecorder() = default;

    // Returns at once; a capture that cannot come up at all calls
    // `onFailure` once, on the main thread.
    virtual void start(const std::filesystem::path& url, std::vector<std::string> callApps, FailureHandler onFailure) = 0;
    virtual void follow(std::vector<std::string> callApps) = 0;
    virtual void checkRoute() = 0;
    // Returns when the track is complete and closed.
    virtual void stop() = 0;
    // "mic_capture" and the entries of "mic_restarts".
    virtual nlohmann::json captureMeta() = 0;
    virtual std::vector<nlohmann::json> restartsMeta(const IsoFormat& iso) = 0;

    virtual std::optional<Time> firstBufferAt() = 0;
    virtual std::optional<Time> lastSoundAt() = 0;
    virtual bool levelMeasurable() = 0;
    virtual void setMuted(bool muted) = 0;
    virtual LiveAudioBufferRelay& liveAudio() = 0;
    // Seconds of audio the track could not keep (the disk was full); silence
    // took their place. Read after `stop`.
    virtual double unkeptSeconds() { return 0; }
    // Lends the captured audio to dictation (an empty sink takes it back);
    // with `excludeFromTrack` the track gets silence meanwhile.
    virtual void installDictationSink(LiveAudioBufferRelay::Sink sink, bool excludeFromTrack) {}
};

class SystemTrackRecorder {
public:
    using Time = std::chrono::system_clock::time_point;
    virtual ~SystemTrackRecorder() = default;

    // Throws when the tap, device or file cannot be set up.
    virtual void start(const std::filesystem::path& url, const TrackScope& scope) = 0;
    virtual void refresh(const TrackScope& scope) = 0;
    virtual void stop() = 0;
    virtual TrackScope scope() = 0;

    virtual std::optional<Time> firstBufferAt() = 0;
    virtual std::optional<Time> lastSoundAt() = 0;
    virtual bool levelMeasurable() = 0;
    virtual void setMuted(bool muted) = 0;
    virtual LiveAudioBufferRelay& liveAudio() = 0;
    // As the microphone's.
    virtual double unkeptSeconds() { return 0; }
};

// The capture layer's recorders in their default construction.
std::unique_ptr<MicTrackRecorder> makeDefaultMicRecorder();
std::unique_ptr<SystemTrackRecorder> makeDefaultSystemRecorder();

}  // namespace scribwell
