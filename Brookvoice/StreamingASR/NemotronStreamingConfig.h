#pragma once
// The English cache-aware streaming model package: its three chunk sizes
// with their repositories, and the model dimensions read from a folder's
// "metadata.json".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/Hub/Repo.h"

namespace brookvoice {

enum class NemotronChunkSize : std::int64_t { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

namespace NemotronChunkSizes {
const std::vector<NemotronChunkSize>& allCases();
std::optional<NemotronChunkSize> fromRawValue(std::int64_t value);
inline std::int64_t rawValue(NemotronChunkSize size) { return static_cast<std::int64_t>(size); }
Repo repo(NemotronChunkSize size);
// "nemotron_coreml_" + the raw value + "ms".
std::string subdirectory(NemotronChunkSize size);
}  // namespace NemotronChunkSizes

struct NemotronStreamingConfig {
    static constexpr const char* encoderDimKey = "encoder_dim";

    // The 2240 ms model's values.
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // Reads "metadata.json": a missing or ill-typed value takes the reader's
    // default (the 1120 ms model's frame counts). Throws the file system's
    // or parser's error, and ASRError "Invalid metadata.json format" when
    // the top level is not an object.
    static NemotronStreamingConfig from(const std::filesystem::path& metadataFile);
    static NemotronStreamingConfig fromJsonText(const std::string& text);
    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace brookvoice
