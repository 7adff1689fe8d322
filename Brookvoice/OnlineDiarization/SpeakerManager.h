#pragma once
// The in-memory database of known speakers a chunked diarizer keeps across
// the chunks of one stream: each new segment embedding joins the closest
// known speaker (which may refine its embedding) or becomes a new speaker
// numbered 1, 2, 3 and so on. Maintenance (removal, merging, permanence,
// upsert, reset, reassignment, statistics) works on the same state.
//
// A value: copying it copies every speaker. It takes no locks; its owner
// calls one operation at a time. Logs under the category "SpeakerManager".
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/OnlineDiarization/Speaker.h"

namespace brookvoice {

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

struct SpeakerMatch {
    std::string id;
    float distance;
};

struct MergeablePair {
    std::string speakerToMerge;
    std::string destination;
    bool operator==(const MergeablePair&) const = default;
};

struct GlobalSpeakerStats {
    std::int64_t totalSpeakers = 0;
    float totalDuration = 0;
    float averageConfidence = 0;
    std::int64_t speakersWithHistory = 0;
};

class SpeakerManager {
public:
    // The one embedding length assignment and loading accept.
    static constexpr std::size_t embeddingSize = 256;

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    float speakerThreshold;
    float embeddingThreshold;
    float minSpeechDuration;
    // Kept for callers; no operation consults it.
    float minEmbeddingUpdateDuration;

    std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
    std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

    // Loads known speakers. Afterwards the next id is above every numeric id
    // in the database, so a new speaker never takes an existing one's id.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                                 SpeakerInitializationMode mode = SpeakerInitializationMode::skip,
                                 bool preserveIfPermanent = true);

    // The speaker the segment now belongs to: the closest one strictly below
    // the threshold (refined when also below the embedding threshold), else a
    // new speaker when the segment lasts at least `minSpeechDuration`.
    // `confidence` and `newName` do not influence the result.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);

    // The closest speaker when its distance is at most the threshold.
    std::pair<std::optional<std::string>, float> findSpeaker(
        const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker at most the threshold away, nearest first.
    std::vector<SpeakerMatch> findMatchingSpeakers(const std::vector<float>& embedding,
                                                   std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;

    bool hasSpeaker(const std::string& id) const { return speakerDatabase_.count(id) != 0; }
    std::size_t speakerCount() const { return speakerDatabase_.size(); }
    // All ids sorted as texts ("10" before "2").
    std::vector<std::string> speakerIds() const;
    const std::map<std::string, Speaker>& getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }

    // Maintenance.
    void reset(bool keepIfPermanent = false);
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                       std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt, bool isPermanent);
    void upsertSpeaker(const Speaker& speaker);
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();
    std::vector<std::string> permanentSpeakerIds() const;
    void mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactive(SpeakerTime since, bool keepIfPermanent = true);
    void removeSpeakersInactive(double forSeconds, bool keepIfPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate) { removeSpeakers(predicate, true); }
    // Moves one history entry; with equal speakers nothing changes.
    bool reassignSegment(const SegmentId& segmentId, const std::string& fromId, const std::string& toId);
    GlobalSpeakerStats getGlobalSpeakerStats() const;

    const AppLogger& logger() const { return logger_; }

private:
    std::pair<std::optional<std::string>, float> closestSpeaker(const std::vector<float>& embedding) const;
    void updateMatchedSpeaker(const std::string& id, const std::vector<float>& normalised, float duration,
                              float distance);
    void setCountersFromIdsInUse();

    AppLogger logger_{"SpeakerManager"};
    std::map<std::string, Speaker> speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

}  // namespace brookvoice
