#pragma once
// Engine times (seconds, doubles) to transcript times (whole milliseconds).
#include <cstdint>
#include <optional>
#include <vector>

#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell::segment_time {

// (seconds + offset) x 1000 truncated toward zero; nothing for a time that
// is not a finite number; a value beyond the 64-bit range is clamped to it.
std::optional<int64_t> milliseconds(double seconds, double offsetSeconds = 0);

// Whether both times of an engine segment are finite numbers.
bool isFinite(const TranscriptSegment& segment);

}  // namespace scribwell::segment_time
