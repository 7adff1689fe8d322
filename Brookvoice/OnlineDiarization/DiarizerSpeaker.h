#pragma once
// The speaker that occupies one slot of a diarizer timeline, with the
// segments emitted for it: finalized ones (never to change) and the current
// tentative ones. Shared between the timeline, which writes to it while
// diarization runs, and callers, who may read it from any thread: every
// operation takes the speaker's own lock (the slot index is atomic). A
// speaker never takes the timeline's lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/Diarization/SegmentId.h"
#include "Brookvoice/OnlineDiarization/DiarizerSegment.h"

namespace brookvoice {

class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(SegmentId id, std::int64_t index, std::optional<std::string> name = std::nullopt);
    // A new speaker with a fresh id and the snapshot's name, slot and lists.
    explicit DiarizerSpeaker(const Snapshot& snapshot);
    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const SegmentId& id() const { return id_; }
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name) { rename(std::move(name)); }
    std::int64_t index() const { return index_.load(); }
    void setIndex(std::int64_t index) { index_.store(index); }

    std::vector<DiarizerSegment> finalizedSegments() const;
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, or "Speaker <slot>".
    std::string description() const;
    bool hasSegments() const;
    std::size_t segmentCount() const;
    std::size_t finalizedSegmentCount() const;
    std::size_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t numSpeechFrames() const;
    std::int64_t numFinalizedSpeechFrames() const;
    std::int64_t numTentativeSpeechFrames() const;

    void rename(std::optional<std::string> name);
    void reassign(std::int64_t toSlot);
    // Appends the tentative list to the finalized one.
    void finalize();
    // Empties both lists; name and slot stay.
    void reset();
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    void appendTentative(const DiarizerSegment& segment);
    void appendFinalized(const DiarizerSegment& segment);
    // To the list its flag names.
    void append(const DiarizerSegment& segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // Removes `lastSegment` only when the predicate accepts it; an exception
    // of the predicate passes through and changes nothing.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    std::optional<DiarizerSegment> popLastLocked();

    mutable std::mutex lock_;
    const SegmentId id_;
    std::optional<std::string> name_;
    std::atomic<std::int64_t> index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

}  // namespace brookvoice
