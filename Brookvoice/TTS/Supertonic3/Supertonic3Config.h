#pragma once
// The Supertonic-3 configuration ("tts.json"): the waveform side (sample
// rate, samples per base chunk) and the latent side (base chunks per latent
// frame, latent channels per base chunk).
#include <cstdint>
#include <string>
#include <string_view>

namespace brookvoice {

struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = 0;     // "sample_rate"
        std::int64_t baseChunkSize = 0;  // "base_chunk_size"
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = 0;  // "chunk_compress_factor"
        std::int64_t latentDim = 0;            // "latent_dim"
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    std::int64_t sampleRate() const { return ae.sampleRate; }
    std::int64_t baseChunkSize() const { return ae.baseChunkSize; }
    std::int64_t chunkCompressFactor() const { return ttl.chunkCompressFactor; }
    std::int64_t latentDim() const { return ttl.latentDim; }
    bool operator==(const Supertonic3Config&) const = default;

    // 44100, 512, 6, 24.
    static const Supertonic3Config& defaults();

    // All six keys are required and the four values must be integers; other
    // keys are ignored. Throws std::runtime_error naming what is wrong.
    static Supertonic3Config decode(std::string_view json);
    // Exactly the six keys.
    std::string encode() const;
};

}  // namespace brookvoice
