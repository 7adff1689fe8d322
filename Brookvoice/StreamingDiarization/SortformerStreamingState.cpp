/*
 * Reserves the two embedding buffers up front and empties the whole state when it is no longer
 * needed.
 */
#include "Brookvoice/StreamingDiarization/SortformerStreamingState.h"

namespace brookvoice {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(config.preEncoderDims), 0.0f) {
    // Room for a full cache plus one update period of frames, counted in floats.
    spkcache.reserve(static_cast<std::size_t>((config.spkcacheLen + config.spkcacheUpdatePeriod) * config.preEncoderDims));
    fifo.reserve(static_cast<std::size_t>((config.fifoLen + config.chunkLen) * config.preEncoderDims));
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    fifo.clear();
    spkcacheLength = 0;
    fifoLength = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
    meanSilenceEmbedding.clear();
    silenceFrameCount = 0;
}

}  // namespace brookvoice
