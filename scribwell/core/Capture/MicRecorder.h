#pragma once
// Records the user's microphone into the recording's microphone track
// ("mic.caf"): a recording stream from the chosen source (an echo-cancelling
// source when voice processing is asked for and one exists), delivered as
// mono float at the track's rate and handed to the track writer, and copies
// to the live-transcription and dictation relays.
//
// The track stays continuous: when the device goes away, changes or stalls,
// the capture stream is rebuilt on the same file, and the hole is filled
// with audio the microphone bridge recorded meanwhile, or with silence, so
// the track stays aligned with wall-clock time (and with the system track).
//
// The track never records an output's monitor, which the sound server falls
// back to when the last microphone goes: it follows the next microphone, or
// holds silence while there is none (a recording may start that way) and
// takes the first one that appears. The user is told once per loss.
//
// Capture never raises on its audio threads: a failure is a line on standard
// error and the audio is dropped or replaced by silence. Only a failure to
// start reaches the caller.
#include "scribwell/core/Capture/FolderReady.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scribwell/core/Capture/AudioDevices.h"
#include "scribwell/core/Capture/CaptureTimeline.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Capture/CaptureQueue.h"
#include "scribwell/core/Capture/LiveAudioBufferRelay.h"
#include "scribwell/core/Capture/MicBridge.h"
#include "scribwell/core/Capture/MicRestartLog.h"
#include "scribwell/core/Capture/TrackWriter.h"

namespace platform {
class PulseConnection;
class PulseRecordStream;
}  // namespace platform

namespace scribwell {

class EchoCancelModule;

class MicRecorder {
public:
    using Clock = std::chrono::system_clock;
    using Restart = MicRestart;
    using RestartLog = MicRestartLog;

    class RecorderError : public std::runtime_error {
    public:
        enum class Kind { engineStartFailed, fileCreationFailed, formatUnsupported };
        RecorderError(Kind kind, const std::string& detail);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // The capture facts stored as "mic_capture".
    struct Capture {
        bool requestedVoiceProcessing = false;
        bool initialVoiceProcessing = false;
        bool finalVoiceProcessing = false;
        std::optional<std::string> inputDevice;
        std::optional<std::string> outputDevice;
        std::optional<double> sampleRate;
        std::optional<int> channels;
        std::optional<std::string> sampleFormat;
        std::optional<std::string> bridgedFrom;
        std::optional<int64_t> bridgedMs;
        bool voiceFellSilentAtStart = false;
        nlohmann::json meta() const;
    };

    struct LockedState {
        // The track's writer, which holds the track file.
        std::shared_ptr<TrackWriter> writer;
        // When the track's first frame was captured, and the stop's moment,
        // on the capture streams' timing (streams by their engine's
        // generation).
        CaptureTimeline timeline;
        // Told, outside the lock, each time the track's start is set or moves.
        std::function<void()> startMoved;
        // Told, outside the lock, once a start: the first audio is handed on
        // for the track (or, with no microphone, its silence has begun).
        std::function<void()> capturing;
        bool capturingTold = false;
        std::optional<Clock::time_point> lastBufferAt;
        // When the last frame delivered was heard, as the stream's quickest
        // deliveries tell (DeliveryClock): where a gap in the track begins.
        std::optional<Clock::time_point> audioEndAt;
        // How long after its capture the stream's audio may come (DeliveryClock).
        std::optional<Clock::duration> deliveryDelay;
        std::optional<Clock::time_point> lastSoundAt;
        bool levelMeasurable = true;
        bool muted = false;
        bool heldForDictation = false;
        RestartLog log;
        std::shared_ptr<MicBridge> bridge;
        std::optional<Clock::time_point> bridgeHeldSince;
        std::optional<std::string> bridgedFrom;
        std::optional<int64_t> bridgedMs;
        // A new stream's first audio after a gap, held until
        // `CaptureTimeline::settlingTime` of it tells when it was heard.
        std::vector<float> settling;
    };

    struct Options {
        // The "mic_voice_processing" setting, read afresh at every start and
        // restart; by default from the configuration file.
        std::function<bool()> voiceProcessingSetting;
        // When set, `start` calls it instead of bringing up audio (drives the
        // start and failure paths without a sound server).
        std::function<void(bool voiceProcessing)> bringUpStandIn;
    };
    using FailureHandler = std::function<void(std::exception_ptr)>;
    // How long a stop waits for the audio captured up to its moment: a
    // little longer than a delivery of the stream takes (its longest recent
    // `delay`, at least its `fragment`), and never longer than
    // `stopDeliveryLimit`.
    static Clock::duration lateAudioWait(std::optional<Clock::duration> delay, Clock::duration fragment);
    // The frames of a fragment of the stream at `rate`.
    static uint32_t fragmentFrames(double rate);

    // Told, on the track writer's thread, of the track's place: waits until
    // its folder is there before the track is made, and hears once it is.
    using FolderReady = ::scribwell::FolderReady;

    // The identifier of the notice that the microphone track holds silence:
    // a later one replaces it.
    static constexpr const char* noMicrophoneNotice = "microphone-lost";

    explicit MicRecorder(Options options = {});
    // Stops capture if its owner did not.
    ~MicRecorder();
    MicRecorder(const MicRecorder&) = delete;
    MicRecorder& operator=(const MicRecorder&) = delete;

    // Returns at once; the failure handler runs on the main queue. The
    // capture does not wait for the track: its writer makes it (after
    // `folderReady`, in the folder it names) and holds the audio meanwhile.
    // A track that can't be made fails the start as a capture that can't
    // come up does.
    void start(const std::filesystem::path& url, std::vector<std::string> callApps, FailureHandler onFailure,
               FolderReady folderReady = {});
    // Stops the capture and returns once it has stopped: the audio it still
    // holds goes into the track after it, on the track writer's thread. The
    // future is ready once the track is closed, with what it could not keep.
    // With `end`, the track ends at that moment: audio heard after it is
    // left out, and time up to it that no audio reached becomes silence.
    std::shared_future<TrackWriter::Outcome> stop(std::optional<Clock::time_point> end = std::nullopt);
    // The track ends at `end`, the stop's moment, told ahead of the stop:
    // from now on audio heard after it is left out.
    void endAt(Clock::time_point end);
    // `moved` is told (on a capture thread) each time the track's start is
    // set or moves, as the sound server's timing of its first frame settles.
    void watchStart(std::function<void()> moved);
    // `capturing` is told (on a capture thread) once a start, when its first
    // audio is handed on for the track, before any of it is held back.
    void watchCapture(std::function<void()> capturing);
    void follow(std::vector<std::string> callApps);
    void checkRoute();
    Capture capture();

    LiveAudioBufferRelay& liveAudio() { return liveAudio_; }
    // Lends the captured audio to dictation; with `excludeFromTrack`, the
    // track and the live sink get silence meanwhile.
    void installDictationSink(LiveAudioBufferRelay::Sink sink, bool excludeFromTrack);

    template <class Fn>
    auto withState(Fn&& fn) {
        std::lock_guard lock(stateMutex_);
        return fn(state_);
    }
    void setMuted(bool muted) {
        withState([&](LockedState& s) { s.muted = muted; });
    }
    // When the track's first frame was captured.
    std::optional<Clock::time_point> firstBufferAt() {
        return withState([](LockedState& s) { return s.timeline.start(); });
    }
    // The frames the track holds, as its writer last wrote them; nothing
    // while there is no track.
    std::optional<int64_t> trackFrames() {
        auto writer = withState([](LockedState& s) { return s.writer; });
        return writer ? writer->framesInTrack() : std::nullopt;
    }
    // The frames of the track kept so far, in it or held for it by its
    // writer; nothing while there is no writer, or its track can't be made.
    std::optional<int64_t> keptFrames() {
        auto writer = withState([](LockedState& s) { return s.writer; });
        return writer ? writer->framesKept() : std::nullopt;
    }
    std::vector<Restart> restarts() {
        return withState([](LockedState& s) { return s.log.entries; });
    }

    // Gap closing, steps taken under the state lock: what to write before
    // the next engine buffer. Public for tests of the arithmetic.
    struct GapClosure {
        std::shared_ptr<MicBridge> bridge;
        uint32_t silence = 0;
        std::optional<TrackWriter::Tape> tape;
    };
    static GapClosure closeGapLocked(LockedState& state, Clock::time_point now, double carried, double rate);
    static bool holdsForBridgeLocked(LockedState& state, Clock::time_point now);

private:
    struct Engine;
    // Nothing to record: the server offers no microphone, only outputs'
    // monitors or nothing at all.
    struct NoMicrophone : RecorderError {
        NoMicrophone(std::string device, std::string why)
            : RecorderError(Kind::engineStartFailed, "no microphone (" + device + ": " + why + ")"), device(std::move(device)), why(std::move(why)) {}
        std::string device;
        std::string why;
    };
    // The rate of a track started before there was a microphone.
    static constexpr double silentTrackRate = 48000;
    // How much longer than a delivery a stop waits for the audio heard up
    // to its moment.
    static constexpr std::chrono::milliseconds stopDeliveryGrace{100};
    // The longest a stop waits for that audio, whatever the stream's delay
    // or fragment (the window thread waits for the stop).
    static constexpr std::chrono::milliseconds stopDeliveryLimit{400};
    // The audio a fragment of the stream holds, whatever the microphone's
    // rate: 4096 frames at 48 kHz.
    static constexpr double fragmentSeconds = 4096.0 / 48000.0;

    // A writer that makes the track named by `url_` on its own thread, after the
    // folder is there and the tracks given up under that name are closed.
    // `failureEndsRecording`: a track that can't be made fails the start.
    std::shared_ptr<TrackWriter> makeWriter(const AudioFormat& format, bool failureEndsRecording);
    // Gives up the writer of a track that is thrown away (without waiting
    // for the disk); the next track under its name waits for it to close.
    void giveUpWriter(const std::shared_ptr<TrackWriter>& writer);

    // Bring-up (MicRecorder.cpp)
    void attachWithFallbacks(bool voiceProcessing, bool reuseFile);
    void attach(bool voiceProcessing, bool reuseFile);
    void captureStarted();
    // Starts the track with no microphone: silence until one appears.
    void startSilent(const NoMicrophone& none);
    // Says on standard error and to the user, once per loss, that the track
    // holds silence for want of a microphone (none at the start, or the one
    // recorded went away).
    void tellNoMicrophone(const NoMicrophone& none, bool atStart);
    void stopEngine();
    bool engineRunning() const;
    bool engineVoiceProcessing() const;
    // A block from the capture stream; `began`: when the stream's first
    // frame was captured, as the sound server tells so far.
    void onTap(Engine& engine, const float* samples, size_t frames, std::optional<Clock::time_point> began);
    // Writes audio whose last frame was captured at `heard`.
    void writeTracked(const PcmBuffer& buffer, Clock::time_point heard);
    // Writes audio whose last frame was heard at `heard`, after what closes
    // the gap before it.
    void writeHeard(const PcmBuffer& buffer, Clock::time_point heard, Clock::time_point now);
    // Audio held after a gap goes into the track now, the gap before it
    // (its stream ended, or the recording stops, before it settled).
    void releaseSettling();
    bool voiceProcessingSetting() const;

    // Route (MicRecorderRoute.cpp)
    std::optional<AudioDeviceID> routeTarget();
    // The source to record: the one `keepSource_` names while it is still
    // a microphone (once), else the route's.
    std::optional<std::string> bindInputDevice();
    std::optional<std::string> bindRoutedDevice();
    void listenForDefaultInputChanges();
    void stopListeningForDefaultInputChanges();
    // After a capture restart: the watch follows the connection recorded from.
    void watchTheServerRecordedFrom();
    void examineRoute();

    // Restarts (MicRecorderRestarts.cpp)
    void handleConfigChange();
    bool audioIsFlowing();
    // `followRoute`: the route has moved for good and the capture goes
    // where it points; otherwise it comes back on the microphone it had.
    void restartCapture(bool followRoute = false);
    void noteRestart(size_t index);
    void fallBackToRaw();
    void openBridge();
    GapClosure closeGap(Clock::time_point now, double carried, double rate);
    void scheduleRetry();

    Options options_;
    FolderReady folderReady_;
    FailureHandler onFailure_;
    // Whether the start's failure was told: once per start.
    std::shared_ptr<std::atomic<bool>> failureTold_ = std::make_shared<std::atomic<bool>>(false);
    // Writers of tracks given up under `url_` that may still hold theirs.
    std::vector<std::shared_future<TrackWriter::Outcome>> givenUp_;
    LiveAudioBufferRelay liveAudio_;
    LiveAudioBufferRelay dictationAudio_;
    // The track as the start named it (its file name, when `folderReady_`
    // says the folder), and where its writer made it, once it has: the
    // folder it was made in, held, for anything done to the track later.
    std::optional<std::filesystem::path> url_;
    struct TrackPlace {
        std::mutex mutex;
        std::optional<FolderReady::Place> made;
        std::optional<FolderReady::Place> get() {
            std::lock_guard lock(mutex);
            return made;
        }
    };
    std::shared_ptr<TrackPlace> trackPlace_ = std::make_shared<TrackPlace>();
    bool isRecording_ = false;
    bool requestedVoiceProcessing_ = false;
    bool initialVoiceProcessing_ = false;
    bool finalVoiceProcessing_ = false;
    std::optional<std::string> initialInputDevice_, initialOutputDevice_;
    std::optional<double> captureSampleRate_;
    std::optional<int> captureChannels_;
    std::optional<std::string> captureSampleFormat_;
    bool voiceFellSilentAtStart_ = false;
    // Why the last capture stream ended, in the sound server's words.
    std::optional<std::string> streamFailure_;
    // The user was told that the track holds silence for want of a microphone.
    bool toldNoMicrophone_ = false;

    std::unique_ptr<Engine> engine_;
    uint64_t engineGeneration_ = 0;
    bool restartPending_ = false;
    std::optional<std::string> inputDevice_, outputDevice_;
    bool attachedReusingFile_ = false;
    Clock::time_point attachedAt_ = Clock::time_point::min();
    std::vector<std::string> followedCallApps_;
    std::optional<AudioDeviceID> boundDevice_;
    std::optional<std::string> boundDeviceName_;
    RefusedDevices refused_;
    bool boundChosenDevice_ = false;
    // The source the capture was bound to, and the one a restart brings it
    // back on: a stream that broke comes back where it was, not on a
    // default that may be changed for a moment only (a lasting change is
    // followed by the route's watch).
    std::optional<std::string> boundSource_;
    std::optional<std::string> keepSource_;
    std::shared_ptr<platform::PulseConnection> watchConnection_;
    int defaultInputListener_ = 0;

    std::mutex stateMutex_;
    LockedState state_;
    // Told when a delivery comes while a stop waits for its moment's audio.
    std::condition_variable delivered_;
    // The echo canceller made for this recording, when voice processing needed one.
    std::unique_ptr<EchoCancelModule> echoCanceller_;
    std::shared_ptr<bool> alive_;
    // Last: destroyed first, while everything its jobs use still exists.
    std::unique_ptr<CaptureQueue> captureQueue_;
};

}  // namespace scribwell
