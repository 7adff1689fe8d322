#pragma once
// The frame-probability timeline the end-to-end streaming diarizers feed.
//
// After each model step a diarizer hands it finalized prediction rows (never
// to change) and tentative rows after them (replaced by the next step). The
// timeline keeps a bounded store of finalized rows, the current tentative
// rows and a cursor counting every finalized frame; it follows each speaker
// slot with onset/offset hysteresis, padding, a minimum speech length and gap
// bridging, and emits DiarizerSegments: a segment of finalized rows once, as
// finalized; segments of tentative rows afresh at every step. It owns one
// DiarizerSpeaker per occupied slot and can be snapshotted, rolled back,
// rebuilt from stored predictions and reset.
//
// Every operation takes the timeline's lock (not recursive) and, inside it,
// individual speakers' locks. A diarizer that combines several steps into one
// holds `lock()` itself and calls the `...Unlocked` forms.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/OnlineDiarization/DiarizerChunkResult.h"
#include "Brookvoice/OnlineDiarization/DiarizerSegment.h"
#include "Brookvoice/OnlineDiarization/DiarizerSpeaker.h"
#include "Brookvoice/OnlineDiarization/DiarizerTimelineConfig.h"
#include "Brookvoice/OnlineDiarization/DiarizerTimelineError.h"
#include "Brookvoice/OnlineDiarization/DiarizerTimelineUpdate.h"

namespace brookvoice {

class DiarizerTimeline {
public:
    // Reset policies diarizers offer their callers.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    // Tracking state of one slot over the finalized rows. Idle (neither
    // flag), speaking, or pending (a closed segment held back because a later
    // region may still merge into it).
    struct SegmentScratch {
        bool speaking = false;
        bool hasSegment = false;
        std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
        std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
        float unmergedActivitySum = 0;
        std::int64_t unmergedActiveFrameCount = 0;
    };

    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Throws std::invalid_argument for a negative slot count.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // Filled as `rebuild` does, no speakers kept. Throws DiarizerTimelineError.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    // Every row finalized.
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    // The snapshot's rows, cursor and slot states; with `storeSegments`, a new
    // speaker per snapshot entry (fresh id) in the same slot.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& snapshot);
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const { return config_; }

    std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> speakers() const;
    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;
    std::int64_t speakerCapacity() const { return config_.numSpeakers; }
    bool hasSegments() const;

    // Rows starting at the cursor. Throws DiarizerTimelineError.
    DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                          std::vector<float> tentativePredictions);
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    // Makes the tentative rows and segments final.
    void finalize();
    // Recomputes everything from the given rows. Throws DiarizerTimelineError.
    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   bool keepingSpeakers, bool isComplete);
    void reset(bool keepingSpeakers);
    // The predicate runs under the timeline's lock and must not call back.
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate);
    Snapshot takeSnapshot() const;
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);

    // Names the speaker of a slot, creating it when the slot is empty. With
    // no index the lowest free slot; nothing when none is free or the index
    // is outside the slots.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                   std::optional<std::int64_t> atIndex);
    // Puts a given speaker into a slot. With `transferCurrentSegment` the
    // slot's open region goes on for it (the old speaker's current segment
    // moves over); without, the slot's tracking starts afresh.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                   std::optional<std::int64_t> atIndex, bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // A stored finalized (or the current tentative) value; NaN outside them.
    float probability(std::int64_t speaker, std::int64_t frame) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

    // For diarizers that hold the lock across several steps.
    std::mutex& lock() const { return lock_; }
    DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);

private:
    void checkCounts(std::size_t finalizedCount, std::size_t tentativeCount) const;
    std::int64_t framesIn(std::size_t valueCount) const;
    void trim();
    void resetState();
    // The snapshot's rows, cursor and slot states.
    void restoreRows(const Snapshot& snapshot);
    std::vector<DiarizerSegment> track(const std::vector<float>& rows, bool finalizedPass);
    void emit(SegmentScratch& scratch, std::int64_t slot, bool finalizedPass, std::vector<DiarizerSegment>& out);
    DiarizerTimelineUpdate rebuildUnlocked(std::vector<float> finalizedPredictions,
                                           std::vector<float> tentativePredictions, bool keepingSpeakers,
                                           bool isComplete);
    std::optional<std::int64_t> slotFor(std::optional<std::int64_t> atIndex) const;

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace brookvoice
