#pragma once
// Stateless helpers on speaker embeddings and records: the cosine distance
// every speaker comparison uses, an embedding quality check, the assignment
// decision, checked speaker creation, smoothing, and history bookkeeping.
// None throws; bad input gives +infinity, false or nothing, with a log line
// under the category "SpeakerUtilities".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Brookvoice/OnlineDiarization/Speaker.h"

namespace brookvoice {

struct AssignmentConfig {
    float maxDistanceForAssignment;
    float maxDistanceForUpdate;
    float minSpeakerDuration;
    float minSegmentDuration;

    static AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
    static AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
    // The desktop preset.
    static AssignmentConfig current() { return macOS(); }
};

struct AssignmentDecision {
    bool shouldAssign;
    bool shouldUpdate;
    float confidence;
    std::string reason;
};

struct SpeakerCreationParams {
    // An absent name becomes "Speaker <id>".
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                          SpeakerTime createdAt, SpeakerTime updatedAt);
    std::string id;
    std::string name;
    float duration;
    std::vector<float> embedding;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};

using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration;
    bool shouldRecalculate;
};

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate;
};

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate;
};

struct SpeakerMergeResult {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration;
    std::optional<std::vector<float>> newMainEmbedding;
};

struct SpeakerUtilities {
    // 1 - cosine similarity in [0, 2]; +infinity for empty, mismatched or
    // zero-length vectors. Unit vectors are compared by their dot product.
    static float cosineDistance(std::span<const float> a, std::span<const float> b);
    static bool validateEmbedding(std::span<const float> embedding, float minMagnitude = 0.1f);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                                  const AssignmentConfig& config = AssignmentConfig::current());
    // The first candidate of the smallest distance, and that distance.
    static std::pair<std::optional<Speaker>, float> findClosestSpeaker(std::span<const float> embedding,
                                                                       const std::vector<Speaker>& candidates);
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                                         float duration, const std::vector<float>& embedding,
                                                         const AssignmentConfig& config = AssignmentConfig::current());
    static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                float duration, const std::vector<float>& embedding,
                                                const AssignmentConfig& config = AssignmentConfig::current());
    static std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                             const std::vector<float>& next, float alpha = 0.9f);
    // `maxCapacity` must be at least 1.
    static std::optional<RawEmbeddingAddition> addRawEmbedding(std::vector<RawEmbedding> rawEmbeddings,
                                                               const SegmentId& segmentId,
                                                               const std::vector<float>& embedding,
                                                               SpeakerTime timestamp, std::size_t maxCapacity = 50);
    static RawEmbeddingRemoval removeRawEmbedding(std::vector<RawEmbedding> rawEmbeddings, const SegmentId& segmentId);
    static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
        const std::vector<float>& currentMainEmbedding, std::vector<RawEmbedding> currentRawEmbeddings,
        float currentDuration, const std::vector<float>& segmentEmbedding, float segmentDuration,
        const SegmentId& segmentId, float alpha = 0.9f, float minSegmentDuration = 1.0f);
    static SpeakerMergeResult mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                            const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                            std::size_t maxCapacity = 50);
    // The normalised mean of the embeddings as long as the first one.
    static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
};

}  // namespace brookvoice
