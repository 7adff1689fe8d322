/*
 * Turns a clip into mel features once, in the constructor, and then moves a cursor over them. Each
 * next() copies one core with its contexts and advances startFeat to that core's end, so
 * successive chunks overlap in context but not in core.
 */
#include "Brookvoice/StreamingDiarization/SortformerFeatureLoader.h"

#include <algorithm>

#include "Brookvoice/Foundation/AudioMelSpectrogram.h"

namespace brookvoice {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(config.chunkLeftContext * config.subsamplingFactor),
      rc(config.chunkRightContext * config.subsamplingFactor),
      chunkLen(config.chunkLen * config.subsamplingFactor),
      melFeatures(config.melFeatures) {
    AudioMelSpectrogram mel;
    auto result = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    featSeq = std::move(result.mel);
    featLength = result.numFrames;
    featSeqLength = result.melLength;
    // With 1000 frames, rc 56 and chunkLen 48 this is 944 / 48 = 19; a clip shorter than the right
    // context gives 0.
    numChunks = std::max<std::int64_t>(0, (featLength - rc) / chunkLen);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    if (startFeat >= endFeat || endFeat + rc > featLength) return std::nullopt;
    const std::int64_t leftOffset = std::min(startFeat, lc);
    const std::int64_t first = startFeat - leftOffset;
    const std::int64_t last = endFeat + rc;
    Chunk chunk;
    chunk.chunkFeatures.assign(featSeq.begin() + first * melFeatures, featSeq.begin() + last * melFeatures);
    // The second term is featSeqLength - first, so frames copied from beyond the valid length stay
    // uncounted.
    chunk.chunkLength = std::max<std::int64_t>(0, std::min(last - first, featSeqLength - startFeat + leftOffset));
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rc;
    startFeat = endFeat;
    return chunk;
}

}  // namespace brookvoice
