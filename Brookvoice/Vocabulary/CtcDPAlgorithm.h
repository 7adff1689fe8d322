#pragma once
// Where a keyword is spoken in CTC log-probabilities: a CTC forward search
// with a free start and a free end, scoring only the frames between, where a
// keyword id of -1 matches any stretch of audio at no cost.
#include <cstdint>
#include <span>
#include <vector>

namespace brookvoice {

// Frames of natural-log probabilities over the CTC vocabulary.
using LogProbMatrix = std::vector<std::vector<float>>;

struct CtcDPAlgorithm {
    // The most negative finite float: an unreachable cell.
    static constexpr float unreachable = -3.4028235e38f;

    // (T + 1) × (N + 1) tables: row t is the state after t frames, column j
    // the paths that matched the first j keyword tokens.
    struct Tables {
        std::int64_t rows = 0, columns = 0;
        std::vector<float> dp;
        // The frame at which the path's first keyword token began.
        std::vector<std::int64_t> backtrack;
        // One past the frame of the path's last non-blank symbol.
        std::vector<std::int64_t> lastMatch;

        float score(std::int64_t t, std::int64_t j) const { return dp[static_cast<std::size_t>(t * columns + j)]; }
        std::int64_t start(std::int64_t t, std::int64_t j) const {
            return backtrack[static_cast<std::size_t>(t * columns + j)];
        }
        std::int64_t end(std::int64_t t, std::int64_t j) const {
            return lastMatch[static_cast<std::size_t>(t * columns + j)];
        }
    };

    struct Occurrence {
        float score = 0;
        std::int64_t startFrame = 0;  // inclusive
        std::int64_t endFrame = 0;    // exclusive
        bool operator==(const Occurrence&) const = default;
    };

    // With zero frames and a non-empty keyword, row 0 alone: no match.
    static Tables fillDPTable(std::span<const std::vector<float>> logProbs, const std::vector<std::int64_t>& keywordTokens,
                              std::int64_t blankId);

    // Every peak of the normalised end score at or above `minScore` (or the
    // single best row when there is no peak), optionally merging overlapping
    // and touching spans.
    static std::vector<Occurrence> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                                       const std::vector<std::int64_t>& keywordTokens, float minScore,
                                                       bool mergeOverlap, std::int64_t blankId);

    // Ids other than the wildcard.
    static std::int64_t nonWildcardCount(const std::vector<std::int64_t>& tokens);
};

}  // namespace brookvoice
