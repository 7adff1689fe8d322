/*
 * Groups embedding rows by building a merge tree and cutting it at a distance. `cluster` scales
 * the rows to unit length, passes them to the linkage kernel as one flat array, converts the
 * cosine threshold to a Euclidean distance, cuts the tree there and renumbers the labels. The
 * conversion holds only for unit vectors, so scaling and threshold must change together.
 */
#include "Brookvoice/Diarization/AHCClustering.h"

#include <cmath>
#include <limits>
#include <map>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "clustering/CentroidLinkage.h"

namespace brookvoice {

namespace {
// Lays the rows end to end, `dimension` values each. A shorter row is padded with zeros and a
// longer one cut, and the norm covers only the values kept. {3, 4} becomes {0.6, 0.8}; an all-zero
// row stays zero instead of dividing by zero.
std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows, std::size_t dimension) {
    std::vector<double> out(rows.size() * dimension, 0.0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::size_t d = std::min(dimension, row.size());
        double s = 0;
        for (std::size_t j = 0; j < d; ++j) s += row[j] * row[j];
        const double scale = s > 0 ? 1.0 / std::sqrt(s) : 0.0;
        for (std::size_t j = 0; j < d; ++j) out[i * dimension + j] = row[j] * scale;
    }
    return out;
}
}  // namespace

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddingFeatures[0].size();
    // Rows without values cannot be told apart, so they share cluster 0.
    if (dimension == 0) return std::vector<std::int64_t>(n, 0);
    if (n == 1) return {0};

    std::vector<std::int64_t> identity(n);
    for (std::size_t i = 0; i < n; ++i) identity[i] = static_cast<std::int64_t>(i);

    // The kernel numbers its 2n - 1 nodes with 32-bit integers; its own
    // check only bounds n and D, so refuse node counts that would wrap.
    if (2 * n - 1 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        dimension >= (std::size_t{1} << 31)) {
        logger.error("fastcluster failed with status " + std::to_string(CENTROID_LINKAGE_TOO_LARGE));
        return identity;
    }
    std::vector<double> flat = normalizeFeatures(embeddingFeatures, dimension);
    // Four values for each of the n - 1 merges.
    std::vector<double> dendrogram(4 * n - 4, 0.0);
    std::uint32_t status =
        compute_centroid_linkage(flat.data(), n, dimension, dendrogram.data(), dendrogram.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        return identity;
    }
    const double distance = convertThresholdToDistance(threshold);
    return remapClusterIds(assignmentsFromDendrogram(dendrogram, static_cast<std::int64_t>(n), distance));
}

// Between unit vectors the squared distance is 2 - 2 * cosine, so a threshold of 0.5 gives 1, -1
// gives 2, and 1 or more gives 0. NaN gives infinity, which no finite merge height exceeds, so the
// rows end up in one cluster.
double AHCClustering::convertThresholdToDistance(double t) const {
    if (std::isnan(t)) return std::numeric_limits<double>::infinity();
    if (std::fabs(t) > 1)
        logger.debug("Clustering threshold " + diarization_text::shortest(t) +
                     " outside cosine range; clamping to [-1, 1]");
    const double v = t < 1 ? 2 - 2 * std::max(t, -1.0) : 0.0;
    return v >= 0 ? std::sqrt(v) : 0.0;
}

// Leaves are nodes 0 to n - 1, and row k of the dendrogram describes node n + k as left child,
// right child and height. With n = 3, rows (0, 1, 0.2) and (2, 3, 0.9) and d = 0.5, root 4 is too
// high and is split; node 3 labels leaves 0 and 1 with 0, then leaf 2 gets 1.
std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                                   std::int64_t n, double d) {
    if (n < 1) return {};
    if (n == 1) return {0};
    const std::int64_t nodes = 2 * n - 1;
    std::vector<std::int64_t> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::int64_t k = 0; k < n - 1 && 4 * k + 3 < static_cast<std::int64_t>(dendrogram.size()); ++k) {
        left[n + k] = static_cast<std::int64_t>(dendrogram[4 * k]);
        right[n + k] = static_cast<std::int64_t>(dendrogram[4 * k + 1]);
        height[n + k] = dendrogram[4 * k + 2];
    }
    std::vector<std::int64_t> labels(n, -1);
    std::int64_t next = 0;
    std::vector<std::int64_t> stack{2 * n - 2};
    auto valid = [&](std::int64_t node) { return node >= 0 && node < nodes; };
    while (!stack.empty()) {
        std::int64_t node = stack.back();
        stack.pop_back();
        if (!valid(node)) continue;
        if (node >= n) {
            // The whole subtree takes one label without checking the heights inside it. Centroid
            // linkage can put a child merge higher than its parent, and the topmost node within
            // the distance decides.
            if (height[node] <= d) {
                const std::int64_t label = next++;
                std::vector<std::int64_t> inner{node};
                while (!inner.empty()) {
                    std::int64_t x = inner.back();
                    inner.pop_back();
                    if (!valid(x)) continue;
                    if (x < n) {
                        labels[x] = label;
                    } else {
                        if (left[x] >= 0) inner.push_back(left[x]);
                        if (right[x] >= 0) inner.push_back(right[x]);
                    }
                }
            } else {
                if (left[node] >= 0) stack.push_back(left[node]);
                if (right[node] >= 0) stack.push_back(right[node]);
            }
        } else if (labels[node] == -1) {
            labels[node] = next++;
        }
    }
    // Leaves the walk did not reach, as with a dendrogram that is too short, each become a cluster
    // of their own.
    for (auto& label : labels)
        if (label == -1) label = next++;
    return labels;
}

// Labels arrive in the order of the tree walk, so they are renumbered by first appearance: {3, 1,
// 3, 0} becomes {0, 1, 0, 2}. For a label already present, `emplace` inserts nothing and returns
// the earlier entry.
std::vector<std::int64_t> AHCClustering::remapClusterIds(const std::vector<std::int64_t>& labels) {
    std::map<std::int64_t, std::int64_t> ids;
    std::vector<std::int64_t> out;
    out.reserve(labels.size());
    for (auto label : labels) {
        auto [it, inserted] = ids.emplace(label, static_cast<std::int64_t>(ids.size()));
        out.push_back(it->second);
    }
    return out;
}

}  // namespace brookvoice
