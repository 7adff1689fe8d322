#pragma once
// The speech package's one door for audio input: any audio file, PCM buffer
// or bare array of samples becomes one channel of 32-bit float samples at the
// converter's target rate (16 kHz unless another rate is asked for).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brookvoice/Audio/PCMBuffer.h"
#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

class AudioConverterError : public std::runtime_error {
public:
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat
    };
    static AudioConverterError conversionFailed(const std::optional<std::string>& underlying) {
        return {Kind::conversionFailed, "Audio conversion failed: " + underlying.value_or("Unknown error")};
    }
    static AudioConverterError sampleBufferCopyFailed(int32_t status) {
        return {Kind::sampleBufferCopyFailed,
                "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")"};
    }
    static AudioConverterError failedToCreateConverter() { return {Kind::failedToCreateConverter, "Failed to create audio converter"}; }
    static AudioConverterError failedToCreateBuffer() { return {Kind::failedToCreateBuffer, "Failed to create conversion buffer"}; }
    static AudioConverterError sampleBufferFormatMissing() {
        return {Kind::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
    }
    static AudioConverterError failedToCreateSourceFormat() {
        return {Kind::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."};
    }
    Kind kind() const { return kind_; }

private:
    AudioConverterError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

class AudioConverter {
public:
    // Target: 32-bit float, one channel, non-interleaved, at `sampleRate`.
    explicit AudioConverter(double sampleRate = 16000, bool debug = false);
    // A target format; its rate is used, the output is always one channel.
    AudioConverter(const AudioFormat& targetFormat, bool debug);

    const AudioFormat& targetFormat() const { return targetFormat_; }

    // The whole file, its channels mixed (DownMix), resampled as it streams. File
    // errors pass through as platform::MediaError.
    std::vector<float> resampleAudioFile(const std::filesystem::path& url) const;
    std::vector<float> resampleAudioFile(const std::string& path) const { return resampleAudioFile(std::filesystem::path(path)); }

    // A buffer already in the target form is copied; otherwise its channels
    // are mixed (DownMix) and resampled (three or more channels linearly).
    std::vector<float> resampleBuffer(const PCMBuffer& buffer) const;

    // One channel at `sourceRate`; empty input gives empty output, equal rates the input.
    std::vector<float> resample(const std::vector<float>& samples, double sourceRate) const;

private:
    bool isTargetFormat(const AudioFormat& format) const;
    std::vector<float> convertBuffer(const PCMBuffer& buffer, const AudioFormat& to) const;
    std::vector<float> linearResample(const PCMBuffer& buffer, const AudioFormat& to) const;

    AppLogger logger_;
    AudioFormat targetFormat_;
    bool debug_;
};

}  // namespace brookvoice
