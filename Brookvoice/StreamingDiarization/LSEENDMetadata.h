#pragma once
// An LS-EEND model's description of itself, read from the JSON text of its
// creator metadata entry "config": chunking, audio and mel geometry, and the
// sizes of the caches carried between chunks.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace brookvoice {

struct LSEENDMetadata {
    std::int64_t chunkSize = 0;          // output frames per model call
    float frameDurationSeconds = 0;      // seconds per output frame
    std::int64_t maxSpeakers = 0;        // slots of the output
    std::int64_t sampleRate = 0;
    std::int64_t maxNspks = 0;           // slots of the decoder caches
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;        // mel frames of left context around a chunk
    std::int64_t subsampling = 0;        // mel frames per output frame
    std::int64_t convDelay = 0;          // output frames of delay of the front end
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // The smallest power of two not below the window (1 for a window of 1).
    std::int64_t nFFT() const;
    // Mel frames in one model input.
    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    std::int64_t headDim() const { return nHeads != 0 ? nUnits / nHeads : 0; }

    // Keys in snake case ("max_nspks") or as the fields are named; all 16
    // are required. Throws LSEENDError(initializationFailed) naming the
    // first missing or mistyped key.
    static LSEENDMetadata fromJson(const nlohmann::json& json);
    static LSEENDMetadata fromJsonText(const std::string& text);
    nlohmann::json toJson() const;

    bool operator==(const LSEENDMetadata&) const = default;
};

}  // namespace brookvoice
