/*
 * Maps chunk sizes to their repositories and folder names, and reads the model dimensions from
 * JSON metadata. The file reader passes the whole text to fromJsonText, which takes each field on
 * its own through integer or shape, so one ill-typed field doesn't affect the others.
 */
#include "Brookvoice/StreamingASR/NemotronStreamingConfig.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/ASRError.h"

namespace brookvoice {

namespace NemotronChunkSizes {

const std::vector<NemotronChunkSize>& allCases() {
    // Built once, on the first call, so the returned reference stays valid. fromRawValue searches
    // this list, so a new size must be added here to be found.
    static const std::vector<NemotronChunkSize> all{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                    NemotronChunkSize::ms560};
    return all;
}

std::optional<NemotronChunkSize> fromRawValue(std::int64_t value) {
    for (auto size : allCases())
        if (rawValue(size) == value) return size;
    return std::nullopt;
}

Repo repo(NemotronChunkSize size) {
    switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    // Leaves the switch for the return below, which gives every path a value.
    case NemotronChunkSize::ms560: break;
    }
    return Repo::nemotronStreaming560;
}

std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

}  // namespace NemotronChunkSizes

namespace {

std::int64_t integer(const nlohmann::json& root, const char* key, std::int64_t fallback) {
    auto it = root.find(key);
    // A number written with a fraction, such as 16000.0, isn't an integer to the parser and takes
    // the fallback too.
    if (it == root.end() || !it->is_number_integer()) return fallback;
    return it->get<std::int64_t>();
}

std::vector<std::int64_t> shape(const nlohmann::json& root, const char* key, std::vector<std::int64_t> fallback) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_array()) return fallback;
    std::vector<std::int64_t> out;
    for (const auto& v : *it) {
        // One non-integer element discards the whole array, so [1, 24, null, 8] gives the fallback
        // and never a partial shape. An empty array is accepted as an empty shape.
        if (!v.is_number_integer()) return fallback;
        out.push_back(v.get<std::int64_t>());
    }
    return out;
}

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromJsonText(const std::string& text) {
    const auto root = nlohmann::json::parse(text);
    if (!root.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");
    NemotronStreamingConfig c;
    c.sampleRate = integer(root, "sample_rate", 16000);
    c.melFeatures = integer(root, "mel_features", 128);
    // The fallback differs from the struct's own initialiser: an empty object gives 112 frames
    // here and a total of 121 with the 9 cached ones, where a default-made config has 224 and 233.
    c.chunkMelFrames = integer(root, "chunk_mel_frames", 112);
    c.chunkMs = integer(root, "chunk_ms", 1120);
    c.preEncodeCache = integer(root, "pre_encode_cache", 9);
    c.totalMelFrames = integer(root, "total_mel_frames", 121);
    c.vocabSize = integer(root, "vocab_size", 1024);
    c.blankIdx = integer(root, "blank_idx", 1024);
    c.encoderDim = integer(root, encoderDimKey, 1024);
    c.decoderHidden = integer(root, "decoder_hidden", 640);
    c.decoderLayers = integer(root, "decoder_layers", 2);
    c.cacheChannelShape = shape(root, "cache_channel_shape", {1, 24, 70, 1024});
    c.cacheTimeShape = shape(root, "cache_time_shape", {1, 24, 1024, 8});
    return c;
}

NemotronStreamingConfig NemotronStreamingConfig::from(const std::filesystem::path& metadataFile) {
    std::ifstream in(metadataFile, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Cannot read metadata.json", metadataFile,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    std::ostringstream text;
    // An empty file gives empty text, which the parser rejects with its own error.
    text << in.rdbuf();
    return fromJsonText(text.str());
}

}  // namespace brookvoice
