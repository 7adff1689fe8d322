/*
 * Turns audio files, PCM buffers and plain sample vectors into mono float samples at the target
 * rate. Files are streamed block by block through the platform's mono stream. Buffers already in
 * the target format are only copied, and the others go through convertBuffer, which mixes the
 * channels first and resamples afterwards. One or two channels use the platform resampler; three
 * or more use the linear interpolation written here. Most unusable input surfaces as an
 * AudioConverterError.
 */
#include "Brookvoice/Audio/AudioConverter.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "platform/media/AudioFile.h"
#include "platform/media/DownMix.h"
#include "platform/media/MonoAudioStream.h"
#include "platform/media/Resampler.h"

namespace brookvoice {

namespace {

// The buffer as one channel: every channel mixed, so that sound on any of
// them is kept (one channel is copied as it is).
std::vector<float> averaged(const PCMBuffer& buffer) {
    // Neither path checks the sample count, so callers must have made sure that the buffer holds
    // frames * channels samples. A negative frameLength counts as zero frames.
    const int64_t channels = buffer.format.channels;
    const int64_t frames = std::max<int64_t>(buffer.frameLength, 0);
    std::vector<float> out(static_cast<size_t>(frames));
    if (channels == 1) {
        for (int64_t i = 0; i < frames; ++i) out[i] = buffer.at(0, i);
        return out;
    }
    // The last two numbers passed before the output are the step between frames and the step
    // between channels. For 100 stereo frames, frame 3 of the second channel is sample 7 when
    // interleaved (3 * 2 + 1) and sample 103 when planar (3 + 100).
    if (buffer.format.interleaved)
        platform::DownMix::mixAll(buffer.samples.data(), frames, static_cast<int>(channels), buffer.format.sampleRate, channels, 1,
                                  out.data());
    else
        platform::DownMix::mixAll(buffer.samples.data(), frames, static_cast<int>(channels), buffer.format.sampleRate, 1, frames,
                                  out.data());
    return out;
}

// Translates the platform's media error, so that callers of the buffer conversions see the
// converter's own error type.
std::vector<float> resampleMono(const std::vector<float>& mono, double from, double to) {
    try {
        return platform::Resampler::convert(mono.data(), static_cast<int64_t>(mono.size()), from, to);
    } catch (const platform::MediaError&) {
        throw AudioConverterError::failedToCreateConverter();
    }
}

}  // namespace

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(AudioFormat::monoFloat(sampleRate)), debug_(debug) {}

AudioConverter::AudioConverter(const AudioFormat& targetFormat, bool debug)
    : AudioConverter(targetFormat.sampleRate, debug) {}

// The rates are compared exactly. A mono buffer flagged as interleaved does not match and takes
// the longer way through convertBuffer.
bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
    return format.sampleRate == targetFormat_.sampleRate && format.channels == 1 && !format.interleaved;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    auto file = platform::AudioFile::open(url);
    const double rate = file->sampleRate();
    // About one second per block, at least 4096 frames. Each block's channels
    // are mixed and resampled as it streams, which gives the same samples
    // as one pass over the whole signal without holding it at the file's rate.
    const int64_t block = std::max<int64_t>(static_cast<int64_t>(rate), 4096);
    // Worked out before the file is moved into the stream. 441000 frames at 44100 Hz and a 16000
    // Hz target give 160000 samples. The figure only sizes the reservation, so an inexact frame
    // count does not change the result.
    const double expected = static_cast<double>(std::max<int64_t>(file->frames(), 0)) * targetFormat_.sampleRate / rate;
    std::unique_ptr<platform::MonoAudioStream> stream;
    try {
        // Only a failure to set up the stream is translated here. Errors from opening the file or
        // from reading it leave the method unchanged.
        stream = std::make_unique<platform::MonoAudioStream>(std::move(file), targetFormat_.sampleRate,
                                                             platform::MonoAudioStream::averageChannels, std::nullopt, block);
    } catch (const platform::MediaError&) {
        throw AudioConverterError::failedToCreateConverter();
    }
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(expected) + 64);
    while (true) {
        const size_t at = samples.size();
        // Grows the vector by a full block, lets the stream write straight into the new tail, then
        // trims it to what arrived. A short read is not the end; only a read of zero samples stops
        // the loop.
        samples.resize(at + static_cast<size_t>(block));
        const int64_t got = stream->read(samples.data() + at, block);
        samples.resize(at + static_cast<size_t>(got));
        if (got == 0) break;
    }
    return samples;
}

std::vector<float> AudioConverter::resampleBuffer(const PCMBuffer& buffer) const {
    // The rate already fits, so the samples are copied without the resampler, and an empty buffer
    // gives an empty result rather than an error.
    if (isTargetFormat(buffer.format)) {
        if (buffer.frameLength <= 0 || buffer.samples.empty()) return {};
        // A buffer that claims more frames than it holds is refused, never read past its end.
        if (buffer.samples.size() < static_cast<size_t>(buffer.frameLength)) throw AudioConverterError::failedToCreateBuffer();
        return averaged(buffer);
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::convertBuffer(const PCMBuffer& buffer, const AudioFormat& to) const {
    // Buffers with three or more channels leave here, ahead of the checks below; linearResample
    // makes its own.
    if (buffer.format.channels >= 3) return linearResample(buffer, to);
    // Written as !(rate > 0) so that NaN is refused along with zero and negative rates. The size
    // test protects averaged, which reads frameLength * channels samples.
    if (buffer.format.channels < 1 || !(buffer.format.sampleRate > 0) ||
        buffer.samples.size() < static_cast<size_t>(buffer.frameLength * buffer.format.channels))
        throw AudioConverterError::failedToCreateConverter();
    if (buffer.frameLength > std::numeric_limits<uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> mono = averaged(buffer);
    // The resampler is not called for an empty signal; the empty vector is returned as it is.
    std::vector<float> out = mono.empty() ? mono : resampleMono(mono, buffer.format.sampleRate, to.sampleRate);
    if (debug_) {
        std::ostringstream line;
        line << "Audio conversion: " << buffer.frameLength << " samples → " << out.size()
             << " samples, ratio: " << (buffer.frameLength ? double(out.size()) / double(buffer.frameLength) : 0.0);
        logger_.debug(line.str());
    }
    return out;
}

// Mixes to mono, then steps through the signal at the ratio of the two rates and interpolates
// between neighbouring samples. No low-pass filter is applied beyond that interpolation.
std::vector<float> AudioConverter::linearResample(const PCMBuffer& buffer, const AudioFormat& to) const {
    const int64_t channels = buffer.format.channels;
    const int64_t frames = buffer.frameLength;
    if (buffer.samples.size() < static_cast<size_t>(frames * channels)) throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> mono = averaged(buffer);
    // Equal rates need the channel mix alone.
    if (buffer.format.sampleRate == to.sampleRate) return mono;
    // Without two positive rates there is no ratio to step by.
    if (!(to.sampleRate > 0) || !(buffer.format.sampleRate > 0)) throw AudioConverterError::failedToCreateConverter();
    // Source frames per output sample. From 48000 to 16000 Hz it is 3, so 10 frames give 3
    // samples, taken at positions 0, 3 and 6; the fraction of a sample is dropped.
    const double ratio = buffer.format.sampleRate / to.sampleRate;
    const int64_t count = static_cast<int64_t>(static_cast<double>(frames) / ratio);
    std::vector<float> out(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
    for (int64_t i = 0; i < count; ++i) {
        double position = ratio * static_cast<double>(i);
        int64_t k = static_cast<int64_t>(position);
        float f = static_cast<float>(position - static_cast<double>(k));
        // At ratio 0.5, output 1 sits at position 0.5 and is the mean of samples 0 and 1. With 4
        // frames, output 7 sits at 3.5, where there is no sample 4 to blend with, so sample 3 is
        // repeated.
        if (k < frames - 1)
            out[i] = (1 - f) * mono[k] + mono[k + 1] * f;
        else if (k < frames)
            out[i] = mono[k];
    }
    if (debug_) {
        std::ostringstream line;
        line << "Manual resampling: " << channels << " channels → mono, " << buffer.format.sampleRate << "Hz → "
             << to.sampleRate << "Hz";
        logger_.debug(line.str());
    }
    return out;
}

std::vector<float> AudioConverter::resample(const std::vector<float>& samples, double sourceRate) const {
    if (samples.empty()) return {};
    // At the target rate the samples are returned unchanged, before any rate or length check.
    if (sourceRate == targetFormat_.sampleRate) return samples;
    if (!(sourceRate > 0) || !(targetFormat_.sampleRate > 0)) throw AudioConverterError::failedToCreateSourceFormat();
    if (samples.size() > std::numeric_limits<uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
    // Wrapped as a mono buffer so that convertBuffer does the work. The length was checked first,
    // which avoids copying an oversized vector only to have it refused.
    PCMBuffer buffer{AudioFormat::monoFloat(sourceRate), static_cast<int64_t>(samples.size()), samples};
    return convertBuffer(buffer, targetFormat_);
}

}  // namespace brookvoice
