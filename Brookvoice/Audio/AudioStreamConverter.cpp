/*
 * Turns successive buffers into mono samples at one rate. convert checks the buffer, rebuilds the
 * mixer and resampler when the format changes, then passes the samples through whichever of the
 * two the format needs. Both live on between calls and no lock guards them, so buffers must come
 * in stream order, one call at a time.
 */
#include "Brookvoice/Audio/AudioStreamConverter.h"

#include <algorithm>
#include <limits>

#include "Brookvoice/Audio/AudioConverter.h"
#include "platform/media/DownMix.h"
#include "platform/media/MediaError.h"
#include "platform/media/Resampler.h"

namespace brookvoice {

AudioStreamConverter::AudioStreamConverter(double sampleRate) : targetRate_(sampleRate) {}

AudioStreamConverter::~AudioStreamConverter() = default;

void AudioStreamConverter::reset() {
    format_.reset();
    mix_.reset();
    resampler_.reset();
}

std::vector<float> AudioStreamConverter::convert(const PCMBuffer& buffer) {
    const AudioFormat& format = buffer.format;
    if (format.channels < 1 || !(format.sampleRate > 0) || !(targetRate_ > 0) || buffer.frameLength < 0)
        throw AudioConverterError::failedToCreateConverter();
    // Dividing the sample count avoids the overflow that frames times channels could cause.
    if (buffer.frameLength > std::numeric_limits<uint32_t>::max() ||
        buffer.samples.size() / static_cast<size_t>(format.channels) < static_cast<size_t>(buffer.frameLength))
        throw AudioConverterError::failedToCreateBuffer();
    if (format_ != format) {
        reset();
        try {
            if (format.channels > 1) mix_ = std::make_unique<platform::DownMix>(static_cast<int>(format.channels), format.sampleRate);
            if (format.sampleRate != targetRate_) resampler_ = std::make_unique<platform::Resampler>(format.sampleRate, targetRate_);
        } catch (const platform::MediaError&) {
            // Drops a mixer made before the resampler failed. format_ stays empty, so the next
            // buffer tries again.
            reset();
            throw AudioConverterError::failedToCreateConverter();
        }
        format_ = format;
    }
    const int64_t frames = buffer.frameLength;
    std::vector<float> mono(static_cast<size_t>(frames));
    if (mix_) {
        // With 2 channels of 480 frames, frame i of channel c lies at 2 * i + c when interleaved
        // and at 480 * c + i otherwise.
        if (format.interleaved)
            mix_->mix(buffer.samples.data(), frames, format.channels, 1, mono.data());
        else
            mix_->mix(buffer.samples.data(), frames, 1, frames, mono.data());
    } else {
        std::copy(buffer.samples.begin(), buffer.samples.begin() + frames, mono.begin());
    }
    if (!resampler_) return mono;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(static_cast<double>(frames) * targetRate_ / format.sampleRate) + 64);
    resampler_->process(mono.data(), frames, out);
    return out;
}

}  // namespace brookvoice
