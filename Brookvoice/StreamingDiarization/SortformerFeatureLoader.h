#pragma once
// Cuts a whole 16 kHz clip into the streaming Sortformer's model chunks: the
// clip's log-mel features are computed at once, then each `next()` hands out
// one core of `chunkLen` model frames with up to `chunkLeftContext` frames
// before it and its whole right context after it. All lengths are mel frames.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Brookvoice/Hub/SortformerConfig.h"

namespace brookvoice {

struct SortformerFeatureLoader {
    struct Chunk {
        std::vector<float> chunkFeatures;  // frame-major, melFeatures values per frame
        std::int64_t chunkLength;          // valid frames
        std::int64_t leftOffset;           // left-context frames before the core
        std::int64_t rightOffset;          // right-context frames after the core
    };

    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk; nothing once no further core has its whole right
    // context. Frames after the last such chunk are never handed out.
    std::optional<Chunk> next();

    std::int64_t numChunks = 0;
    std::int64_t lc = 0;
    std::int64_t rc = 0;
    std::int64_t chunkLen = 0;
    std::int64_t melFeatures = 0;
    std::vector<float> featSeq;
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;
    std::int64_t endFeat = 0;
};

}  // namespace brookvoice
