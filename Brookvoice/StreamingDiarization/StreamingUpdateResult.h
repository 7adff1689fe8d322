#pragma once
// What one Sortformer state update hands back: the speaker probabilities of
// the chunk's core frames (final) and of its look-ahead frames (replaced by
// the next chunk), frame-major with `numSpeakers` values per frame.
#include <cstdint>
#include <vector>

namespace brookvoice {

struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 4;

    std::int64_t confirmedFrameCount() const { return static_cast<std::int64_t>(confirmed.size()) / numSpeakers; }
    std::int64_t tentativeFrameCount() const { return static_cast<std::int64_t>(tentative.size()) / numSpeakers; }
};

}  // namespace brookvoice
