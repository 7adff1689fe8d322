#pragma once
// Records what the computer plays (the far end of a call) into the system
// track. The sound server's default sink is tapped through its monitor: the
// monitor stream is the track's clock and, for the whole machine, its sound.
// For chosen applications the track instead carries the mix of those
// applications' own playback streams (each recorded through its own monitor
// stream, on a connection of its own), so other sounds of the machine stay
// out; while an application plays nothing, its share is silence and the
// track still advances in step with the clock.
#include "scribwell/core/Capture/FolderReady.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Capture/CaptureQueue.h"
#include "scribwell/core/Capture/CaptureTimeline.h"
#include "scribwell/core/Capture/DeliveryClock.h"
#include "scribwell/core/Capture/LiveAudioBufferRelay.h"
#include "scribwell/core/Capture/PcmBuffer.h"
#include "scribwell/core/Capture/TrackWriter.h"

namespace platform {
class PulseConnection;
class PulseRecordStream;
}  // namespace platform

namespace scribwell {

class SystemAudioRecorder {
public:
    using Clock = std::chrono::system_clock;

    struct Scope {
        // Application families to tap; `everything` when absent.
        std::optional<std::vector<std::string>> apps;
        static Scope everything() { return {}; }
        static Scope of(std::vector<std::string> families) { return Scope{std::move(families)}; }
        bool isEverything() const { return !apps.has_value(); }
        bool operator==(const Scope&) const = default;
    };

    class RecorderError : public std::runtime_error {
    public:
        enum class Kind { tapCreationFailed, tapFormatUnreadable, ioProcCreationFailed, deviceStartFailed, fileCreationFailed };
        RecorderError(Kind kind, int status, const std::string& detail = {});
        Kind kind() const { return kind_; }
        int status() const { return status_; }

    private:
        Kind kind_;
        int status_;
    };

    struct LockedState {
        // The track's writer, which holds the track file.
        std::shared_ptr<TrackWriter> writer;
        // When the track's first frame was captured, and the stop's moment,
        // on the clock streams' timing (streams by their number).
        CaptureTimeline timeline;
        // Told, outside the lock, each time the track's start is set or moves.
        std::function<void()> startMoved;
        std::optional<Clock::time_point> lastSoundAt;
        bool levelMeasurable = true;
        bool muted = false;
    };

    SystemAudioRecorder();
    ~SystemAudioRecorder();
    SystemAudioRecorder(const SystemAudioRecorder&) = delete;
    SystemAudioRecorder& operator=(const SystemAudioRecorder&) = delete;

    using FailureHandler = std::function<void(std::exception_ptr)>;
    // Told, on the track writer's thread, of the track's place: waits until
    // its folder is there before the track is made, and hears once it is.
    using FolderReady = ::scribwell::FolderReady;

    // Throws RecorderError when the capture can't be set up. Does nothing
    // while recording. The capture does not wait for the track: its writer
    // makes it (after `folderReady`, in the folder it names) and holds the
    // audio meanwhile; a track that can't be made is told to `onFailure` on
    // the main queue.
    void start(const std::filesystem::path& url, const Scope& scope, FolderReady folderReady = {}, FailureHandler onFailure = {});
    // As the microphone recorder's: returns once the capture has stopped,
    // and the future is ready once the track is closed. With `end`, the
    // track ends at that moment: audio heard after it is left out, and time
    // up to it that no audio reached becomes silence.
    std::shared_future<TrackWriter::Outcome> stop(std::optional<Clock::time_point> end = std::nullopt);
    // The track ends at `end`, the stop's moment, told ahead of the stop:
    // from now on audio heard after it is left out.
    void endAt(Clock::time_point end);
    // Retargets an application tap when the applications' processes changed.
    void refresh(const Scope& scope);
    // `moved` is told (on a capture thread) each time the track's start is
    // set or moves, as the sound server's timing of its first frame settles.
    void watchStart(std::function<void()> moved);

    Scope scope() const;
    std::vector<uint32_t> tappedObjects() const;
    bool isRecording() const { return isRecording_.load(); }
    LiveAudioBufferRelay& liveAudio() { return liveAudio_; }

    // The state shared with the audio thread, read or changed under its lock.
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

    // What a scope taps: the matching processes' client indices, in list order.
    struct Description {
        std::vector<uint32_t> objects;
        std::vector<std::string> bundleIDs;
    };
    static Description describe(const Scope& scope);

private:
    struct Follower;
    // A block of the clock stream numbered `stream`; `began`: when that
    // stream's first frame was captured, as the sound server tells so far,
    // and `position` the frames it delivered before this block.
    void onClock(const float* samples, size_t frames, std::optional<Clock::time_point> began = std::nullopt, uint64_t position = 0,
                 uint64_t stream = 0);
    void writeTracked(const PcmBuffer& buffer, TrackWriter& writer, uint32_t silence);
    // Adds the followed applications' audio for `n` frames of the track to
    // `out`; `wanted`, when the clock's timing tells it, is when the audio
    // due for its first frame was captured.
    void mixFollowers(float* out, uint32_t n, std::optional<Clock::time_point> wanted);
    // Whether every followed application that delivers has its audio in up
    // to `end` (when it was captured).
    bool followersReach(Clock::time_point end);
    // Mixes and writes the clock's frames owed to the track, in order: each
    // once the applications' audio of its moment is in, or once it has
    // waited long enough (or at once, with `all`).
    void payOwed(TrackWriter& writer, bool all);
    // Writes the audio waiting for its moment now (its device went away).
    void releaseAhead();
    void syncFollowedStreams();
    void openClock(const std::string& monitor);  // throws platform::PulseError
    void reopenClock();
    void subscribe();
    // Lets go of the capture; the track's writer finishes the track, or
    // gives it up (a start that failed).
    std::shared_future<TrackWriter::Outcome> cleanup(bool keepTrack);

    mutable std::mutex fieldsMutex_;
    Scope scope_ = Scope::everything();
    std::vector<uint32_t> tappedObjects_;
    bool refreshFailed_ = false;
    // Clock frames still to leave out of the track after it narrowed from
    // the whole machine to applications mid-recording.
    uint64_t narrowingFrames_ = 0;
    std::atomic<bool> isRecording_{false};

    std::shared_ptr<platform::PulseConnection> connection_;
    std::unique_ptr<platform::PulseRecordStream> clock_;
    // Numbers the clock streams: each new one after a change of output.
    uint64_t clockStreams_ = 0;
    int subscription_ = 0;
    std::string sinkName_;
    uint32_t sinkIndex_ = 0;
    AudioFormat format_;
    std::unique_ptr<PcmBuffer> scratch_;
    // When the clock's deliveries came, and since when it has been gone.
    std::mutex clockMutex_;
    std::optional<DeliveryClock> deliveries_;
    std::optional<Clock::time_point> gapSince_;
    // A new stream's first audio after a gap, until the gap is closed.
    std::vector<float> settling_;
    // The clock's audio that the sink plays only later (a monitor hears it
    // first), until it is played.
    std::vector<float> ahead_;
    bool settleNow_ = false;

    // The clock's frames (and the silence of a gap before them) that wait
    // for the applications' audio of their moment: a connection starved on
    // a busy machine hands its audio over late, and written before it came,
    // the track would keep a hole where that audio belongs.
    struct Owed {
        uint32_t frames = 0;
        std::optional<Clock::time_point> wanted;  // see mixFollowers
        uint32_t skip = 0;                        // frames left out once mixed (a narrowing)
        uint32_t silence = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::mutex owedMutex_;
    std::deque<Owed> owed_;

    // Playback streams of the tapped applications, by sink-input index.
    std::mutex followersMutex_;
    std::map<uint32_t, std::unique_ptr<Follower>> followers_;

    LiveAudioBufferRelay liveAudio_;
    std::mutex stateMutex_;
    LockedState state_;
    std::shared_ptr<bool> alive_;
    // Last: its jobs use everything above.
    std::unique_ptr<CaptureQueue> queue_;
};

}  // namespace scribwell
