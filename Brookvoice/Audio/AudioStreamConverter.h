#pragma once
// One stream of buffers made into one channel at a target rate, chunk after
// chunk, by one mixer and one resampler that keep what they hold from one
// buffer to the next: the stream comes out as one conversion of the whole
// would give it, whatever the size of its buffers. A buffer of another
// format than the one before begins the stream anew in that format.
#include <memory>
#include <optional>
#include <vector>

#include "Brookvoice/Audio/PCMBuffer.h"

namespace platform {
class DownMix;
class Resampler;
}  // namespace platform

namespace brookvoice {

class AudioStreamConverter {
public:
    explicit AudioStreamConverter(double sampleRate = 16000);
    ~AudioStreamConverter();
    AudioStreamConverter(const AudioStreamConverter&) = delete;
    AudioStreamConverter& operator=(const AudioStreamConverter&) = delete;

    double targetRate() const { return targetRate_; }

    // The next buffer of the stream, mixed and resampled. Throws
    // AudioConverterError for a buffer whose format can't be converted or
    // that holds fewer samples than it claims.
    std::vector<float> convert(const PCMBuffer& buffer);
    // The next buffer begins a new stream.
    void reset();

private:
    double targetRate_;
    std::optional<AudioFormat> format_;
    std::unique_ptr<platform::DownMix> mix_;
    std::unique_ptr<platform::Resampler> resampler_;
};

}  // namespace brookvoice
