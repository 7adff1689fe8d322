#pragma once
// How a recording session talks to its two track recorders. The defaults
// are the capture layer's microphone and system-audio recorders; tests pass
// their own.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scribwell/core/Capture/LiveAudioBufferRelay.h"
#include "scribwell/core/Capture/SystemAudioRecorder.h"

namespace scribwell {

using TrackScope = SystemAudioRecorder::Scope;
// What the writing of a track came to once it is closed (the frames and
// seconds it could not keep), as the capture layer's writer says.
using TrackOutcome = TrackWriter::Outcome;
using TrackClosed = std::shared_future<TrackOutcome>;

class MicTrackRecorder {
public:
    using Time = std::chrono::system_clock::time_point;
    using FailureHandler = std::function<void(std::exception_ptr)>;
    using IsoFormat = std::function<std::string(Time)>;
    virtual ~MicTrackRecorder() = default;

    // Returns at once; a capture that cannot come up at all, or a track
    // that can't be made, calls `onFailure` once, on the main thread. The
    // capture does not wait for the track: it is made after `folderReady`,
    // and the audio waits for it. `url` is the track's file; where
    // `folderReady` waits for the folder, the file of its name in the
    // folder that names.
    virtual void start(const std::filesystem::path& url, std::vector<std::string> callApps, FailureHandler onFailure,
                       FolderReady folderReady) = 0;
    virtual void follow(std::vector<std::string> callApps) = 0;
    virtual void checkRoute() = 0;
    // Stops the capture and returns once it has stopped; never waits for
    // the disk. The track ends at `end`, the stop's moment: audio heard
    // after it is left out, time up to it that no audio reached is silence.
    // What the recorder still holds goes into the track after it, and the
    // future is ready once the track is closed.
    virtual TrackClosed stop(Time end) = 0;
    // Tells the track the stop's moment ahead of the stop: from now on it
    // leaves out audio heard after it. The session tells both tracks before
    // it stops either, so however long stopping one takes, the other does
    // not run on meanwhile.
    virtual void endAt(Time end) = 0;
    // "mic_capture" and the entries of "mic_restarts".
    virtual nlohmann::json captureMeta() = 0;
    virtual std::vector<nlohmann::json> restartsMeta(const IsoFormat& iso) = 0;

    // When the track's first frame was captured.
    virtual std::optional<Time> firstBufferAt() = 0;
    // `moved` is told, on any thread, each time `firstBufferAt` is set or
    // moves (the sound server's timing of the first frame settles over the
    // track's first seconds). Given before `start`.
    virtual void watchStart(std::function<void()> moved) {}
    // `capturing` is told once a start, on any thread, when the recorder
    // first hands audio on for its track: the capture has begun, though
    // where the track begins may not be known yet (a microphone's first
    // audio can be held a moment, for its bridge or while a new stream
    // settles). Given before `start`.
    virtual void watchCapture(std::function<void()> capturing) {}
    virtual std::optional<Time> lastSoundAt() = 0;
    virtual bool levelMeasurable() = 0;
    // The frames the track holds on the disk, as its writer reports them
    // (the recorder looks at no file); nothing while there is no track
    // (not made yet, or it could not be).
    virtual std::optional<int64_t> trackFrames() = 0;
    // The frames of the track kept so far: in it, or held for it while the
    // disk is slow, frozen or full (a track that does not grow then has
    // lost nothing); nothing while there is no track and none can be made.
    virtual std::optional<int64_t> keptFrames() { return trackFrames(); }
    virtual void setMuted(bool muted) = 0;
    virtual LiveAudioBufferRelay& liveAudio() = 0;
    // Lends the captured audio to dictation (an empty sink takes it back);
    // with `excludeFromTrack` the track gets silence meanwhile.
    virtual void installDictationSink(LiveAudioBufferRelay::Sink sink, bool excludeFromTrack) {}
};

class SystemTrackRecorder {
public:
    using Time = std::chrono::system_clock::time_point;
    using FailureHandler = std::function<void(std::exception_ptr)>;
    virtual ~SystemTrackRecorder() = default;

    // Throws when the tap or device cannot be set up. The track is made
    // after `folderReady`, and placed, as the microphone's is; one that
    // can't be made calls `onFailure` once, on the main thread.
    virtual void start(const std::filesystem::path& url, const TrackScope& scope, FolderReady folderReady, FailureHandler onFailure) = 0;
    virtual void refresh(const TrackScope& scope) = 0;
    // As the microphone's.
    virtual TrackClosed stop(Time end) = 0;
    virtual void endAt(Time end) = 0;
    virtual TrackScope scope() = 0;

    // As the microphone's.
    virtual std::optional<Time> firstBufferAt() = 0;
    virtual void watchStart(std::function<void()> moved) {}
    virtual std::optional<Time> lastSoundAt() = 0;
    virtual bool levelMeasurable() = 0;
    virtual std::optional<int64_t> trackFrames() = 0;
    virtual std::optional<int64_t> keptFrames() { return trackFrames(); }
    virtual void setMuted(bool muted) = 0;
    virtual LiveAudioBufferRelay& liveAudio() = 0;
};

// The capture layer's recorders in their default construction.
std::unique_ptr<MicTrackRecorder> makeDefaultMicRecorder();
std::unique_ptr<SystemTrackRecorder> makeDefaultSystemRecorder();

}  // namespace scribwell
