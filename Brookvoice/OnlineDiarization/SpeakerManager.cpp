/*
 * Matches voice embeddings to known speakers by distance and keeps the speaker map up to date.
 * assignSpeaker is the path for incoming speech: it normalises the embedding, asks closestSpeaker
 * for the nearest voice, and then either passes the segment to updateMatchedSpeaker or creates a
 * speaker under the next free number. The find and get methods only read, and hand out ids or
 * copies, so changing a returned Speaker does not change the map. initializeKnownSpeakers loads
 * existing speakers and recomputes the number counters from the ids then held.
 */
#include "Brookvoice/OnlineDiarization/SpeakerManager.h"

#include <algorithm>
#include <limits>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/VDSPOperations.h"
#include "Brookvoice/OnlineDiarization/SpeakerUtilities.h"

namespace brookvoice {

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

// Adds each speaker whose id is new and lets the mode settle a clash. In the switch, continue
// drops the incoming speaker altogether, while break goes on to the id count and the log line
// after it.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    std::int64_t highest = 0;
    for (const auto& speaker : speakers) {
        const std::string& id = speaker.id();
        // Checked before the lookup, so an entry of the wrong size can neither overwrite nor merge
        // into a speaker already held.
        if (speaker.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                            std::to_string(speaker.currentEmbedding.size()));
            continue;
        }
        auto existing = speakerDatabase_.find(id);
        if (existing == speakerDatabase_.end()) {
            speakerDatabase_.emplace(id, speaker);
        } else {
            Speaker& old = existing->second;
            switch (mode) {
            case SpeakerInitializationMode::skip:
                logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                continue;
            // A clash is possible even after a reset, for example when the list carries the same
            // id twice; the later entry then replaces the earlier one unless that one is permanent
            // and protected.
            case SpeakerInitializationMode::reset:
            case SpeakerInitializationMode::overwrite:
                if (old.isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                // Both speakers carry the same id, so the map key still agrees with the stored
                // speaker after the assignment.
                old = speaker;
                break;
            case SpeakerInitializationMode::merge:
                if (old.isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to merge Speaker " + id + " into Speaker " + old.id() +
                                    " because the existing speaker is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                // The incoming name wins, even when it is empty. The existing speaker keeps its
                // own isPermanent flag and creation time.
                old.mergeWith(speaker, speaker.name);
                break;
            }
        }
        if (auto number = numericSpeakerId(id); number && *number > highest) highest = *number;
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    // Speakers that were already present count too: a created speaker must
    // never land on the id of one that is in use.
    for (const auto& entry : speakerDatabase_)
        if (auto number = numericSpeakerId(entry.first); number && *number > highest) highest = *number;
    // With ids "3", "17" and "guest" the highest is 17 and the next speaker gets 18. Ids that are
    // not numbers are ignored, and since the count starts at 0, negative ones have no effect; an
    // empty map makes 1 the next id.
    highestSpeakerId_ = highest;
    nextSpeakerId_ = highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Scans the whole map. The strict comparison gives a tie to the id that sorts first, and a
// distance of infinity or NaN is never chosen. The id can therefore be absent even when speakers
// exist, which is why callers test it as well as the distance.
std::pair<std::optional<std::string>, float> SpeakerManager::closestSpeaker(const std::vector<float>& embedding) const {
    std::optional<std::string> best;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = id;
        }
    }
    return {best, bestDistance};
}

// Has three outcomes. With a limit of 0.7 and a minimum of 1 s, a distance of 0.4 updates the
// matched speaker however short the segment is; 0.9 with 2 s of speech creates a speaker; 0.9 with
// 0.5 s returns nothing and changes nothing.
std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& /*newName*/) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const float limit = threshold.value_or(speakerThreshold);
    const std::vector<float> normalised = VDSPOperations::l2Normalize(embedding);
    const auto [closest, distance] = closestSpeaker(normalised);
    if (closest && distance < limit) {
        updateMatchedSpeaker(*closest, normalised, speechDuration, distance);
        // Fetched after the update, so the copy already has the new duration and embedding.
        return getSpeaker(*closest);
    }
    if (speechDuration >= minSpeechDuration) {
        const std::int64_t number = nextSpeakerId_;
        const std::string id = std::to_string(number);
        nextSpeakerId_ = number + 1;
        highestSpeakerId_ = std::max(highestSpeakerId_, number);
        const SpeakerTime now = SpeakerClock::now();
        Speaker speaker(id, "Speaker " + id, normalised, speechDuration, now, now, false);
        // Seeds the history with the founding embedding. Otherwise the first later update would
        // rebuild the main embedding from the new segment alone and lose the voice the speaker was
        // created from.
        speaker.addRawEmbedding(RawEmbedding(makeRandomSegmentId(), normalised, now));
        speakerDatabase_.insert_or_assign(id, speaker);
        logger_.info("Created new speaker " + id + " (distance to closest: " + diarization_text::shortest(distance) +
                     ")");
        return speaker;
    }
    logger_.debug("Audio segment too short (" + diarization_text::shortest(speechDuration) +
                  "s) to create new speaker");
    return std::nullopt;
}

// Records a segment for a speaker that assignSpeaker has already matched. How near the match is
// decides whether the embedding may move or only the speech time grows.
void SpeakerManager::updateMatchedSpeaker(const std::string& id, const std::vector<float>& normalised, float duration,
                                          float distance) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker& speaker = it->second;
    // A match can be good enough to name the speaker but too far off to learn from. With an
    // embeddingThreshold of 0.5 and a distance of 0.6, the duration grows while the embedding,
    // history and update count stay as they were.
    if (distance >= embeddingThreshold) {
        speaker.duration += duration;
        speaker.updatedAt = SpeakerClock::now();
        return;
    }
    float squares = 0;
    for (float v : normalised) squares += v * v;
    if (squares <= 0.01f) return;
    // The blend gives 0.9 to the rebuilt history mean and 0.1 to this segment. The call also adds
    // the duration, so adding it here would count the speech twice.
    speaker.updateMainEmbedding(duration, normalised, makeRandomSegmentId(), 0.9f);
}

std::pair<std::optional<std::string>, float> SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                                         std::optional<float> threshold) const {
    const auto [closest, distance] = closestSpeaker(embedding);
    // A distance equal to the threshold counts as a match here, whereas assignSpeaker needs one
    // below it. When nothing matches, the result carries infinity instead of the distance that was
    // measured.
    if (closest && distance <= threshold.value_or(speakerThreshold)) return {closest, distance};
    return {std::nullopt, std::numeric_limits<float>::infinity()};
}

std::vector<SpeakerMatch> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                               std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<SpeakerMatch> matches;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= limit) matches.push_back({id, distance});
    }
    // Puts the nearest first; the stable sort leaves equal distances in the map's id order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const SpeakerMatch& a, const SpeakerMatch& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> ids;
    // The predicate sees the stored speaker itself while the map is being walked, so it must not
    // remove speakers from this manager.
    for (const auto& [id, speaker] : speakerDatabase_)
        if (predicate(speaker)) ids.push_back(id);
    return ids;
}

// Ids come in text order, not by number: "10" stands before "2".
std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ids.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
    return ids;  // the map keeps its keys sorted as texts
}

// Copies every speaker with its whole history, in the same order as speakerIds.
std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> list;
    list.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) list.push_back(entry.second);
    return list;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) return std::nullopt;
    return it->second;
}

}  // namespace brookvoice
