/*
 * Keeps the engine's numbers as compile-time constants, which the default configuration is built
 * from, while the language lists sit behind functions.
 */
#pragma once
// The Supertonic-3 engine's fixed numbers and languages.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace brookvoice {

struct Supertonic3Constants {
    static constexpr std::int64_t sampleRate = 44100;
    static constexpr std::int64_t baseChunkSize = 512;
    // One latent frame covers 512 * 6 = 3072 samples, about 70 ms at 44100 Hz.
    static constexpr std::int64_t chunkCompressFactor = 6;
    // Counted per base chunk, so a latent frame of six chunks holds 24 * 6 = 144 channels.
    static constexpr std::int64_t latentDim = 24;
    static constexpr std::int64_t ttlStyleTokens = 50;
    static constexpr std::int64_t ttlStyleDim = 256;
    static constexpr std::int64_t dpStyleTokens = 8;
    static constexpr std::int64_t dpStyleDim = 16;
    static constexpr std::int64_t textEmbDim = 256;
    static constexpr std::int64_t textTFixed = 128;
    static constexpr std::int64_t defaultTotalSteps = 8;
    static constexpr float defaultSpeed = 1.05f;
    static constexpr float defaultSilenceDuration = 0.05f;
    // Chunk limits are counted in characters, with a lower one for CJK text.
    static constexpr std::int64_t maxChunkLengthLatin = 70;
    static constexpr std::int64_t maxChunkLengthCJK = 57;
    // 32 lower-case codes, "en" first, "na" last.
    static const std::vector<std::string>& availableLanguages();
    // "ko" and "ja".
    static const std::set<std::string>& cjkLanguages();
};

}  // namespace brookvoice
