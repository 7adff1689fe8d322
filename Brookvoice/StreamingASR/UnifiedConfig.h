#pragma once
// The unified transducer family's window configuration, encoder precision
// and log-mel front end with per-band normalisation over the valid frames.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/Foundation/AudioMelSpectrogram.h"
#include "Brookvoice/Hub/ModelChoices.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

struct UnifiedConfig {
    std::int64_t leftFrames = 70;
    std::int64_t chunkFrames = 13;
    std::int64_t rightFrames = 13;
    std::int64_t sampleRate = 16000;
    std::int64_t frameSamples = 1280;
    std::int64_t melFeatures = 128;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    std::int64_t blankIdx = 1024;
    std::int64_t maxSymbolsPerFrame = 10;

    // The catalogue's values with the given chunk and look-ahead.
    static UnifiedConfig withChunk(std::int64_t chunkFrames, std::int64_t rightFrames) {
        UnifiedConfig c;
        c.chunkFrames = chunkFrames;
        c.rightFrames = rightFrames;
        return c;
    }

    std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const { return rightFrames * frameSamples; }
    std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    std::int64_t latencyMs() const {
        return sampleRate > 0 ? (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate : 0;
    }
    // "70_13_13".
    std::string contextSuffix() const {
        return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
    }
    bool operator==(const UnifiedConfig&) const = default;
};


namespace UnifiedEncoderPrecisions {
inline const char* rawValue(UnifiedEncoderPrecision p) { return p == UnifiedEncoderPrecision::int8 ? "int8" : "fp16"; }
inline std::optional<UnifiedEncoderPrecision> fromRawValue(const std::string& text) {
    if (text == "int8") return UnifiedEncoderPrecision::int8;
    if (text == "fp16") return UnifiedEncoderPrecision::fp16;
    return std::nullopt;
}
inline std::vector<UnifiedEncoderPrecision> allCases() {
    return {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};
}
}  // namespace UnifiedEncoderPrecisions

// The encoder's front end over one fixed-length window of samples.
struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;
    std::int64_t windowSamples = 0;
    std::int64_t totalFrames = 0;  // windowSamples / 160 + 1

    static UnifiedMelExtractor make(std::int64_t nMels, std::int64_t windowSamples);

    // "mel" [1, nMels, totalFrames] normalised per band over the valid
    // frames (zero after them) and "mel_length" [1] int32 = the valid frame
    // count, validCount / 160 capped at totalFrames. Throws the array's error.
    std::pair<platform::ml::MLMultiArray, platform::ml::MLMultiArray> features(std::span<const float> window,
                                                                                std::int64_t validCount) const;

    // The per-band normalisation of a frame-major [frames][nMels] array.
    static void normalise(std::vector<float>& frameMajor, std::int64_t nMels, std::int64_t frames, std::int64_t valid);
};

}  // namespace brookvoice
