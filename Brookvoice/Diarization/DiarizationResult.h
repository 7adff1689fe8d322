#pragma once
// The records that leave a diarizer: timed speaker turns, per-chunk
// embeddings, stage timings and the result that holds them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brookvoice/Diarization/SegmentId.h"

namespace brookvoice {

struct TimedSpeakerSegment {
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    // Drawn afresh for every segment made, never derived from the contents.
    SegmentId id;
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;

    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;

    // Keys in field order. Decoding requires every key with its type and
    // throws nlohmann::json::exception otherwise.
    nlohmann::ordered_json toJson() const;
    static ChunkEmbedding fromJson(const nlohmann::json& json);
};

class PipelineTimings {
public:
    // The two totals are derived from the six stages.
    PipelineTimings(double modelCompilationSeconds = 0, double audioLoadingSeconds = 0, double segmentationSeconds = 0,
                    double embeddingExtractionSeconds = 0, double speakerClusteringSeconds = 0,
                    double postProcessingSeconds = 0);

    double modelCompilationSeconds;
    double audioLoadingSeconds;
    double segmentationSeconds;
    double embeddingExtractionSeconds;
    double speakerClusteringSeconds;
    double postProcessingSeconds;
    double totalInferenceSeconds;
    double totalProcessingSeconds;

    std::map<std::string, double> stagePercentages() const;
    std::string bottleneckStage() const;

    nlohmann::ordered_json toJson() const;
    // Keeps the stored totals as they are.
    static PipelineTimings fromJson(const nlohmann::json& json);
};

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace brookvoice
