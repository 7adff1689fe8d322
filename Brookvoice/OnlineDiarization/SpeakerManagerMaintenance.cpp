// The speaker database's maintenance: reset, upsert, permanence, merging,
// removal, reassignment of one history entry and statistics.
#include <algorithm>
#include <limits>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/OnlineDiarization/SpeakerManager.h"
#include "Brookvoice/OnlineDiarization/SpeakerUtilities.h"

namespace brookvoice {

// Rebuilds both counters from the ids still stored, so they can go down as well as up. Ids for
// which numericSpeakerId gives no number are ignored. Stored numbers 2 and 7 give highest 7 and
// next 8; with no numeric id the result is highest 0 and next 1.
void SpeakerManager::setCountersFromIdsInUse() {
    std::int64_t highest = 0;
    for (const auto& entry : speakerDatabase_)
        if (auto number = numericSpeakerId(entry.first); number && *number > highest) highest = *number;
    highestSpeakerId_ = highest;
    // Adding 1 to the largest 64-bit value would be signed overflow, which is undefined, so the
    // next id stays at the maximum instead.
    nextSpeakerId_ = highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (keepIfPermanent) {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        // The counters follow the survivors: if only permanent speaker 2 remains out of 1 to 5,
        // the next id becomes 3, and the numbers 3 to 5 are handed out again.
        setCountersFromIdsInUse();
    } else {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    }
    logger_.info("Speaker database reset");
}

// Inserts a speaker or overwrites the one stored under the id. The two paths differ: an insert
// takes every argument, while an update ignores `createdAt`, keeps the old name when `name` is
// absent, and can switch permanence on but not off.
void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt,
                                   bool isPermanent) {
    const SpeakerTime now = SpeakerClock::now();
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        Speaker speaker(id, name, currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now));
        speaker.rawEmbeddings = rawEmbeddings;
        speaker.updateCount = updateCount;
        speaker.isPermanent = isPermanent;
        speakerDatabase_.emplace(id, std::move(speaker));
        // A numeric id chosen by the caller only pushes the counters up. With next id 4, inserting
        // "9" gives highest 9 and next 10, while inserting "2" changes neither. At the largest
        // 64-bit value the next id is left as it was, because adding 1 would overflow.
        if (auto number = numericSpeakerId(id)) {
            highestSpeakerId_ = std::max(highestSpeakerId_, *number);
            if (*number < std::numeric_limits<std::int64_t>::max())
                nextSpeakerId_ = std::max(nextSpeakerId_, *number + 1);
        }
        logger_.info("Inserted new speaker: " + id);
        return;
    }
    Speaker& speaker = it->second;
    speaker.currentEmbedding = currentEmbedding;
    speaker.duration = duration;
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    // An absent time counts as activity now, which also protects the speaker from
    // removeSpeakersInactive for a while.
    speaker.updatedAt = updatedAt.value_or(now);
    if (name) speaker.name = *name;
    // A false argument leaves a permanent speaker permanent; revokePermanence and
    // resetPermanentFlags are the ways to clear the flag here.
    if (isPermanent) speaker.isPermanent = true;
    logger_.info("Updated existing speaker: " + id);
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

// The flag takes effect in reset, the removal methods and mergeSpeaker, as far as their keep or
// stop argument asks for it. An unknown id only logs a warning.
void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    it->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    it->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& entry : speakerDatabase_) entry.second.isPermanent = false;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    return findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
}

// Folds the source into the destination, which keeps its id, and then deletes the source.
// `stopIfPermanent` looks at the source only, since a permanent destination survives anyway. Both
// counters stay as they are, and a refused merge returns without a log line.
void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Without this check a speaker would be merged with itself and then erased.
    if (sourceId == destinationId) return;
    auto source = speakerDatabase_.find(sourceId);
    auto destination = speakerDatabase_.find(destinationId);
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) return;
    if (stopIfPermanent && source->second.isPermanent) return;
    // The merge reads the source record, so it has to come before the erase.
    destination->second.mergeWith(source->second, mergedName);
    speakerDatabase_.erase(source);
}

// Compares every pair once and only proposes merges; nothing is changed. Pairs can overlap: if 1,
// 2 and 3 are all close, the result is 2 into 1, 3 into 1 and 3 into 2. When these are applied in
// turn, mergeSpeaker ignores a pair whose source or destination has already gone.
std::vector<MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<const Speaker*> speakers;
    speakers.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) speakers.push_back(&entry.second);
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const Speaker& first = *speakers[i];
            const Speaker& second = *speakers[j];
            if (excludeIfBothPermanent && first.isPermanent && second.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + first.id() + " and " + second.id() +
                             " as both are permanent");
                continue;
            }
            // The limit is strict, so a distance equal to it gives no pair, and embeddings that
            // cannot be compared have infinite distance and drop out.
            if (SpeakerUtilities::cosineDistance(first.currentEmbedding, second.currentEmbedding) < limit) {
                // The second speaker survives if it is permanent, otherwise the first does, so a
                // lone permanent speaker is never the one merged away. When both are permanent and
                // not excluded, the first becomes the source, which mergeSpeaker refuses unless
                // `stopIfPermanent` is false.
                if (second.isPermanent)
                    pairs.push_back({first.id(), second.id()});
                else
                    pairs.push_back({second.id(), first.id()});
            }
        }
    }
    return pairs;
}

// The counters are not lowered, so removing the highest speaker does not free its number for the
// next new one.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    auto it = speakerDatabase_.find(id);
    if (keepIfPermanent && it != speakerDatabase_.end() && it->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase_.erase(it);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(SpeakerTime since, bool keepIfPermanent) {
    for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
        const Speaker& speaker = it->second;
        // A speaker updated exactly at `since` stays; only strictly older ones go.
        if (speaker.updatedAt < since && !(keepIfPermanent && speaker.isPermanent)) {
            logger_.info("Removing speaker " + it->first + " due to inactivity");
            // Erasing invalidates the iterator, so the loop continues from the one erase returns,
            // and the id is logged beforehand.
            it = speakerDatabase_.erase(it);
        } else {
            ++it;
        }
    }
}

// Turns an age into a cutoff time: 600 removes speakers last updated more than ten minutes ago.
void SpeakerManager::removeSpeakersInactive(double forSeconds, bool keepIfPermanent) {
    const auto span = std::chrono::duration_cast<SpeakerClock::duration>(std::chrono::duration<double>(forSeconds));
    removeSpeakersInactive(SpeakerClock::now() - span, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
    // The predicate sees a snapshot, so it may read the database freely.
    const auto snapshot = speakerDatabase_;
    for (const auto& [id, speaker] : snapshot) {
        // Protected speakers are skipped before the predicate runs, so it is never called for
        // them.
        if (keepIfPermanent && speaker.isPermanent) continue;
        if (!predicate(speaker)) continue;
        logger_.info("Removing speaker " + id + " based on predicate");
        // Erasing by id does nothing if the predicate has already removed that speaker from the
        // live database.
        speakerDatabase_.erase(id);
    }
}

// Only the two histories change; durations, update counts, main embeddings and update times stay
// as they were. The result is false when a speaker or the segment is missing, even if both ids are
// equal.
bool SpeakerManager::reassignSegment(const SegmentId& segmentId, const std::string& fromId, const std::string& toId) {
    auto from = speakerDatabase_.find(fromId);
    auto to = speakerDatabase_.find(toId);
    if (from == speakerDatabase_.end() || to == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + fromId + ", to=" + toId);
        return false;
    }
    auto& history = from->second.rawEmbeddings;
    auto entry = std::find_if(history.begin(), history.end(),
                              [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (entry == history.end()) {
        logger_.warning("Segment " + segmentIdText(segmentId) + " not found in speaker " + fromId);
        return false;
    }
    // The entry already belongs to the speaker asked for: a move to itself
    // changes nothing (it would otherwise be appended a second time).
    if (fromId == toId) return true;
    // The entry is copied out first because erase destroys it and shifts the later ones.
    RawEmbedding moved = *entry;
    history.erase(entry);
    to->second.rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentIdText(segmentId) + " from " + fromId + " to " + toId);
    return true;
}

// Confidence here is the mean update count per speaker divided by 10 and capped at 1: updates of 5
// and 9 give 14 / 2 / 10 = 0.7.
GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    // An empty database returns zeros here, which avoids a division by zero below and writes no
    // log line.
    if (speakerDatabase_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = static_cast<std::int64_t>(speakerDatabase_.size());
    std::int64_t updates = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        stats.totalDuration += speaker.duration;
        updates += speaker.updateCount;
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    const float raw = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
    stats.averageConfidence = std::min(raw, 1.0f);
    // The log shows the uncapped value: 30 updates over 2 speakers are logged as 1.50 but returned
    // as 1.
    logger_.info(diarization_text::format("Global stats - Speakers: %lld, Duration: %.1fs, Avg confidence: %.2f, "
                                          "With history: %lld",
                                          static_cast<long long>(stats.totalSpeakers), stats.totalDuration, raw,
                                          static_cast<long long>(stats.speakersWithHistory)));
    return stats;
}

}  // namespace brookvoice
