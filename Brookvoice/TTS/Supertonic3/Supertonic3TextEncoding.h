#pragma once
// What the Supertonic-3 models read: text chunks normalised, wrapped in
// language tags and turned into fixed rows of 128 ids with their masks; the
// Gaussian latent the vector estimator starts from; and model arrays made
// from flat lists.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

class Supertonic3UnicodeProcessor {
public:
    // Token id per code point (from "unicode_indexer.json").
    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;             // texts × 128
        std::vector<std::vector<std::vector<float>>> mask;      // texts × 1 × 128
    };
    // Throws Supertonic3Error (unsupportedLanguage, emptyText).
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;
    // The normalised text wrapped in its language tags.
    static std::string prepare(std::string_view text, const std::string& language);
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths,
                                                             std::int64_t maxLen);

private:
    std::vector<std::int64_t> indexer_;
};

struct Supertonic3LatentSampler {
    struct Latent {
        std::vector<float> noisyLatent;  // batch × channels × length
        std::vector<float> latentMask;   // batch × length
        std::int64_t bsz = 0, channels = 0, length = 0;
    };
    static std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);
    // `rng` gives uniform floats in [0, 1); by default the system's source.
    static Latent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate,
                                    std::int64_t baseChunkSize, std::int64_t chunkCompress, std::int64_t latentDim,
                                    std::function<float()> rng = {});
};

struct Supertonic3MultiArray {
    // Throws Supertonic3Error::invalidTensorShape when the count differs.
    static platform::ml::MLMultiArray makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape);
    static platform::ml::MLMultiArray makeInt32(const std::vector<std::int32_t>& values,
                                                const std::vector<std::int64_t>& shape);
    static std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);
};

}  // namespace brookvoice
