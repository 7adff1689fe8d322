#pragma once
// Online speaker diarization in fixed chunks (10 s by default): each chunk's
// up to three local speakers are found by the segmentation model, embedded
// by the embedding model and matched against a speaker database kept for the
// life of the manager, so one voice keeps one id ("1", "2", ...) across
// chunks and calls; the frame grid becomes timed speaker segments.
//
// No locks: one caller at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Brookvoice/Diarization/AudioValidation.h"
#include "Brookvoice/Diarization/DiarizationResult.h"
#include "Brookvoice/Diarization/DiarizerConfig.h"
#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/OnlineDiarization/DiarizerModels.h"
#include "Brookvoice/OnlineDiarization/EmbeddingExtractor.h"
#include "Brookvoice/OnlineDiarization/SegmentationProcessor.h"
#include "Brookvoice/OnlineDiarization/SpeakerManager.h"

namespace brookvoice {

// Seconds spent on one chunk's three stages.
struct ChunkTimings {
    double segmentationTime = 0;
    double embeddingTime = 0;
    double clusteringTime = 0;
};

// The frame clock of one chunk: frame f starts at start + step x f.
struct SlidingWindow {
    double start = 0;
    double duration = 0.0619375;
    double step = 0.016875;
    double time(std::int64_t frame) const { return start + step * static_cast<double>(frame); }
};

class DiarizerManager {
public:
    static constexpr double frameStepSeconds = 0.016875;
    static constexpr std::int64_t segmentationSamples = 160000;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

    const DiarizerConfig& config() const { return config_; }
    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<platform::ml::MLModel> segmentationModel() const;
    const std::optional<DiarizerModels>& models() const { return models_; }

    // Takes the models and makes a new embedding extractor; the speaker
    // database is left as it is.
    void initialize(const DiarizerModels& models);
    // Drops the models; the extractor and the speaker database stay.
    void cleanup();

    bool validateEmbedding(std::span<const float> embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Seeds the database; speakers already there (and permanent ones) stay.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One embedding of a whole clip, as the model gives it. Throws
    // DiarizerError (notInitialized, processingFailed, embeddingExtractionFailed).
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Diarizes samples at `sampleRate` starting at `atTime` seconds. Progress
    // is the fraction of samples done after each chunk, then 1.0. Throws
    // DiarizerError (notInitialized; processingFailed for a chunk duration
    // of less than a second or an overlap not below it) or a model's error.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000,
                                                 double atTime = 0,
                                                 const std::function<void(double)>& progressHandler = {});

    // Readable and replaceable by the caller.
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;
    SpeakerManager speakerManager;

    const AppLogger logger;

private:
    struct ChunkOutcome {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };
    ChunkOutcome processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                 const DiarizerModels& models, std::int64_t chunkSize,
                                                 std::vector<float>& chunkBuffer);
    static std::vector<float> calculateSpeakerActivities(const SegmentationGrid& grid);
    std::vector<TimedSpeakerSegment> createTimedSegments(const SegmentationGrid& binarizedSegments,
                                                         const SlidingWindow& slidingWindow,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& speakerActivities) const;

    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    AudioValidation audioValidation_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace brookvoice
