#pragma once
// One stretch of speech of one speaker slot on a diarizer timeline, in frames
// counted from the start of the session: [startFrame, endFrame).
#include <cstdint>
#include <string>

#include "Brookvoice/Diarization/SegmentId.h"

namespace brookvoice {

struct DiarizerSegment {
    // A fresh random id every time.
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);
    // Times in seconds, each rounded to the nearest frame (halves away from
    // zero). Throws std::invalid_argument when a time is no frame in range.
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    SegmentId id;
    std::int64_t speakerIndex;
    // May be negative when onset padding reaches before frame 0.
    std::int64_t startFrame;
    // Exclusive; may lie beyond the frames processed so far.
    std::int64_t endFrame;
    bool isFinalized;
    float frameDurationSeconds;
    // Mean activity of the segment's active frames.
    float activity;

    float startTime() const { return static_cast<float>(startFrame) * frameDurationSeconds; }
    float endTime() const { return static_cast<float>(endFrame) * frameDurationSeconds; }
    std::int64_t length() const { return endFrame - startFrame; }
    float duration() const { return static_cast<float>(length()) * frameDurationSeconds; }
    // "Speaker <slot>".
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments count as overlapping.
    bool overlaps(const DiarizerSegment& other) const {
        return other.endFrame >= startFrame && endFrame >= other.startFrame;
    }
    // Widens to cover both; the activity becomes the length-weighted mean.
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t toFrame) {
        if (toFrame > endFrame) endFrame = toFrame;
    }
    void extendStart(std::int64_t toFrame) {
        if (toFrame < startFrame) startFrame = toFrame;
    }

    // Ordered and compared by start, end and slot; id, flag and activity take
    // no part.
    bool operator==(const DiarizerSegment& other) const {
        return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
    }
    bool operator<(const DiarizerSegment& other) const {
        if (startFrame != other.startFrame) return startFrame < other.startFrame;
        if (endFrame != other.endFrame) return endFrame < other.endFrame;
        return speakerIndex < other.speakerIndex;
    }
};

}  // namespace brookvoice
