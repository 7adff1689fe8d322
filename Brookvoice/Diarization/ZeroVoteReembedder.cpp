/*
 * Finds stretches of frames that count one speaker yet carry no activation, and picks the centroid
 * closest by cosine to an embedding. The two functions share no state: detectRuns yields frame
 * ranges, and assignment works on an embedding the caller supplies.
 */
#include "Brookvoice/Diarization/ZeroVoteReembedder.h"

#include <cmath>
#include <limits>

namespace brookvoice::ZeroVoteReembedder {

std::vector<FrameRun> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                                 const std::vector<std::vector<double>>& activationSums, double frameDuration,
                                 double minDurationSeconds) {
    std::vector<FrameRun> runs;
    // The negated comparison turns away a NaN duration as well.
    if (!(frameDuration > 0)) return runs;
    const std::size_t n = std::min(speakerCountPerFrame.size(), activationSums.size());
    auto zeroVote = [&](std::size_t t) {
        if (speakerCountPerFrame[t] != 1) return false;
        // An empty activation row also passes as zero vote.
        for (double v : activationSums[t])
            if (v != 0.0) return false;
        return true;
    };
    std::size_t t = 0;
    while (t < n) {
        if (!zeroVote(t)) {
            ++t;
            continue;
        }
        std::size_t start = t;
        while (t < n && zeroVote(t)) ++t;
        // Here t is one past the run, so frames 3 to 7 have start 3 and t 8; at 0.5 s a frame they
        // last 2.5 s and pass a minimum of 2.
        if (minDurationSeconds <= frameDuration * static_cast<double>(t - start))
            runs.emplace_back(static_cast<std::int64_t>(start), static_cast<std::int64_t>(t));
    }
    return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    for (double v : embedding)
        if (!std::isfinite(v)) return std::nullopt;
    Assignment result;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& u = centroids[k];
        if (u.size() != embedding.size()) return std::nullopt;
        double dot = 0, ee = 0, uu = 0;
        for (std::size_t i = 0; i < u.size(); ++i) {
            dot += embedding[i] * u[i];
            ee += embedding[i] * embedding[i];
            uu += u[i] * u[i];
        }
        double cosine = dot / std::sqrt(ee * uu);
        // A zero vector makes this 0 / 0, and the NaN ends the whole call without a result, not
        // just this centroid.
        if (!std::isfinite(cosine)) return std::nullopt;
        result.cosines.push_back(cosine);
        // Strictly greater, so among equal cosines the lowest index wins.
        if (cosine > best) {
            best = cosine;
            result.clusterIndex = static_cast<std::int64_t>(k);
        }
    }
    return result;
}

}  // namespace brookvoice::ZeroVoteReembedder
