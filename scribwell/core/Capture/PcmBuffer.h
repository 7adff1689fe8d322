#pragma once
// A block of PCM audio in a stated format: the unit the recorders hand to the
// track files, the level meter and the live sinks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scribwell {

enum class SampleType { float32, float64, int16, int32 };

struct AudioFormat {
    SampleType sampleType = SampleType::float32;
    double sampleRate = 48000;
    uint32_t channels = 1;
    bool interleaved = false;

    size_t bytesPerSample() const;
    // Separate buffers (one per channel) or one interleaved buffer.
    uint32_t bufferCount() const { return interleaved ? 1 : channels; }
    bool operator==(const AudioFormat&) const = default;
    // For messages: "float32 1 ch 48000 Hz non-interleaved".
    std::string description() const;
    // The mono float format the capture layer works in.
    static AudioFormat monoFloat(double rate) { return AudioFormat{SampleType::float32, rate, 1, false}; }
};

class PcmBuffer {
public:
    // Nothing when the format has no channels or the rate is not positive.
    static std::unique_ptr<PcmBuffer> make(const AudioFormat& format, uint32_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return capacity_; }
    uint32_t frameLength() const { return length_; }
    // Clamped to the capacity.
    void setFrameLength(uint32_t frames) { length_ = frames < capacity_ ? frames : capacity_; }

    uint32_t bufferCount() const { return static_cast<uint32_t>(buffers_.size()); }
    // Raw bytes of buffer i (a channel, or all channels when interleaved).
    std::byte* bufferData(uint32_t i) { return buffers_[i].data(); }
    const std::byte* bufferData(uint32_t i) const { return buffers_[i].data(); }
    // Bytes of valid data in buffer i (frame length × samples per frame × sample size).
    size_t bufferBytes() const;
    size_t bufferCapacityBytes() const;

    // Typed views; only for the matching sample type.
    float* floatData(uint32_t i = 0) { return reinterpret_cast<float*>(bufferData(i)); }
    const float* floatData(uint32_t i = 0) const { return reinterpret_cast<const float*>(bufferData(i)); }
    int16_t* int16Data(uint32_t i = 0) { return reinterpret_cast<int16_t*>(bufferData(i)); }
    const int16_t* int16Data(uint32_t i = 0) const { return reinterpret_cast<const int16_t*>(bufferData(i)); }

    // A deep copy (capacity max(length, 1)); nothing when a buffer is missing.
    std::unique_ptr<PcmBuffer> copy() const;
    // Copies this buffer's format-matching contents into `into` when its
    // capacity suffices; false otherwise. Allocates nothing.
    bool copyInto(PcmBuffer& into) const;

private:
    PcmBuffer() = default;
    AudioFormat format_;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    std::vector<std::vector<std::byte>> buffers_;
};

}  // namespace scribwell
