/*
 * Builds speaker segments from frames or seconds and merges one segment into another. Both ways of
 * building end in the same constructor, so each new segment gets its own id, while a merge keeps
 * the id, slot and flag of the segment that absorbs.
 */
#include "Brookvoice/OnlineDiarization/DiarizerSegment.h"

#include "Brookvoice/OnlineDiarization/DiarizerTimelineConfig.h"

namespace brookvoice {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : id(makeRandomSegmentId()),
      speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, DiarizerTimelineConfig::framesFor(startTime, frameDurationSeconds),
                           DiarizerTimelineConfig::framesFor(endTime, frameDurationSeconds), finalized,
                           frameDurationSeconds, activity);
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    // Both lengths are read before the bounds widen, as they are the weights: 10 frames at 0.6 and
    // 30 at 0.8 give 30 / 40 = 0.75. A total of zero yields 0 rather than a division by zero.
    const std::int64_t mine = length(), theirs = other.length();
    const std::int64_t total = mine + theirs;
    activity = total > 0 ? (activity * static_cast<float>(mine) + other.activity * static_cast<float>(theirs)) /
                               static_cast<float>(total)
                         : 0;
    if (other.startFrame < startFrame) startFrame = other.startFrame;
    if (other.endFrame > endFrame) endFrame = other.endFrame;
}

}  // namespace brookvoice
