/*
 * Works on copies and returns new values, so callers decide what to store; the only state held
 * here is a logger. One quality check guards creation, smoothing and history growth, and
 * embeddings are scaled to unit length before they are blended. An update with a segment runs that
 * check, appends to the history and then smooths the main embedding, while a merge joins two
 * histories and averages what is kept. The recalculation flags only advise the caller; nothing
 * here acts on them.
 */
#include "Brookvoice/OnlineDiarization/SpeakerUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/VDSPOperations.h"
#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

namespace {

// Built on first use, so a call made during another file's static initialisation still finds a
// ready logger.
const AppLogger& logger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

enum class EmbeddingIssue { none, empty, lowMagnitude, nonFinite };

// The first failing check, in the order the checks are made.
EmbeddingIssue embeddingIssue(std::span<const float> embedding, float minMagnitude, float* magnitude) {
    // Leaves `*magnitude` unwritten, so callers set it to 0 beforehand.
    if (embedding.empty()) return EmbeddingIssue::empty;
    float sum = 0;
    bool finite = true;
    for (float v : embedding) {
        sum += v * v;
        finite = finite && std::isfinite(v);
    }
    *magnitude = std::sqrt(sum);
    // Written as a negated comparison so that a NaN magnitude fails too. A vector holding NaN is
    // therefore reported as low magnitude, while one with an infinity but no NaN gets past this
    // line and is reported as non-finite.
    if (!(*magnitude > minMagnitude)) return EmbeddingIssue::lowMagnitude;
    if (!finite) return EmbeddingIssue::nonFinite;
    return EmbeddingIssue::none;
}

// Sorts only when something must be dropped; a list within the capacity comes back in its original
// order.
std::vector<RawEmbedding> newestFirst(std::vector<RawEmbedding> entries, std::size_t capacity) {
    if (entries.size() <= capacity) return entries;
    // The stable sort keeps entries with equal timestamps in their given order, so in a merge the
    // first speaker's entries win such ties.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(capacity), entries.end());
    return entries;
}

}  // namespace

float SpeakerUtilities::cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return std::numeric_limits<float>::infinity();
    }
    float dot = 0, sa = 0, sb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        sa += a[i] * a[i];
        sb += b[i] * b[i];
    }
    // NaN in either vector also fails this test and ends in the infinite distance below.
    if (sa > 0 && sb > 0) {
        // These are squared lengths; when both are within 0.001 of 1, the division is skipped.
        // Otherwise (3,4) and (4,3) give 24 / (5 * 5) = 0.96, a distance of 0.04.
        const bool unit = std::fabs(sa - 1) <= 0.001f && std::fabs(sb - 1) <= 0.001f;
        const float similarity = unit ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
        // Rounding can push the similarity slightly past -1 or 1; this line and the min below keep
        // the distance from exceeding 2 or going negative.
        if (similarity <= -1) return 2;
        return 1 - std::min(similarity, 1.0f);
    }
    logger().warning("Zero magnitude embedding detected");
    return std::numeric_limits<float>::infinity();
}

// The magnitude must exceed the minimum, so one exactly equal to it fails. Each failure logs its
// own line, which updateSpeakerWithSegment avoids for its first check by calling embeddingIssue
// directly.
bool SpeakerUtilities::validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    float magnitude = 0;
    switch (embeddingIssue(embedding, minMagnitude, &magnitude)) {
    case EmbeddingIssue::none: return true;
    case EmbeddingIssue::empty: logger().error("Empty embedding"); return false;
    case EmbeddingIssue::lowMagnitude:
        logger().warning("Low magnitude embedding: " + diarization_text::shortest(magnitude));
        return false;
    case EmbeddingIssue::nonFinite: logger().error("Embedding contains NaN or Inf"); return false;
    }
    return false;
}

// A distance below 0.2 assigns whatever the duration. With the desktop preset, 0.1 at 0.5 s is
// assigned without an update, 0.5 at 5 s is assigned but not updated because 0.5 exceeds 0.45, and
// 0.4 at 5 s gets both.
AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                         const AssignmentConfig& config) {
    // Not clamped: a distance above 1 gives a negative confidence.
    const float confidence = 1 - distance;
    if (distance < 0.2f)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration)
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    // When both distance and duration fail, the reason names the distance.
    return {false, false, confidence,
            distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

std::pair<std::optional<Speaker>, float> SpeakerUtilities::findClosestSpeaker(std::span<const float> embedding,
                                                                              const std::vector<Speaker>& candidates) {
    const Speaker* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        // Strictly smaller, so the earlier candidate wins a tie and an infinite distance is never
        // chosen. With no comparable candidate the result is no speaker and infinity.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &candidate;
        }
    }
    if (!best) return {std::nullopt, bestDistance};
    // The speaker is returned as a copy; changing it does not touch the candidate list.
    return {*best, bestDistance};
}

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, SpeakerTime createdAt,
                                             SpeakerTime updatedAt)
    : id(std::move(id)),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {
    // Reads the member through `this->id`, because the parameter of the same name has already been
    // moved from. A name that is given but empty is kept.
    this->name = name ? std::move(*name) : "Speaker " + this->id;
}

// Checks the duration first, so a short segment fails without its embedding being examined.
// Success carries a normalised copy of the embedding, and one clock reading serves as both
// creation and update time.
SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(const std::string& id,
                                                                const std::optional<std::string>& name, float duration,
                                                                const std::vector<float>& embedding,
                                                                const AssignmentConfig& config) {
    if (duration < config.minSpeakerDuration)
        return SpeakerCreationFailure{"Duration " + diarization_text::shortest(duration) + " < minimum " +
                                      diarization_text::shortest(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding)) return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    const SpeakerTime now = SpeakerClock::now();
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       float duration, const std::vector<float>& embedding,
                                                       const AssignmentConfig& config) {
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    // The failure case has returned above, so the variant must hold the parameters and this get
    // cannot throw.
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt,
                   false);
}

// `alpha` is the weight of the current embedding. With 0.9, current (1,0) and next (0,1) blend to
// (0.9,0.1), which normalises to about (0.994,0.110). Only `next` gets the quality check;
// `current` just has to be non-empty and of equal length.
std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& next, float alpha) {
    if (current.empty() || current.size() != next.size() || !validateEmbedding(next)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    // Both sides are normalised first, so `alpha` weighs directions and a louder vector gains no
    // extra influence.
    const auto p = VDSPOperations::l2Normalize(current);
    const auto q = VDSPOperations::l2Normalize(next);
    std::vector<float> r(p.size());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = alpha * p[i] + (1 - alpha) * q[i];
    // A blend of two different unit vectors is shorter than 1, so it is scaled back.
    return VDSPOperations::l2Normalize(r);
}

std::optional<RawEmbeddingAddition> SpeakerUtilities::addRawEmbedding(std::vector<RawEmbedding> rawEmbeddings,
                                                                      const SegmentId& segmentId,
                                                                      const std::vector<float>& embedding,
                                                                      SpeakerTime timestamp, std::size_t maxCapacity) {
    if (!validateEmbedding(embedding)) {
        logger().warning("Invalid embedding for segment " + segmentIdText(segmentId));
        return std::nullopt;
    }
    // Drops the front entry, the first in list order and not necessarily the oldest by timestamp.
    // One entry leaves per call, so a list already above the capacity keeps its length.
    if (!rawEmbeddings.empty() && rawEmbeddings.size() >= maxCapacity) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.emplace_back(segmentId, embedding, timestamp);
    // Computed before the list is moved into the result, since its size afterwards could not be
    // relied on.
    const bool recalculate = rawEmbeddings.size() >= 3;
    return RawEmbeddingAddition{std::move(rawEmbeddings), recalculate};
}

RawEmbeddingRemoval SpeakerUtilities::removeRawEmbedding(std::vector<RawEmbedding> rawEmbeddings,
                                                         const SegmentId& segmentId) {
    auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                           [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
    // An unknown segment returns the list unchanged, with nothing removed and no recalculation.
    if (it == rawEmbeddings.end()) return {std::move(rawEmbeddings), std::nullopt, false};
    RawEmbedding removed = *it;
    rawEmbeddings.erase(it);
    // A removal asks for recalculation as soon as one entry is left, whereas an addition waits for
    // three.
    const bool recalculate = !rawEmbeddings.empty();
    return {std::move(rawEmbeddings), std::move(removed), recalculate};
}

// Returns nothing when the segment is too short or its embedding fails the check; that first
// rejection is silent. The history stores the normalised embedding, stamped with the current time.
std::optional<SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    const std::vector<float>& currentMainEmbedding, std::vector<RawEmbedding> currentRawEmbeddings,
    float currentDuration, const std::vector<float>& segmentEmbedding, float segmentDuration,
    const SegmentId& segmentId, float alpha, float minSegmentDuration) {
    float magnitude = 0;
    if (segmentDuration < minSegmentDuration ||
        embeddingIssue(segmentEmbedding, 0.1f, &magnitude) != EmbeddingIssue::none)
        return std::nullopt;
    const auto normalised = VDSPOperations::l2Normalize(segmentEmbedding);
    if (!validateEmbedding(normalised)) {
        logger().warning("Invalid embedding for segment " + segmentIdText(segmentId));
        return std::nullopt;
    }
    if (currentRawEmbeddings.size() >= Speaker::maxRawEmbeddings) currentRawEmbeddings.erase(currentRawEmbeddings.begin());
    currentRawEmbeddings.emplace_back(segmentId, normalised, SpeakerClock::now());
    SpeakerUpdateResult result;
    // Empty when the current main embedding is empty or of another length, although the history
    // and duration in the result still grow. Callers must test it before replacing their
    // embedding.
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalised, alpha);
    result.updatedDuration = currentDuration + segmentDuration;
    // Has to be read before the next line moves the list away.
    result.shouldRecalculate = currentRawEmbeddings.size() >= 3;
    result.updatedRawEmbeddings = std::move(currentRawEmbeddings);
    return result;
}

// Histories of 30 and 40 entries with capacity 50 keep the 50 newest, and the main embedding is
// averaged from those alone. The duration is still the sum of both speakers, dropped entries
// included. With two empty histories there is no new main embedding.
SpeakerMergeResult SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                   float speaker1Duration,
                                                   const std::vector<RawEmbedding>& speaker2Raw,
                                                   float speaker2Duration, std::size_t maxCapacity) {
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    merged = newestFirst(std::move(merged), maxCapacity);
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(merged.size());
    // The vectors are copied, so they stay valid when `merged` is moved into the result.
    for (const auto& entry : merged) embeddings.push_back(entry.embedding);
    return {std::move(merged), speaker1Duration + speaker2Duration, averageEmbeddings(embeddings)};
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t dimension = embeddings.front().size();
    std::vector<float> sum(dimension, 0.0f);
    std::size_t counted = 0;
    for (const auto& embedding : embeddings) {
        // Vectors of another length are left out of both sum and count: (1,0), (0,1) and (1,0,0)
        // average to (0.5,0.5), normalised to about (0.707,0.707).
        if (embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += embedding[i];
        ++counted;
    }
    // The first embedding always matches its own length, so `counted` is at least 1 here.
    for (float& v : sum) v /= static_cast<float>(counted);
    return VDSPOperations::l2Normalize(sum);
}

}  // namespace brookvoice
