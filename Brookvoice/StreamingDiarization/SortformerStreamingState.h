#pragma once
// What the streaming Sortformer carries from chunk to chunk: the FIFO of the
// latest frames' pre-encoder embeddings, the compressed speaker cache, the
// speaker probabilities of both (once known) and the running mean of the
// embeddings of silent frames. All arrays are frame-major: `preEncoderDims`
// values per embedding row, `numSpeakers` per prediction row.
#include <cstdint>
#include <optional>
#include <vector>

#include "Brookvoice/Hub/SortformerConfig.h"

namespace brookvoice {

struct SortformerStreamingState {
    // Empty FIFO and cache with room for their largest sizes; the silence
    // mean is `preEncoderDims` zeros.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Empties everything, the silence mean included (no zeros left): a state
    // must be made anew before it is updated again.
    void cleanup();

    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    // Absent until the cache first overflows its capacity.
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    // Absent until the first update.
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;
};

}  // namespace brookvoice
