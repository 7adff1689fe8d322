/*
 * Allocates sample storage for a given audio format and copies the valid part of it between
 * buffers. make() sizes the storage from the format's layout and sample size, and the frame length
 * then says how much of it counts. bufferBytes() turns that length into bytes for both copies, so
 * neither carries over what lies past it.
 */
#include "scribwell/core/Capture/PcmBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace scribwell {

size_t AudioFormat::bytesPerSample() const {
    switch (sampleType) {
        case SampleType::float32: return 4;
        case SampleType::float64: return 8;
        case SampleType::int16: return 2;
        case SampleType::int32: return 4;
    }
    return 4;
}

std::string AudioFormat::description() const {
    const char* type = "float32";
    switch (sampleType) {
        case SampleType::float32: type = "float32"; break;
        case SampleType::float64: type = "float64"; break;
        case SampleType::int16: type = "int16"; break;
        case SampleType::int32: type = "int32"; break;
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f", sampleRate);
    return std::string(type) + " " + std::to_string(channels) + " ch " + rate + " Hz" + (interleaved ? " interleaved" : " non-interleaved");
}

std::unique_ptr<PcmBuffer> PcmBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
    // The negated comparison refuses a NaN rate along with zero and negative ones.
    if (format.channels == 0 || !(format.sampleRate > 0)) return nullptr;
    // The constructor is private, so std::make_unique can't reach it.
    std::unique_ptr<PcmBuffer> buffer(new PcmBuffer());
    buffer->format_ = format;
    buffer->capacity_ = frameCapacity;
    buffer->buffers_.resize(format.bufferCount());
    size_t samplesPerFrame = format.interleaved ? format.channels : 1;
    // resize() zero-fills, so a new buffer holds silence, with its frame length still 0. 1024
    // stereo float32 frames take one buffer of 8192 bytes when interleaved, else two of 4096.
    for (auto& b : buffer->buffers_) b.resize(static_cast<size_t>(frameCapacity) * samplesPerFrame * format.bytesPerSample());
    return buffer;
}

size_t PcmBuffer::bufferBytes() const {
    size_t samplesPerFrame = format_.interleaved ? format_.channels : 1;
    return static_cast<size_t>(length_) * samplesPerFrame * format_.bytesPerSample();
}

// make() gives every buffer the same size, so the first stands for all.
size_t PcmBuffer::bufferCapacityBytes() const { return buffers_.empty() ? 0 : buffers_.front().size(); }

std::unique_ptr<PcmBuffer> PcmBuffer::copy() const {
    // Spare capacity is not kept: 300 valid frames out of 1024 give a copy with room for 300.
    auto result = make(format_, length_ > 0 ? length_ : 1);
    if (!result) return nullptr;
    result->length_ = length_;
    if (result->buffers_.size() != buffers_.size()) return nullptr;
    size_t bytes = bufferBytes();
    for (size_t i = 0; i < buffers_.size(); ++i) {
        size_t n = std::min({bytes, buffers_[i].size(), result->buffers_[i].size()});
        if (n) std::memcpy(result->buffers_[i].data(), buffers_[i].data(), n);
    }
    return result;
}

bool PcmBuffer::copyInto(PcmBuffer& into) const {
    // Checked before anything is written, so a refusal leaves the target's length and samples as
    // they were.
    if (!(into.format_ == format_) || into.capacity_ < length_ || into.buffers_.size() != buffers_.size()) return false;
    into.length_ = length_;
    size_t bytes = bufferBytes();
    for (size_t i = 0; i < buffers_.size(); ++i)
        if (bytes) std::memcpy(into.buffers_[i].data(), buffers_[i].data(), bytes);
    return true;
}

}  // namespace scribwell
