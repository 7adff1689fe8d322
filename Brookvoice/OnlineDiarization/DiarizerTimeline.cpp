/*
 * Turns rows of per-frame speaker activity into segments and keeps the rows, the frame cursor and
 * the speakers in step. Rows are flat, one value per slot for each frame. A new chunk is checked,
 * stored and passed through the tracker twice: finalized rows advance the per-slot scratch state
 * for good, while tentative rows run on a copy of it, so the next chunk can replace them. Public
 * methods take the timeline's lock, and the `Unlocked` ones expect it to be held. Speaker locks
 * are taken inside it, not the other way round.
 */
#include "Brookvoice/OnlineDiarization/DiarizerTimeline.h"

#include <algorithm>
#include <stdexcept>

namespace brookvoice {

namespace {

// Runs before scratches_ is sized; a negative count cast to an unsigned size would otherwise ask
// for an enormous vector.
DiarizerTimelineConfig checked(DiarizerTimelineConfig config) {
    if (config.numSpeakers < 0) throw std::invalid_argument("A timeline cannot have a negative speaker count");
    return config;
}

}  // namespace

// scratches_ is sized from config_, so config_ must be declared first in the class: members are
// initialized in order of declaration.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checked(config)), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

// Delegates first, so the rebuild starts from a valid empty timeline. The update it returns is
// dropped; the segments can be read from the speakers when the configuration stores them.
DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(config) {
    std::lock_guard guard(lock_);
    rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, config, isComplete) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(config) {
    std::lock_guard guard(lock_);
    restoreRows(snapshot);
    // Speakers are built anew from their snapshots and get fresh ids; the objects the snapshot was
    // taken from are not shared.
    if (config_.storeSegments)
        for (const auto& [slot, speaker] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& snapshot)
    : DiarizerTimeline(snapshot.snapshot, snapshot.config) {}

void DiarizerTimeline::restoreRows(const Snapshot& snapshot) {
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    // The snapshot may come from a timeline with another slot count. The tracker indexes this
    // vector by slot, so it must hold exactly numSpeakers entries: surplus ones are cut and
    // missing ones start in the default state.
    scratches_.resize(static_cast<std::size_t>(config_.numSpeakers));
}

// Properties.

std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> DiarizerTimeline::speakers() const {
    std::lock_guard guard(lock_);
    // The map is a copy, but its pointers lead to the live speakers, whose contents may change
    // after the return.
    return speakers_;
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(lock_);
    return finalizedPredictions_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(lock_);
    return tentativePredictions_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(lock_);
    // Counts frames since the start of the session, so it does not shrink when old rows are
    // trimmed from the store.
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(lock_);
    return framesIn(tentativePredictions_.size());
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard guard(lock_);
    // Both parts are read under one lock. Adding the results of the two separate getters could mix
    // the state before and after a chunk.
    return finalizedCursorFrame_ + framesIn(tentativePredictions_.size());
}

float DiarizerTimeline::finalizedDuration() const {
    // Takes no lock itself, because the frame getter does.
    return static_cast<float>(numFinalizedFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::tentativeDuration() const {
    return static_cast<float>(numTentativeFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::duration() const { return static_cast<float>(numFrames()) * config_.frameDurationSeconds; }

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(lock_);
    return std::any_of(speakers_.begin(), speakers_.end(), [](const auto& entry) { return entry.second->hasSegments(); });
}

std::int64_t DiarizerTimeline::framesIn(std::size_t valueCount) const {
    const auto slots = static_cast<std::size_t>(config_.numSpeakers);
    // With 4 slots, 12 values are 3 frames. Zero slots give 0 frames instead of a division by
    // zero.
    return slots == 0 ? 0 : static_cast<std::int64_t>(valueCount / slots);
}

// Adding rows.

void DiarizerTimeline::checkCounts(std::size_t finalizedCount, std::size_t tentativeCount) const {
    const auto slots = static_cast<std::size_t>(config_.numSpeakers);
    // With 4 slots, 8 values pass and 10 do not; with no slots only an empty block passes. Callers
    // run this check before they change anything, so a rejected block leaves the timeline as it
    // was.
    const auto misaligned = [slots](std::size_t count) { return slots == 0 ? count != 0 : count % slots != 0; };
    if (misaligned(finalizedCount))
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalizedCount),
                                                                    config_.numSpeakers);
    if (misaligned(tentativeCount))
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentativeCount),
                                                                    config_.numSpeakers);
}

void DiarizerTimeline::trim() {
    if (!config_.maxStoredFrames) return;
    // Counted in values, not frames: a limit of 100 frames with 4 slots and 420 stored values
    // gives 20, so the oldest 5 frames go. Signed arithmetic lets a store below its limit come out
    // negative instead of wrapping round. The cursor stays put, since lookups count back from the
    // end of the store.
    const std::int64_t excess = static_cast<std::int64_t>(finalizedPredictions_.size()) -
                                *config_.maxStoredFrames * config_.numSpeakers;
    if (excess >= 1) finalizedPredictions_.erase(finalizedPredictions_.begin(), finalizedPredictions_.begin() + excess);
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    std::lock_guard guard(lock_);
    // Both counts are taken before the vectors are moved into the chunk, when their sizes can
    // still be relied on. The chunk is placed at the current cursor.
    const std::int64_t finalizedFrames = framesIn(finalizedPredictions.size());
    const std::int64_t tentativeFrames = framesIn(tentativePredictions.size());
    return addChunkUnlocked(DiarizerChunkResult(finalizedCursorFrame_, std::move(finalizedPredictions),
                                                finalizedFrames, std::move(tentativePredictions), tentativeFrames));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard guard(lock_);
    return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
    checkCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    // A limit of 0 means that no finalized rows are kept, so the copy is skipped. An unset limit
    // is not equal to 0 and stores everything.
    if (config_.maxStoredFrames != std::optional<std::int64_t>(0)) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trim();
    }
    // Replaced, not appended: each chunk brings a new guess for the frames after the cursor, and
    // the old one is void.
    tentativePredictions_ = chunk.tentativePredictions;
    // The old tentative segments must go before the second pass below adds the new ones, or both
    // guesses would stand side by side.
    for (const auto& entry : speakers_) entry.second->clearTentative(true);
    // The tracker takes the cursor as the frame number of its first row. This pass therefore runs
    // before the cursor moves, and the tentative pass after it.
    auto finalizedSegments = track(chunk.finalizedPredictions, true);
    // The rows themselves say how far the cursor moves, so a chunk whose
    // declared count disagrees cannot put the store and cursor out of step.
    finalizedCursorFrame_ += framesIn(chunk.finalizedPredictions.size());
    auto tentativeSegments = track(chunk.tentativePredictions, false);
    return DiarizerTimelineUpdate{std::move(finalizedSegments), std::move(tentativeSegments), chunk};
}

// Segment tracking over one block of rows, slot by slot.
std::vector<DiarizerSegment> DiarizerTimeline::track(const std::vector<float>& rows, bool finalizedPass) {
    // For each slot a region opens above the onset threshold and closes below the offset
    // threshold. The `unmerged` fields describe the region now open; startFrame, endFrame and the
    // sums describe the segment it may join. A closed segment waits with hasSegment set until the
    // gap after it is known to be long enough.
    std::vector<DiarizerSegment> out;
    const std::int64_t slots = config_.numSpeakers;
    const std::int64_t frames = framesIn(rows.size());
    // Without finalized rows nothing can be settled. The tentative pass goes on even with no rows,
    // because a waiting or open segment in the scratch state still has to be reported.
    if (finalizedPass && frames == 0) return out;
    const std::int64_t base = finalizedCursorFrame_;
    const std::int64_t onPad = config_.onsetPadFrames, offPad = config_.offsetPadFrames;
    // Regions are measured with their padding, so the padding is part of the minimum. With pads of
    // 2 and 3 and minFramesOn 4 it is 9: speech in frames 10 to 13 spans 8 to 17 and is just long
    // enough.
    const std::int64_t minLength = onPad + offPad + config_.minFramesOn;
    const std::int64_t minOff = config_.minFramesOff;
    // A waiting segment that ends before this frame can be released. With the block ending at 100,
    // minOff 5 and pads of 2 and 3, the horizon is 90. A later onset starts at 98 at the earliest,
    // and a segment ending at 89 reaches only 94 with its gap, so nothing can still join it.
    const std::int64_t horizon = base + frames - minOff - onPad - offPad;
    // For the tentative pass, a region still open is treated as if speech stopped right after the
    // last row.
    const std::int64_t tailEnd = base + frames + offPad;
    const float onset = config_.onsetThreshold, offset = config_.offsetThreshold;
    const DiarizerActivityType activityType = config_.activityType;

    for (std::int64_t slot = 0; slot < slots; ++slot) {
        // A copy. Only the finalized pass writes it back, so the tentative pass leaves no trace in
        // the scratch state.
        SegmentScratch state = scratches_[static_cast<std::size_t>(slot)];
        for (std::int64_t k = 0; k < frames; ++k) {
            const std::int64_t frame = base + k;
            // Rows are stored frame by frame: with 4 slots, slot 2 of frame 3 is at 3 * 4 + 2 =
            // 14.
            const float p = rows[static_cast<std::size_t>(k * slots + slot)];
            if (!state.speaking) {
                if (!(p > onset)) continue;  // a NaN is no onset
                // The region has its own start and sums until it proves long enough, so dropping
                // it leaves the waiting segment's activity untouched. The start may fall below 0
                // near the beginning of the session.
                state.unmergedStartFrame = frame - onPad;
                state.unmergedActivitySum = evaluateActivity(activityType, p);
                state.unmergedActiveFrameCount = 1;
                state.speaking = true;
                if (state.hasSegment) {
                    // Compares padded bounds: with a segment ending at 20 and minOff 5, a region
                    // starting at 25 joins it and one starting at 26 does not.
                    if (state.endFrame + minOff < state.unmergedStartFrame) {
                        // Must come before startFrame is overwritten, since emit reads the old
                        // segment from the same state.
                        emit(state, slot, finalizedPass, out);
                        state.activitySum = 0;
                        state.activeFrameCount = 0;
                        state.hasSegment = false;
                        state.startFrame = state.unmergedStartFrame;
                    } else {
                        // Close enough: the new region continues the pending segment.
                        state.hasSegment = false;
                    }
                } else {
                    // No segment is waiting, so this region starts a new one.
                    state.startFrame = state.unmergedStartFrame;
                }
            } else if (p >= offset) {
                // The offset threshold decides here, not the onset one. With onset 0.6 and offset
                // 0.4, a value of 0.5 keeps speech going but could not have started it.
                state.unmergedActivitySum += evaluateActivity(activityType, p);
                state.unmergedActiveFrameCount += 1;
            } else {
                // This is the first frame without speech, so it serves as the exclusive end before
                // padding. A NaN also lands here and closes the region.
                const std::int64_t end = frame + offPad;
                state.speaking = false;
                // With a minimum of 9, take a waiting segment 8 to 17 joined by a region from 20
                // that closes too early. In the other branch 17 >= 8 + 9 holds, so the old segment
                // waits again. A short region that joined nothing has its own startFrame, which an
                // earlier endFrame cannot satisfy, and it vanishes.
                if (end >= state.unmergedStartFrame + minLength) {
                    state.activitySum += state.unmergedActivitySum;
                    state.activeFrameCount += state.unmergedActiveFrameCount;
                    state.endFrame = end;
                    state.hasSegment = true;
                } else {
                    // Too short: dropped; a segment it had merged into stays pending.
                    state.hasSegment = state.endFrame >= state.startFrame + minLength;
                }
            }
        }
        if (finalizedPass) {
            // A segment at or past the horizon stays in the scratch state, as the next chunk may
            // still extend it.
            if (state.hasSegment && state.endFrame < horizon) {
                emit(state, slot, true, out);
                state.hasSegment = false;
                state.activitySum = 0;
                state.activeFrameCount = 0;
            }
            // Carries an open region or a waiting segment over to the next block, so speech that
            // crosses a chunk border remains one segment.
            scratches_[static_cast<std::size_t>(slot)] = state;
        } else {
            // Opening a region clears hasSegment, so this case and the one below do not both apply
            // to the same slot.
            if (state.hasSegment) emit(state, slot, false, out);
            // Measured from startFrame, which lies before the open region when that region joined
            // an earlier segment.
            if (state.speaking && tailEnd >= state.startFrame + minLength) {
                // False only for a joined region that is itself too short so far. With a minimum
                // of 9, a segment 8 to 17 reopened at 20 and a tail end of 25, 25 reaches 17 but
                // not 29, so 8 to 17 is emitted without the new part.
                if (tailEnd >= state.unmergedStartFrame + minLength) {
                    state.activitySum += state.unmergedActivitySum;
                    state.activeFrameCount += state.unmergedActiveFrameCount;
                    state.endFrame = tailEnd;
                }
                emit(state, slot, false, out);
            }
        }
    }
    return out;
}

// Builds the segment from the state, with the mean activity over its active frames or 0 when there
// are none. The state is only read; clearing it is left to the caller.
void DiarizerTimeline::emit(SegmentScratch& state, std::int64_t slot, bool finalizedPass,
                            std::vector<DiarizerSegment>& out) {
    const float activity =
        state.activeFrameCount >= 1 ? state.activitySum / static_cast<float>(state.activeFrameCount) : 0.0f;
    DiarizerSegment segment(slot, state.startFrame, state.endFrame, finalizedPass, config_.frameDurationSeconds,
                            activity);
    if (config_.storeSegments) {
        // Indexing the map creates an empty pointer for a new slot, so a speaker comes into being
        // with the first segment stored for it.
        auto& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(makeRandomSegmentId(), slot);
        // Stores a copy, while the original goes to the update; both carry the same id.
        speaker->append(segment);
    }
    out.push_back(std::move(segment));
}

// Finalizing, rebuilding, resetting.

void DiarizerTimeline::finalize() {
    std::lock_guard guard(lock_);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    // Reads the size of the tentative rows, so it must come before they are cleared.
    finalizedCursorFrame_ += framesIn(tentativePredictions_.size());
    tentativePredictions_.clear();
    for (const auto& entry : speakers_) entry.second->finalize();
    // Runs last so that the rows just moved over count against the limit; with a limit of 0 they
    // are all removed again.
    trim();
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard guard(lock_);
    return rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers,
                           isComplete);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                                         std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                         bool isComplete) {
    // Checked before the reset: input that is refused throws while the old timeline is still
    // whole.
    checkCounts(finalizedPredictions.size(), tentativePredictions.size());
    resetUnlocked(keepingSpeakers);
    // Copied, because the parameters are still needed for tracking and are then moved into the
    // returned chunk.
    finalizedPredictions_ = finalizedPredictions;
    tentativePredictions_ = tentativePredictions;
    auto finalizedSegments = track(finalizedPredictions, true);
    // The reset left the cursor at 0, so the finalized pass numbered its frames from there. It is
    // advanced now so that the tentative frames follow on.
    finalizedCursorFrame_ = framesIn(finalizedPredictions.size());
    auto tentativeSegments = track(tentativePredictions, false);
    // The speakers' segments become final here, but the returned update still lists the tail as
    // tentative, since it was tracked before this step. Either branch ends in a trim.
    if (isComplete)
        finalizeUnlocked();
    else
        trim();
    const std::int64_t finalizedFrames = framesIn(finalizedPredictions.size());
    const std::int64_t tentativeFrames = framesIn(tentativePredictions.size());
    return DiarizerTimelineUpdate{std::move(finalizedSegments), std::move(tentativeSegments),
                                  DiarizerChunkResult(0, std::move(finalizedPredictions), finalizedFrames,
                                                      std::move(tentativePredictions), tentativeFrames)};
}

void DiarizerTimeline::resetState() {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    // Filled with defaults rather than cleared, because the tracker needs one entry for each slot.
    std::fill(scratches_.begin(), scratches_.end(), SegmentScratch{});
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    resetState();
    if (!keepingSpeakers) {
        // Drops only the timeline's own references; a caller that holds a speaker keeps it,
        // segments included.
        speakers_.clear();
        return;
    }
    for (const auto& entry : speakers_) entry.second->reset();
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate) {
    std::lock_guard guard(lock_);
    resetState();
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        // The predicate sees the speaker with its segments still in place. It runs under the
        // timeline's lock, so it should ask the speaker and not call back into the timeline.
        if (predicate(*it->second)) {
            it->second->reset();
            ++it;
        } else {
            // Erasing returns the next entry, which is why only the other branch advances the
            // iterator.
            it = speakers_.erase(it);
        }
    }
}

// Snapshots.

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    // Each speaker locks itself for its own copy, while the timeline's lock keeps new chunks out
    // until all parts are copied.
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    snapshot.finalizedPredictions = finalizedPredictions_;
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    restoreRows(snapshot);
    for (const auto& [slot, saved] : snapshot.speakers) {
        auto it = speakers_.find(slot);
        // Restored in place, so pointers held by callers remain those of the speakers on the
        // timeline. Keeping speakers here means that their present names survive.
        if (it != speakers_.end()) it->second->rollback(saved, keepingSpeakers);
    }
    // Removes speakers in slots that had none when the snapshot was taken.
    if (!keepingSpeakers)
        std::erase_if(speakers_, [&](const auto& entry) { return snapshot.speakers.count(entry.first) == 0; });
}

// Speakers.

std::optional<std::int64_t> DiarizerTimeline::slotFor(std::optional<std::int64_t> atIndex) const {
    // A requested slot must lie within 0 to numSpeakers - 1, whether occupied or not. Without a
    // request the lowest free slot is used: with 0 and 2 taken it is 1. No result means out of
    // range or full.
    if (atIndex) {
        if (*atIndex >= 0 && *atIndex < config_.numSpeakers) return atIndex;
        return std::nullopt;
    }
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot)
        if (!speakers_.count(slot)) return slot;
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<std::int64_t> atIndex) {
    std::lock_guard guard(lock_);
    const auto slot = slotFor(atIndex);
    if (!slot) return nullptr;
    // A reference to the map entry, so the assignment further down also stores the new speaker.
    auto& speaker = speakers_[*slot];
    if (speaker) {
        // Renames even when no name was passed, in which case the old name is cleared.
        speaker->rename(std::move(named));
        return speaker;
    }
    speaker = std::make_shared<DiarizerSpeaker>(makeRandomSegmentId(), *slot, std::move(named));
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    if (!speaker) return nullptr;
    std::lock_guard guard(lock_);
    const auto slot = slotFor(atIndex);
    if (!slot) return nullptr;
    SegmentScratch& state = scratches_[static_cast<std::size_t>(*slot)];
    auto current = speakers_.find(*slot);
    // Decides who owns speech in progress. With a transfer the scratch state stays, and what
    // follows is credited to the new speaker.
    if (transferCurrentSegment) {
        // Nothing needs to move when the slot is silent or empty, or already holds this speaker.
        if (state.speaking && current != speakers_.end() && current->second != speaker) {
            const std::int64_t openedAt = state.startFrame;
            // Moves the last segment only if it belongs to the speech in progress: with openedAt
            // 120, one starting at 120 moves and one starting at 90 stays. The old speaker's lock
            // is released before append takes the new one's, so the two are not held together.
            if (auto moved = current->second->popLastIf(
                    [openedAt](const DiarizerSegment& segment) { return segment.startFrame >= openedAt; }))
                speaker->append(*moved);
        }
    } else {
        // Without this, speech that began under the previous occupant would later be emitted for
        // the new one.
        state = SegmentScratch{};
    }
    // A previous occupant leaves the timeline but lives on with whoever holds a pointer to it.
    speakers_[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
    std::lock_guard guard(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
    // Applies even when the slot has no speaker. If the state is kept, a segment emitted from it
    // later creates a new speaker in this slot, provided segments are stored.
    if (clearCurrentSegment) scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    auto it = speakers_.find(atIndex);
    if (it == speakers_.end()) return nullptr;
    auto removed = it->second;
    speakers_.erase(it);
    return removed;
}

// Lookups.

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    const std::int64_t slots = config_.numSpeakers;
    const std::int64_t count = static_cast<std::int64_t>(finalizedPredictions_.size());
    // The last stored row belongs to the frame just before the cursor, so positions count back
    // from the end. With the cursor at 500, 4 slots and 400 values, frame 450 is at 200, while the
    // trimmed frame 399 comes out at -4.
    const std::int64_t at = (frame - finalizedCursorFrame_) * slots + count;
    // The slot is checked as well, since one out of range would read another frame's value.
    // Compare the result with std::isnan, as NaN is not equal to itself.
    if (at < 0 || at >= count || speaker < 0 || speaker >= slots) return std::numeric_limits<float>::quiet_NaN();
    return finalizedPredictions_[static_cast<std::size_t>(at + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    const std::int64_t slots = config_.numSpeakers;
    const std::int64_t count = static_cast<std::int64_t>(tentativePredictions_.size());
    // Tentative rows begin at the cursor: with the cursor at 500 and 4 slots, frame 502 starts at
    // 8. Finalized frames come out negative and give NaN.
    const std::int64_t at = (frame - finalizedCursorFrame_) * slots;
    if (at < 0 || at >= count || speaker < 0 || speaker >= slots) return std::numeric_limits<float>::quiet_NaN();
    return tentativePredictions_[static_cast<std::size_t>(at + speaker)];
}

}  // namespace brookvoice
