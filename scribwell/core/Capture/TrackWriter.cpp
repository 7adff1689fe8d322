#include "scribwell/core/Capture/TrackWriter.h"

#include <cmath>
#include <cstring>

#include "platform/audio/ClipResampler.h"
#include "scribwell/core/Capture/CaptureLog.h"

namespace scribwell {

TrackWriter::TrackWriter(std::shared_ptr<platform::TrackFile> file, std::string label)
    : file_(std::move(file)), label_(std::move(label)), failures_(label_, file_->path()), queue_("veskapp.scribwell." + label_ + "-writer") {}


void TrackWriter::write(const PcmBuffer& buffer, uint32_t silence, std::optional<Tape> tape) {
    {
        std::unique_lock lock(queuedMutex_);
        if (silence == 0 && !tape && queued_ < 1) {
            lock.unlock();
            append(buffer);
            return;
        }
        ++queued_;
    }
    std::shared_ptr<PcmBuffer> copy(buffer.copy().release());
    if (!copy) {
        std::lock_guard lock(queuedMutex_);
        --queued_;
        report("couldn't copy a buffer to write after a gap — dropped");
        return;
    }
    queue_.async([this, copy, silence, tape = std::move(tape)] {
        writeSilence(silence);
        writeTape(tape);
        append(*copy);
        std::lock_guard lock(queuedMutex_);
        --queued_;
    });
}

void TrackWriter::write(const Tape& tape, uint32_t silence) {
    queue_.sync([&] {
        writeSilence(silence);
        writeTape(tape);
    });
}

// Every message names the track, so a line on standard error says which
// file lost audio.
void TrackWriter::report(const std::string& message) const { captureLog(label_ + ": " + message); }

void TrackWriter::drain() {
    queue_.sync([] {});
}

void TrackWriter::append(const PcmBuffer& buffer) {
    try {
        writeBuffer(*file_, buffer);
    } catch (const std::exception& e) {
        failures_.failed(e, *file_);
        return;
    }
    failures_.succeeded(*file_);
}

void TrackWriter::writeSilence(uint32_t frames) {
    if (frames == 0) return;
    const auto& format = formatOf(*file_);
    auto chunk = static_cast<uint32_t>(format.sampleRate);
    auto buffer = PcmBuffer::make(format, chunk);
    if (!buffer) return;
    for (uint32_t b = 0; b < buffer->bufferCount(); ++b) std::memset(buffer->bufferData(b), 0, buffer->bufferCapacityBytes());
    uint32_t left = frames;
    while (left > 0) {
        uint32_t length = std::min(left, chunk);
        buffer->setFrameLength(length);
        append(*buffer);
        left -= length;
    }
}

void TrackWriter::writeTape(const std::optional<Tape>& tape) {
    if (!tape || tape->samples.empty()) return;
    auto converted = convertTape(tape->samples, tape->rate, formatOf(*file_));
    if (!converted) {
        report("couldn't convert " + std::to_string(tape->samples.size()) + " samples from the bridge — dropped");
        return;
    }
    append(*converted);
}

std::unique_ptr<PcmBuffer> convertTape(const std::vector<float>& samples, double rate, const AudioFormat& format) {
    if (!(rate > 0) || format.sampleType != SampleType::float32 || format.channels == 0) return nullptr;
    std::vector<float> mono;
    const std::vector<float>* source = &samples;
    if (std::fabs(rate - format.sampleRate) > 1e-9 && !samples.empty()) {
        auto converted = platform::resampleClip(samples, static_cast<uint32_t>(std::lround(rate)),
                                                static_cast<uint32_t>(std::lround(format.sampleRate)));
        if (!converted) return nullptr;
        mono = std::move(*converted);
        source = &mono;
    }
    auto buffer = PcmBuffer::make(format, static_cast<uint32_t>(std::max<size_t>(source->size(), 1)));
    if (!buffer) return nullptr;
    auto frames = static_cast<uint32_t>(source->size());
    buffer->setFrameLength(frames);
    if (format.interleaved) {
        float* out = buffer->floatData(0);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < format.channels; ++c) out[static_cast<size_t>(f) * format.channels + c] = (*source)[f];
    } else {
        for (uint32_t c = 0; c < format.channels; ++c)
            if (frames) std::memcpy(buffer->floatData(c), source->data(), frames * sizeof(float));
    }
    return buffer;
}

}  // namespace scribwell
