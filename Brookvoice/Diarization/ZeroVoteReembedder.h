#pragma once
// Stretches where one speaker was counted but no cluster got a vote, and the
// best cluster for a fresh embedding of such a stretch.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace brookvoice::ZeroVoteReembedder {

// Half-open frame range [first, second).
using FrameRun = std::pair<std::int64_t, std::int64_t>;

struct Assignment {
    std::int64_t clusterIndex = 0;
    std::vector<double> cosines;
};

std::vector<FrameRun> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                                 const std::vector<std::vector<double>>& activationSums, double frameDuration,
                                 double minDurationSeconds);

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace brookvoice::ZeroVoteReembedder
