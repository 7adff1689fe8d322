/*
 * Does the arithmetic that ties a track's frames to the wall clock. `heardFrom` records the
 * delivering stream, and `place` ties the start to that stream, so `heardFrom` has to come first
 * for the start to follow later corrections. The stop's moment is kept apart from the start and
 * outlives `forgetStart`.
 */
#include "scribwell/core/Capture/CaptureTimeline.h"

#include <algorithm>
#include <cmath>

#include "scribwell/core/Capture/TrackWriter.h"

namespace scribwell {

CaptureTimeline::Clock::time_point CaptureTimeline::firstFrame(std::optional<Clock::time_point> began, uint64_t position, double rate,
                                                               Clock::time_point arrived) {
    if (!began || !(rate > 0)) return arrived;
    // Frame 24000 at 48000 Hz was captured half a second after the stream began.
    return *began + seconds(static_cast<double>(position) / rate);
}

bool CaptureTimeline::heardFrom(uint64_t stream, std::optional<Clock::time_point> began) {
    stream_ = stream;
    streamBegan_ = began;
    // The start moves only if the same stream placed it and its beginning was known then; a
    // beginning that is first learned later moves nothing.
    if (!began || !start_ || startStream_ != stream || !startStreamBegan_ || *began == *startStreamBegan_) return false;
    *start_ += *began - *startStreamBegan_;
    startStreamBegan_ = began;
    return true;
}

bool CaptureTimeline::place(Clock::time_point at) {
    if (start_) return false;
    start_ = at;
    startStream_ = stream_;
    startStreamBegan_ = streamBegan_;
    return true;
}

void CaptureTimeline::forgetStart() {
    start_.reset();
    startStream_.reset();
    startStreamBegan_.reset();
}

size_t CaptureTimeline::framesPastTheEnd(std::optional<Clock::time_point> heard, size_t frames, double rate) const {
    if (!end_ || !heard || *heard <= *end_) return 0;
    // Audio heard 10 ms past the end at 48000 Hz gives 480 frames, or the whole delivery if that
    // is shorter.
    const auto past = std::llround(std::chrono::duration<double>(*heard - *end_).count() * rate);
    return std::min<size_t>(frames, static_cast<size_t>(std::max<long long>(0, past)));
}

uint32_t CaptureTimeline::silenceUpTo(Clock::time_point end, std::optional<Clock::time_point> heard, double rate) const {
    if (!start_ || !heard || *heard >= end) return 0;
    return static_cast<uint32_t>(std::min(std::chrono::duration<double>(end - *heard).count(), TrackWriter::longestGapSeconds) * rate);
}

}  // namespace scribwell
