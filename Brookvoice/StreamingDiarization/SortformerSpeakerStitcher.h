#pragma once
// Matches one window's speaker columns to the columns of the result built so
// far: of all assignments of slots, the one whose columns agree best over the
// overlapping frames (the sum of global x window products) wins, the first
// one met winning ties.
#include <cstdint>
#include <span>
#include <vector>

namespace brookvoice::SortformerSpeakerStitcher {

// Two frame-major arrays of `frames` rows and `numSpeakers` columns → for
// every window slot, the global slot it is merged into. The identity when
// there are no frames or slots or an array is too short.
std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers);

}  // namespace brookvoice::SortformerSpeakerStitcher
