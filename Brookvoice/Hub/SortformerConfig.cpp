/*
 * Builds diarizer configurations, either from caller values that are corrected on the way in or as
 * shared presets taken from the model catalogue. Presets are looked up by name or by variant, and
 * both routes return a reference to the same object.
 */
#include "Brookvoice/Hub/SortformerConfig.h"

#include <algorithm>

#include "Brookvoice/Hub/ModelNames.h"

namespace brookvoice {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision,
                                   std::int64_t chunkLen, std::int64_t chunkLeftContext,
                                   std::int64_t chunkRightContext, std::int64_t fifoLen, std::int64_t spkcacheLen,
                                   std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                   std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                   float minPosScoresRate, bool debugMode)
    : modelVariant(modelVariant),
      precision(precision),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
      debugMode(debugMode),
      silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold),
      scoresBoostLatest(scoresBoostLatest),
      strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate),
      minPosScoresRate(minPosScoresRate) {
    // The chunk length is corrected first because the update period's bounds depend on it. The
    // parameters hide the fields of the same name, hence `this->`.
    const std::int64_t chunk = chunkLen > 1 ? chunkLen : 1;
    this->chunkLen = chunk;
    // With 3 silence frames per speaker the floor is (3 + 1) x 4 = 16, so 188 stays and 10 becomes
    // 16.
    this->spkcacheLen = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
    // With chunk 6 and FIFO 40 the range is 6 to 46: 31 stays, 100 becomes 46 and 2 becomes 6. The
    // chunk length is applied last, so it wins if the bounds ever cross.
    this->spkcacheUpdatePeriod = std::max(chunk, std::min(spkcacheUpdatePeriod, fifoLen + chunk));
}

// The presets are the catalogue's variant rows, which already satisfy the
// constructor's corrections.
const SortformerConfig& SortformerConfig::defaultConfig() { return fastV2_1(); }

// Each preset is built on its first call, once even with several threads, and the reference stays
// valid until the program exits. `name` serves as both the method and the enumerator, so the two
// must be spelled alike.
#define SORTFORMER_PRESET(name)                                                                 \
    const SortformerConfig& SortformerConfig::name() {                                          \
        static const SortformerConfig config = ModelNames::Sortformer::defaultConfiguration(Variant::name); \
        return config;                                                                          \
    }
SORTFORMER_PRESET(fastV2)
SORTFORMER_PRESET(fastV2_1)
SORTFORMER_PRESET(balancedV2)
SORTFORMER_PRESET(balancedV2_1)
SORTFORMER_PRESET(highContextV2)
SORTFORMER_PRESET(highContextV2_1)
SORTFORMER_PRESET(efficientV2_1)
#undef SORTFORMER_PRESET

const SortformerConfig& SortformerConfig::preset(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return fastV2();
        case Variant::fastV2_1: return fastV2_1();
        case Variant::balancedV2: return balancedV2();
        case Variant::balancedV2_1: return balancedV2_1();
        case Variant::highContextV2: return highContextV2();
        case Variant::highContextV2_1: return highContextV2_1();
        case Variant::efficientV2_1: return efficientV2_1();
    }
    // Reached only by a value outside the enumerators.
    return defaultConfig();
}

float SortformerConfig::frameDurationSeconds() const {
    // 8 x 160 / 16000, multiplied before dividing.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    // The chunk and its contexts count only through their sum: 6 + 1 + 7 gives 14 x 8 = 112 mel
    // frames, as does any other split of 14.
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

}  // namespace brookvoice
