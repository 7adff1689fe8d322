#pragma once
// Deterministic k-means over unit-length embeddings, with seeded restarts.
#include <cstdint>
#include <optional>
#include <vector>

namespace brookvoice::KMeansClustering {

// A linear congruential generator: each draw is the new 64-bit state.
class SeededRNG {
public:
    explicit SeededRNG(std::optional<std::uint64_t> seed = std::nullopt) : state_(seed.value_or(0)) {}
    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_;
    }
    // A draw below `bound` (>= 1) without modulo bias.
    std::uint64_t below(std::uint64_t bound);

private:
    std::uint64_t state_;
};

struct Result {
    std::vector<std::int64_t> clusters;
    std::vector<std::vector<double>> centroids;
};

Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                            std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                 std::int64_t maxIterations, std::int64_t nInit, std::uint64_t baseSeed);

}  // namespace brookvoice::KMeansClustering
