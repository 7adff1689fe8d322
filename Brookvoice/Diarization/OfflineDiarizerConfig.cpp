/*
 * Holds the preset values, builds configurations from groups or from a flat argument list, and
 * derives window sizes in samples. Constructors and setters store what they are given without
 * checking it; `validate` is the one place where ranges are enforced. It throws on the first rule
 * broken, so the order of its checks decides which error a caller sees.
 */
#include "Brookvoice/Diarization/OfflineDiarizerConfig.h"

#include <cmath>
#include <limits>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"

namespace brookvoice {

using diarization_text::shortest;

// The values follow the field order of the struct: 10 s windows at 16000 Hz, no minimum durations,
// a step ratio of 0.2 and both thresholds at 0.5. That gives windows of 160000 samples, 32000
// apart.
const OfflineDiarizerConfig::Segmentation OfflineDiarizerConfig::Segmentation::community{10.0, 16000, 0.0, 0.0,
                                                                                       0.2,  0.5f,  0.5f};
const OfflineDiarizerConfig::Embedding OfflineDiarizerConfig::Embedding::community{32, true, 1.0,
                                                                                 EmbeddingSkipStrategy::none()};
// Threshold 0.6, Fa 0.07 and Fb 0.8, with the minimum, maximum and exact speaker counts all left
// open.
const OfflineDiarizerConfig::Clustering OfflineDiarizerConfig::Clustering::community{0.6, 0.07, 0.8,
                                                                                   std::nullopt, std::nullopt, std::nullopt};
const OfflineDiarizerConfig::VBx OfflineDiarizerConfig::VBx::community{20, 0.0001};
const OfflineDiarizerConfig::PostProcessing OfflineDiarizerConfig::PostProcessing::community{0.1, true};
// The duration is set although the feature is off, so switching `enabled` on alone gives a usable
// setting, and `validate` checks it either way.
const OfflineDiarizerConfig::ZeroVoteReembed OfflineDiarizerConfig::ZeroVoteReembed::disabled{false, 0.4};
const OfflineDiarizerConfig::Export OfflineDiarizerConfig::Export::none{std::nullopt};

OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                                             Export exportSettings, bool exposeChunkEmbeddings)
    : segmentation(segmentation),
      embedding(embedding),
      clustering(clustering),
      vbx(vbx),
      postProcessing(postProcessing),
      zeroVoteReembed(zeroVoteReembed),
      exportSettings(std::move(exportSettings)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

// The parameter order differs from the field order of the groups, and many neighbours share a
// type, so a swapped pair still compiles. Check each value against the braces below when adding or
// moving one.
OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             std::int64_t sampleRate, double segmentationStepRatio,
                                             std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                             EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration,
                                             double minGapDuration, bool exclusiveSegments, float speechOnsetThreshold,
                                             float speechOffsetThreshold, double segmentationMinDurationOn,
                                             double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                                             double convergenceTolerance, std::optional<std::string> embeddingExportPath)
    : segmentation{windowDuration,        sampleRate, segmentationMinDurationOn, segmentationMinDurationOff,
                   segmentationStepRatio, speechOnsetThreshold, speechOffsetThreshold},
      embedding{embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, embeddingSkipStrategy},
      clustering{clusteringThreshold, Fa, Fb, std::nullopt, std::nullopt, std::nullopt},
      vbx{maxVBxIterations, convergenceTolerance},
      postProcessing{minGapDuration, exclusiveSegments},
      zeroVoteReembed{false, 0.4},
      exportSettings{std::move(embeddingExportPath)},
      exposeChunkEmbeddings(false) {}

namespace {
// Truncation toward zero that saturates instead of overflowing.
std::int64_t truncatedToInt64(double value) {
    // Converting a NaN or an out-of-range double to an integer is undefined in C++, so these cases
    // are settled before the cast.
    if (std::isnan(value)) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >.
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}
}  // namespace

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    // 10.0 s at 16000 Hz gives 160000; a fraction of a sample is dropped.
    return truncatedToInt64(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    std::int64_t step = truncatedToInt64(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
    // Keeps the hop at 1 or more, so that code dividing by it or advancing by it cannot stall: a
    // window of 3 samples at ratio 0.2 would otherwise give 0.
    return step > 1 ? step : 1;
}

// Returns a changed copy. An argument left empty removes that limit, and the exact count is
// cleared so that it cannot compete with the range.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> minSpeakers,
                                                          std::optional<std::int64_t> maxSpeakers) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = minSpeakers;
    copy.clustering.maxSpeakers = maxSpeakers;
    copy.clustering.numSpeakers.reset();
    return copy;
}

// The reverse case: an exact count clears both limits.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t numSpeakers) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = numSpeakers;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    // The conditions below are written as the negation of what is wanted, because comparisons with
    // NaN are false: `!(x > 0)` rejects NaN, while `x <= 0` would let it through.
    auto invalid = [](const std::string& message) { throw OfflineDiarizationError::invalidConfiguration(message); };
    const double threshold = clustering.threshold;
    // The literal is sqrt(2) as a double, and the upper end is included.
    if (!(threshold > 0 && threshold <= 1.4142135623730951))
        invalid("clustering.threshold must be within (0, sqrt(2)], got " + shortest(threshold));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        invalid("clustering warm-start Fa/Fb must be positive (Fa=" + shortest(clustering.warmStartFa) +
                ", Fb=" + shortest(clustering.warmStartFb) + ")");
    if (!(segmentation.windowDurationSeconds > 0))
        invalid("segmentation.windowDurationSeconds must be positive, got " +
                shortest(segmentation.windowDurationSeconds));
    if (!(segmentation.sampleRate >= 1)) invalid("sampleRate must be positive");
    // Every window becomes one model input of that many samples, indexed
    // with 32-bit counts further down; reject what cannot be represented.
    const double windowSamples = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
    // Tested on the product as a double, before any truncation. The limit is 2^31, and an infinite
    // window duration, which passes the positive test above, is stopped here.
    if (!(windowSamples < 2147483648.0))
        invalid("segmentation window of " + shortest(windowSamples) + " samples exceeds the supported size");
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        invalid("segmentation.stepRatio must be within (0, 1], got " + shortest(segmentation.stepRatio));
    // Both batch limits carry their own error code, so callers can tell them from the other
    // settings.
    if (!(embedding.batchSize >= 1)) throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1)) invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) invalid("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0)) invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) invalid("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0))
        invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " + shortest(zeroVoteReembed.minDurationSeconds));
    if (!(segmentation.minDurationOn >= 0)) invalid("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0)) invalid("segmentation.minDurationOff must be >= 0");
    const float onset = segmentation.speechOnsetThreshold;
    if (!(onset >= 0 && onset <= 1)) invalid("speechOnsetThreshold must be within [0, 1], got " + shortest(onset));
    const float offset = segmentation.speechOffsetThreshold;
    // Runs after the onset check, so the upper limit is already known to lie within [0, 1]. Equal
    // thresholds are allowed, as in the preset.
    if (!(offset >= 0 && offset <= onset))
        invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + shortest(offset));
}

}  // namespace brookvoice
