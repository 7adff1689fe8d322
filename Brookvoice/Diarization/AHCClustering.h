#pragma once
// A first speaker partition: centroid-linkage clustering of unit-length
// embeddings, cut top-down at the distance of a cosine threshold.
#include <cstdint>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

class AHCClustering {
public:
    explicit AHCClustering(AppLogger logger = AppLogger("OfflineAHC")) : logger(std::move(logger)) {}

    // One id per row, 0...K-1 in order of first appearance. Never fails: a
    // failure of the kernel gives every row its own cluster.
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                      double threshold) const;

    // Exposed for tests.
    double convertThresholdToDistance(double threshold) const;
    static std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                               std::int64_t count, double distanceThreshold);
    static std::vector<std::int64_t> remapClusterIds(const std::vector<std::int64_t>& labels);

    AppLogger logger;
};

}  // namespace brookvoice
