/*
 * Converts engine seconds to whole milliseconds, checking the range before the cast because
 * casting a double that doesn't fit is undefined.
 */
#include "scribwell/core/Transcription/SegmentTime.h"

#include <cmath>
#include <limits>

namespace scribwell::segment_time {

std::optional<int64_t> milliseconds(double seconds, double offsetSeconds) {
    const double value = (seconds + offsetSeconds) * 1000.0;
    // Tested after the arithmetic, so finite input that overflows to infinity is caught too.
    if (!std::isfinite(value)) return std::nullopt;
    // 2^63 is exactly representable; anything at or past it would not fit.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<int64_t>::max();
    // Strict, because -2^63 itself still fits.
    if (value < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(value));
}

bool isFinite(const TranscriptSegment& segment) { return std::isfinite(segment.start) && std::isfinite(segment.end); }

}  // namespace scribwell::segment_time
