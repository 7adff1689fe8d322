#pragma once
// Appends captured buffers, in the order they are handed over, to one open
// track file. The common case writes on the caller's (audio) thread at once;
// gap silence and bridge tapes go to a private serial queue, and while such a
// job is pending later buffers queue behind it, so the order holds and the
// file is never written from two threads at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Capture/CaptureQueue.h"
#include "scribwell/core/Capture/PcmBuffer.h"
#include "scribwell/core/Capture/TrackWriteReport.h"

namespace scribwell {

class TrackWriter {
public:
    // Mono samples recorded by the microphone bridge, at their own rate.
    struct Tape {
        std::vector<float> samples;
        double rate = 0;
    };

    TrackWriter(std::shared_ptr<platform::TrackFile> file, std::string label);
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Appends `silence` frames of zeros, then the tape, then the buffer.
    // Never fails to the caller: failures are reported (TrackWriteReport).
    void write(const PcmBuffer& buffer, uint32_t silence = 0, std::optional<Tape> tape = std::nullopt);
    // Writes the silence and then the tape (an empty one adds nothing), on
    // the writer's queue, waiting for it.
    void write(const Tape& tape, uint32_t silence);
    // Waits until every queued write has finished.
    void drain();

    const std::string& label() const { return label_; }
    CaptureQueue& queue() { return queue_; }

private:
    void append(const PcmBuffer& buffer);
    void writeSilence(uint32_t frames);
    void writeTape(const std::optional<Tape>& tape);
    void report(const std::string& message) const;

    std::shared_ptr<platform::TrackFile> file_;
    std::string label_;
    TrackWriteReport failures_;
    std::mutex queuedMutex_;
    int queued_ = 0;
    // Last: destroyed first, finishing its jobs while the rest still exists.
    CaptureQueue queue_;
};

// The tape converted into `format` (resampled, copied into every channel);
// nothing when it can't be converted.
std::unique_ptr<PcmBuffer> convertTape(const std::vector<float>& samples, double rate, const AudioFormat& format);

}  // namespace scribwell
