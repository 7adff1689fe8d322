#pragma once
// Fixed values of the Paraformer models.
#include <array>
#include <cstdint>

namespace brookvoice::ParaformerConfig {

inline constexpr std::int64_t featureDim = 560;
inline constexpr std::int64_t encoderDim = 512;
inline constexpr std::array<std::int64_t, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
// Encoder frames the decoder takes, and the limit on frames per call.
inline constexpr std::int64_t decoderEncFrames = 512;
inline constexpr std::int64_t decoderMaxTokens = 128;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int64_t sosId = 1;
inline constexpr std::int64_t eosId = 2;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;

// The first bucket that holds `frames`, else the largest.
std::int64_t pickEncoderBucket(std::int64_t frames);

}  // namespace brookvoice::ParaformerConfig
