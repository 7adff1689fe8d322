#pragma once
// Appends captured buffers, in the order they are handed over, to one open
// track file. Capture never waits for the disk: `write` copies the frames
// into a queue that holds several seconds of audio and returns, and a thread
// of the writer's own writes them to the track in batches. The sound
// server's thread, which hands over the frames of both tracks, therefore
// keeps receiving while the disk is slow or stalls (a USB stick, a network
// home, a disk busy with a large copy); a stall shorter than the queue loses
// nothing.
//
// Each batch is everything queued (up to the queue's end), written in one
// go straight into the track; the track's sidecar takes only what the track
// refuses (a full disk). A disk that takes each write slowly therefore
// costs a batch one slow write, not one per delivery.
//
// A full disk delays audio, it does not drop it: what neither the track nor
// its sidecar takes stays queued, and the track is tried again until there
// is room, before and after the end of the writing alike. Only a refusal
// that room does not end (a failing disk), or one once the program ends
// (`programEnds`, or the end of the process), keeps beside the track what
// fits and makes the rest silence, counted as not kept.
//
// When the queue is full the frames that could not wait are not kept: they
// become silence at their own place in the track, so the track stays in
// time with the clock and with the other track, they count as not kept (as
// a full disk's frames do), and the user hears of it once.
//
// The end of the writing waits for no disk: what the queue holds is written
// after it, by the writer's thread, which then closes the track and says
// what came of it. Nothing queued is given up for an end.
//
// Gap silence and bridge tapes queue in order with the buffers. The file is
// written and closed by the writer's thread only.
//
// A writer may also be given the way to make its track instead of the track
// itself: its thread makes it, and the frames handed over meanwhile wait in
// the queue. So the capture begins at once while the disk takes its time to
// make the file (a frozen disk, a folder still being made); what the queue
// could not hold by then is silence at its place, as for any stall.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scribwell/core/Capture/PcmBuffer.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"

namespace scribwell {

class TrackWriter {
public:
    // The longest gap in the capture that a track closes with silence, in
    // seconds (the track file's own bound).
    static constexpr double longestGapSeconds = static_cast<double>(platform::TrackFile::longestGap.count());

    // Mono samples recorded by the microphone bridge, at their own rate.
    struct Tape {
        std::vector<float> samples;
        double rate = 0;
    };

    // The longest the disk may hold every write (frozen, a network home that
    // hangs, a removable disk that stalls, a folder slow to be made) without
    // a frame of the track being lost.
    static constexpr std::chrono::seconds longestStall{60};
    // The audio the queue holds: the longest stall, with a margin for the
    // batch that waited before the disk stopped answering and for a disk
    // (or a loaded machine) slow to take the first writes once it answers
    // again. That is at most 14 MB for a mono and 27 MB for a stereo track
    // at 48 kHz, taken from the system only as far as a stall fills it:
    // while the disk keeps up, the queue empties at every batch and refills
    // from its start. The same bound holds for a full disk.
    static constexpr std::chrono::milliseconds defaultQueue = longestStall + std::chrono::seconds(10);

    // How the writer's thread makes a track that does not exist yet.
    struct Making {
        // The track file, for what is said about it until it is made.
        std::filesystem::path path;
        // The format buffers are handed over in.
        AudioFormat format;
        // Makes the track (it may wait for its folder, and for the disk);
        // throws when it can't be made.
        std::function<std::shared_ptr<platform::TrackFile>()> make;
        // Told, on the writer's thread, why the track could not be made;
        // what is handed over is then dropped.
        std::function<void(std::exception_ptr)> failed;
        // Run on the writer's thread before anything is written into the
        // track, and returns once it may be (the recording has said where
        // its audio stands); what is handed over waits in the queue
        // meanwhile.
        std::function<void()> beforeFirstWrite;
    };

    // Takes over the file: the writer's thread closes it. `queue` is the
    // audio the writer holds for a disk that does not keep up.
    TrackWriter(std::shared_ptr<platform::TrackFile> file, std::string label, std::chrono::milliseconds queue = defaultQueue);
    // Makes the track on the writer's thread, before its first write.
    TrackWriter(Making making, std::string label, std::chrono::milliseconds queue = defaultQueue);
    // Finishes the writing, if that was not done, without waiting for it.
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Queues `silence` frames of zeros, then the tape, then the buffer, and
    // returns at once. Never fails to the caller: failures are reported
    // (TrackWriteReport).
    void write(const PcmBuffer& buffer, uint32_t silence = 0, std::optional<Tape> tape = std::nullopt);
    // Queues the silence and then the tape (an empty one adds nothing).
    void write(const Tape& tape, uint32_t silence);
    // Waits, at most `limit`, until everything queued is in the track; true
    // when it is.
    bool drain(std::chrono::milliseconds limit);

    // What the writing came to, once the track is closed.
    struct Outcome {
        // Frames handed over that the track does not hold at their place
        // and that do not wait beside it, counted once from one account
        // (handed over, less held, less waiting), whatever lost them: the
        // queue could not take them, a disk refused them for good, or the
        // program ended while memory held them. Silence standing in for a
        // frame at its place is no frame kept.
        int64_t unkeptFrames = 0;
        // The same in seconds of the track's audio.
        double unkeptSeconds = 0;
    };
    // Ends the writing and returns at once: nothing may be written after
    // it. What is queued goes into the track on the writer's thread, which
    // then closes the track; the future is ready then, however long the
    // disk takes, a full one until it has room. A second call returns the
    // same future.
    std::shared_future<Outcome> finish();
    // The program ends: no writer waits for room on the disk any more. What
    // a full disk refuses, now or later, is kept beside its track as far as
    // it fits, the rest becomes silence counted as not kept, and each track
    // is closed, so that its recording's record says what was lost. The end
    // of the process (platform::DetachedWork) does the same.
    static void programEnds();
    // Whether a disk's refusal that room ends may still be waited out: not
    // once the program ends.
    static bool mayWaitForRoom();
    // A future that is ready with `outcome`: for a track that had no writer.
    static std::shared_future<Outcome> finished(Outcome outcome);
    static std::shared_future<Outcome> finished();
    // Ends the writing of a track that is thrown away: what is queued is
    // given up, and a track not made yet is not made. Waits at most `limit`
    // for the track to be closed (a disk call under way may hold it); true
    // when it is.
    bool abandon(std::chrono::milliseconds limit);
    // The same without waiting: the future is ready once the track is closed.
    std::shared_future<Outcome> abandon();

    const std::string& label() const { return label_; }
    // The format buffers are handed over in.
    const AudioFormat& format() const { return format_; }
    // Frames given a place in the track so far: buffers, silence and tapes
    // (at the track's rate), whether written yet or not.
    int64_t framesHandedOver() const;
    // The frames the track file holds, as its writer's thread last wrote
    // them; nothing until the track is made, or when it can't be. What the
    // window thread asks instead of looking at the file: a disk that hangs
    // holds the writer's thread, never the one asking.
    std::optional<int64_t> framesInTrack() const;
    // The frames handed over that the writer keeps so far: in the track, or
    // held for it while the disk is slow, frozen or full; nothing when the
    // track can't be made. A disk that delays the track holds this count
    // up no more than the capture does.
    std::optional<int64_t> framesKept() const;

private:
    struct Shared;
    void begin(std::shared_ptr<platform::TrackFile> file, Making making, std::chrono::milliseconds queue);
    static void run(std::shared_ptr<Shared> shared);

    std::string label_;
    AudioFormat format_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::optional<std::shared_future<Outcome>> finished_;
};

// The tape converted into `format` (resampled, copied into every channel);
// nothing when it can't be converted.
std::unique_ptr<PcmBuffer> convertTape(const std::vector<float>& samples, double rate, const AudioFormat& format);

}  // namespace scribwell
