#pragma once
// Sample-rate conversion of one short mono clip held whole in memory, over
// speexdsp's resampler: light enough for the recording's writer threads, with
// no codec library to load.
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// `samples` at `fromRate` as the same stretch of sound at `toRate`, the filter's
// tail included, cut to the length the new rate gives the clip. Nothing when a
// rate can't be converted (zero, or a failure of the resampler).
std::optional<std::vector<float>> resampleClip(const std::vector<float>& samples, uint32_t fromRate, uint32_t toRate);

}  // namespace platform
