/*
 * Groups embeddings by Lloyd's k-means on rows scaled to unit length. A run shuffles the row
 * indices to pick its starting centroids, then alternates assignment and averaging until the
 * labels repeat or the iteration limit is reached. The restarting form repeats this with
 * consecutive seeds and keeps the run with the smallest sum of squared distances. One generator is
 * passed through each run, so the order of its draws is part of the result.
 */
#include "Brookvoice/Diarization/KMeansClustering.h"

#include <cmath>
#include <limits>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice::KMeansClustering {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

using Rows = std::vector<std::vector<double>>;

// Scales each row to length 1, so [3, 4] becomes [0.6, 0.8]. Rows no longer than 1e-10 stay as
// they are, which avoids dividing by zero.
Rows normalizeEmbeddings(const Rows& embeddings) {
    Rows out = embeddings;
    for (auto& row : out) {
        double s = 0;
        for (double v : row) s += v * v;
        const double norm = std::sqrt(s);
        if (norm > 1e-10) {
            const double scale = 1.0 / norm;
            for (double& v : row) v *= scale;
        }
    }
    return out;
}

// Takes the first `k` rows of a Fisher-Yates shuffle, so no row index is picked twice. Needs `k`
// <= the row count, which the caller ensures by capping it.
Rows initializeCentroids(const Rows& x, std::int64_t k, SeededRNG& rng) {
    const std::size_t n = x.size();
    std::vector<std::size_t> indices(n);
    for (std::size_t i = 0; i < n; ++i) indices[i] = i;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        std::size_t j = i + static_cast<std::size_t>(rng.below(n - i));
        std::swap(indices[i], indices[j]);
    }
    Rows centroids;
    for (std::int64_t c = 0; c < k; ++c) centroids.push_back(x[indices[static_cast<std::size_t>(c)]]);
    return centroids;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    // Rows of different lengths count as infinitely far apart instead of being read out of bounds.
    if (a.size() != b.size()) return std::numeric_limits<double>::max();
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i];
        s += d * d;
    }
    return s;
}

std::vector<std::int64_t> assignToCentroids(const Rows& x, const Rows& centroids) {
    std::vector<std::int64_t> labels(x.size(), 0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        double best = std::numeric_limits<double>::max();
        std::int64_t bestIndex = 0;
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            if (centroids[c].size() != x[i].size()) continue;
            const double d = squaredDistance(x[i], centroids[c]);
            // The strict comparison gives a tie to the lower index. A row with no comparable
            // centroid keeps label 0.
            if (d < best) {
                best = d;
                bestIndex = static_cast<std::int64_t>(c);
            }
        }
        labels[i] = bestIndex;
    }
    return labels;
}

// Each new centroid is the plain mean of its members and is not scaled back to unit length.
Rows updateCentroids(const Rows& x, const std::vector<std::int64_t>& labels, std::int64_t k, std::size_t dimension,
                     SeededRNG& rng) {
    Rows centroids;
    for (std::int64_t j = 0; j < k; ++j) {
        std::vector<double> sum(dimension, 0.0);
        std::size_t count = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (labels[i] != j) continue;
            for (std::size_t d = 0; d < dimension && d < x[i].size(); ++d) sum[d] += x[i][d];
            ++count;
        }
        if (count > 0) {
            const double scale = 1.0 / static_cast<double>(count);
            for (double& v : sum) v *= scale;
            centroids.push_back(std::move(sum));
        } else if (!x.empty()) {
            // A cluster that lost all its members restarts at a random row, so `k` centroids
            // remain. This consumes draws and so affects later ones.
            centroids.push_back(x[static_cast<std::size_t>(rng.below(x.size()))]);
        } else {
            centroids.push_back(std::move(sum));
        }
    }
    return centroids;
}

}  // namespace

std::uint64_t SeededRNG::below(std::uint64_t bound) {
    // Multiplies a 64-bit draw by `bound`: the high half of the product is the result, the low
    // half shows whether the draw must be rejected.
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
    std::uint64_t low = static_cast<std::uint64_t>(m);
    if (low < bound) {
        // This is 2^64 mod `bound`, computed in wrapping arithmetic. For a bound of 3 it is 1, so
        // only a low half of 0 is drawn again. It is always below `bound`, which is why the
        // division is skipped when `low` is not.
        const std::uint64_t t = (0 - bound) % bound;
        while (low < t) {
            m = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(m);
        }
    }
    return static_cast<std::uint64_t>(m >> 64);
}

Result clusterWithCentroids(const Rows& embeddings, std::int64_t numClusters, std::int64_t maxIterations,
                            std::optional<std::uint64_t> seed) {
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddings[0].size();
    // With no dimensions or no clusters wanted, every row gets label 0 and there are no centroids.
    if (dimension == 0) return {std::vector<std::int64_t>(n, 0), {}};
    const std::int64_t k = std::min(static_cast<std::int64_t>(n), numClusters);
    if (k <= 0) return {std::vector<std::int64_t>(n, 0), {}};
    // With at least as many clusters as rows, each row is its own cluster, and the centroids are
    // the rows as given, not normalised.
    if (numClusters >= static_cast<std::int64_t>(n)) {
        Result r;
        for (std::size_t i = 0; i < n; ++i) r.clusters.push_back(static_cast<std::int64_t>(i));
        r.centroids = embeddings;
        return r;
    }
    SeededRNG rng(seed.value_or(0));
    const Rows x = normalizeEmbeddings(embeddings);
    Rows centroids = initializeCentroids(x, k, rng);
    // Starting from all zeros means that a first assignment of only zeros ends the run at once,
    // with the initial centroids.
    std::vector<std::int64_t> previous(n, 0);
    if (maxIterations <= 0) return {previous, centroids};
    for (std::int64_t i = 0;; ++i) {
        std::vector<std::int64_t> labels = assignToCentroids(x, centroids);
        if (labels == previous) return {labels, centroids};
        // Updating before the limit test means the centroids returned at the limit are the ones
        // averaged from the returned labels.
        centroids = updateCentroids(x, labels, k, dimension, rng);
        if (i >= 81) logger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
        previous = labels;
        if (i + 1 == maxIterations) return {labels, centroids};
    }
}

Result clusterWithCentroidsNInit(const Rows& embeddings, std::int64_t numClusters, std::int64_t maxIterations,
                                 std::int64_t nInit, std::uint64_t baseSeed) {
    // Restarts are pointless when each row is its own cluster, and fewer than two runs leave
    // nothing to compare.
    if (!(numClusters < static_cast<std::int64_t>(embeddings.size()) && nInit >= 2))
        return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    const Rows xn = normalizeEmbeddings(embeddings);
    std::optional<Result> best;
    double bestInertia = std::numeric_limits<double>::max();
    for (std::int64_t r = 0; r < nInit; ++r) {
        Result result = clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(r));
        double inertia = 0;
        // Measured on normalised rows, because the centroids of each run were built from those.
        for (std::size_t i = 0; i < result.clusters.size() && i < xn.size(); ++i) {
            const std::int64_t label = result.clusters[i];
            if (label < 0 || label >= static_cast<std::int64_t>(result.centroids.size())) continue;
            inertia += squaredDistance(xn[i], result.centroids[static_cast<std::size_t>(label)]);
        }
        // The strict comparison keeps the earliest seed among equal runs.
        if (inertia < bestInertia) {
            bestInertia = inertia;
            best = std::move(result);
        }
    }
    if (best) return *best;
    // Reached when no run had an inertia below the maximum, for instance when it is NaN.
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace brookvoice::KMeansClustering
