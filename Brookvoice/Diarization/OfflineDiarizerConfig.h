/*
 * Plain settings grouped by stage, with two ways to reach them: the group members themselves and
 * flat accessors that return references into the groups. Both touch the same storage, so they
 * cannot drift apart. Values may be out of range while a configuration is being built; `validate`
 * has to run before they are used.
 */
#pragma once
// Every setting of the offline diarizer, grouped by pipeline stage, with the
// community presets and the check made before each run.
#include <cstdint>
#include <optional>
#include <string>

namespace brookvoice {

// A mode with the threshold that belongs to it; with `none` the factory leaves the threshold at 0.
// Equality compares both fields, so two values of kind `none` with different thresholds are not
// equal.
struct EmbeddingSkipStrategy {
    enum class Kind { none, maskSimilarity };
    Kind kind = Kind::none;
    float threshold = 0;

    static EmbeddingSkipStrategy none() { return {}; }
    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    bool operator==(const EmbeddingSkipStrategy&) const = default;
};

struct OfflineDiarizerConfig {
    // The first two fields multiply to the window length in samples, and `stepRatio` scales that
    // to the hop. The fields are set by position in the source file, so reordering them changes
    // what the presets mean.
    struct Segmentation {
        double windowDurationSeconds;
        std::int64_t sampleRate;
        double minDurationOn;
        double minDurationOff;
        // Hop as a fraction of the window, in (0, 1]. At 0.2, windows of 10 s start 2 s apart; at
        // 1 they do not overlap.
        double stepRatio;
        float speechOnsetThreshold;
        // Within [0, speechOnsetThreshold], so lowering the onset alone can make a configuration
        // invalid.
        float speechOffsetThreshold;
        static const Segmentation community;
    };
    struct Embedding {
        // From 1 to 32.
        std::int64_t batchSize;
        bool excludeOverlap;
        double minSegmentDurationSeconds;
        EmbeddingSkipStrategy skipStrategy;
        static const Embedding community;
    };
    struct Clustering {
        // Must lie in (0, sqrt(2)].
        double threshold;
        double warmStartFa;
        double warmStartFb;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        // An exact count. The `withSpeakers` overloads keep either this or the two limits; setting
        // the fields directly can leave all three filled.
        std::optional<std::int64_t> numSpeakers;
        static const Clustering community;
    };
    struct VBx {
        // At least 1, and the tolerance must be above 0.
        std::int64_t maxIterations;
        double convergenceTolerance;
        static const VBx community;
    };
    struct PostProcessing {
        double minGapDurationSeconds;
        bool exclusiveSegments;
        static const PostProcessing community;
    };
    struct ZeroVoteReembed {
        // When false, a run builds no span embedder and the duration goes unused.
        bool enabled;
        double minDurationSeconds;
        static const ZeroVoteReembed disabled;
    };
    struct Export {
        // Empty means that no embeddings file is written.
        std::optional<std::string> embeddingsPath;
        static const Export none;
    };

    Segmentation segmentation = Segmentation::community;
    Embedding embedding = Embedding::community;
    Clustering clustering = Clustering::community;
    VBx vbx = VBx::community;
    PostProcessing postProcessing = PostProcessing::community;
    ZeroVoteReembed zeroVoteReembed = ZeroVoteReembed::disabled;
    Export exportSettings = Export::none;
    // When false, the chunk embeddings of a result stay unset, which differs from an empty list.
    bool exposeChunkEmbeddings = false;

    // The presets of every group, chunk embeddings not exposed.
    OfflineDiarizerConfig() = default;
    // Takes whole groups, for callers that change one stage and pass presets for the others.
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export exportSettings,
                          bool exposeChunkEmbeddings);
    // The flat form: no speaker counts, re-embedding off at 0.4 s, chunk
    // embeddings not exposed.
    OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration, std::int64_t sampleRate,
                          double segmentationStepRatio, std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                          EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration, double minGapDuration,
                          bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold,
                          double segmentationMinDurationOn, double segmentationMinDurationOff,
                          std::int64_t maxVBxIterations, double convergenceTolerance,
                          std::optional<std::string> embeddingExportPath = std::nullopt);

    static OfflineDiarizerConfig defaultConfig() { return {}; }

    // Flat accessors over the groups' storage.
    double& clusteringThreshold() { return clustering.threshold; }
    // Assigning through an accessor, as in `config.Fa() = 0.1`, writes to the group at once and
    // without a range check. The accessors are not const, so a const configuration is read through
    // its groups.
    double& Fa() { return clustering.warmStartFa; }
    double& Fb() { return clustering.warmStartFb; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    std::int64_t& sampleRate() { return segmentation.sampleRate; }
    double& segmentationStepRatio() { return segmentation.stepRatio; }
    double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
    double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    std::optional<std::string>& embeddingExportPath() { return exportSettings.embeddingsPath; }

    // Window length and hop in samples (the hop at least 1). Values beyond
    // the 64-bit range saturate; `validate` rejects windows that large.
    std::int64_t samplesPerWindow() const;
    // Derived from the truncated window length, not from the duration directly.
    std::int64_t samplesPerStep() const;

    // Both overloads leave this object untouched. Two arguments set limits and drop the exact
    // count; a single one does the opposite.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> minSpeakers,
                                       std::optional<std::int64_t> maxSpeakers) const;
    OfflineDiarizerConfig withSpeakers(std::int64_t numSpeakers) const;

    // Throws OfflineDiarizationError (invalidConfiguration, invalidBatchSize).
    void validate() const;
};

}  // namespace brookvoice
