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
// When the queue is full the frames that could not wait are not kept: they
// become silence at their own place in the track, so the track stays in
// time with the clock and with the other track, they count as not kept (as
// a full disk's frames do), and the user hears of it once.
//
// Gap silence and bridge tapes queue in order with the buffers. The file is
// written and closed by the writer's thread only.
#include <chrono>
#include <cstdint>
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
    // Mono samples recorded by the microphone bridge, at their own rate.
    struct Tape {
        std::vector<float> samples;
        double rate = 0;
    };

    // The audio the queue holds. Ten seconds outlast what the kernel makes a
    // writer wait for a busy disk (a fifth of a second at a time, repeated)
    // and the stalls of a removable or network disk, and cost under 2 MB a
    // mono and under 4 MB a stereo track at 48 kHz.
    static constexpr std::chrono::milliseconds defaultQueue{10000};
    // How long `finish` waits, by default, for the queue to reach the disk,
    // and then for a disk call under way once the rest is given up.
    static constexpr std::chrono::milliseconds defaultDrainLimit{2000};
    static constexpr std::chrono::milliseconds defaultCloseLimit{500};

    // Takes over the file: the writer's thread closes it. `queue` is the
    // audio the writer holds for a disk that does not keep up.
    TrackWriter(std::shared_ptr<platform::TrackFile> file, std::string label, std::chrono::milliseconds queue = defaultQueue);
    // Finishes with the default limits, if that was not done.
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

    struct Outcome {
        // The track is closed. Otherwise a disk call was still under way at
        // the limit: the writer's thread closes the track once the disk
        // answers (its last frames wait in the track's sidecar meanwhile).
        bool closed = false;
        // Frames handed over that the track did not keep: those the queue
        // could not take, those a full disk could not take, and those still
        // queued when the writing was given up. Silence took the place of
        // all but the last.
        int64_t unkeptFrames = 0;
    };
    // Ends the writing, waiting at most `drainLimit` for what is queued to
    // reach the track and then, with the rest given up, at most `closeLimit`
    // for the track to be closed. Nothing may be written after it; a second
    // call returns the first one's outcome.
    Outcome finish(std::chrono::milliseconds drainLimit = defaultDrainLimit, std::chrono::milliseconds closeLimit = defaultCloseLimit);

    const std::string& label() const { return label_; }
    // The format buffers are handed over in.
    const AudioFormat& format() const { return format_; }
    // Frames given a place in the track so far: buffers, silence and tapes
    // (at the track's rate), whether written yet or not.
    int64_t framesHandedOver() const;

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::string label_;
    AudioFormat format_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::optional<Outcome> outcome_;
};

// The tape converted into `format` (resampled, copied into every channel);
// nothing when it can't be converted.
std::unique_ptr<PcmBuffer> convertTape(const std::vector<float>& samples, double rate, const AudioFormat& format);

}  // namespace scribwell
