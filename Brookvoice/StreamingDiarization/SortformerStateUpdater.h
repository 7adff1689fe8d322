#pragma once
// Decides what the streaming Sortformer model sees with the next chunk. After
// each step the chunk's core embeddings join the FIFO; an overfull FIFO moves
// its oldest frames (at least `spkcacheUpdatePeriod` at once) into the speaker
// cache, and an overfull cache is compressed back to `spkcacheLen` frames,
// keeping for every speaker the frames that are most clearly that speaker
// alone plus `spkcacheSilFramesPerSpk` rows standing for silence (the running
// mean of silent frames' embeddings).
//
// Arrays are frame-major: S = numSpeakers values per prediction row, D =
// preEncoderDims per embedding row. The model's predictions cover the cache
// frames, then the FIFO frames, then the chunk's left context, core and
// right context.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/SortformerConfig.h"
#include "Brookvoice/StreamingDiarization/SortformerStreamingState.h"
#include "Brookvoice/StreamingDiarization/StreamingUpdateResult.h"

namespace brookvoice {

struct SortformerStateUpdater {
    explicit SortformerStateUpdater(const SortformerConfig& config);

    // Updates the state in place and returns the chunk's confirmed (core) and
    // tentative (right context) predictions. `chunk` holds the chunk's
    // embeddings cut to its valid frames; the contexts are model frames.
    // Throws SortformerError (insufficientPredsLength, insufficientChunkLength)
    // with only the FIFO predictions refreshed, or invalidState for a state
    // emptied by `cleanup()`.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    // 1 / (1 + e^-x) of every element.
    static std::vector<float> applySigmoid(std::span<const float> values);

    // The steps of an update, each on frame-major arrays.
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, std::int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;
    std::vector<float> getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, std::int64_t frameCount,
                          std::int64_t minPosScores) const;
    // Adds `scaleFactor` to each speaker's k best finite scores (earlier frame first on ties).
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float scaleFactor) const;
    // The K chosen frames speaker by speaker, each group followed by its
    // silence placeholders, and which entries are disabled (index 0).
    std::pair<std::vector<std::int64_t>, std::vector<bool>> getTopKIndices(const std::vector<float>& scores,
                                                                          std::int64_t frameCount,
                                                                          std::int64_t k) const;

    AppLogger logger;
    SortformerConfig config;
};

}  // namespace brookvoice
