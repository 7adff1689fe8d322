#pragma once
// Searches over two token sequences that overlap in time (the tail of an
// earlier piece of audio and the head of a later one). The comparison is the
// caller's predicate: matcher(elementOfFirst, elementOfSecond).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace brookvoice {

struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;
    bool operator==(const SequenceMatch&) const = default;
};

struct SequenceMatcher {
    // The longest stretch (at least 2, at most maxOverlap) at the end of
    // `previous` equal to the beginning of `current`.
    template <class A, class B, class Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<A>& previous,
                                                              const std::vector<B>& current, std::int64_t maxOverlap,
                                                              Matcher&& matcher) {
        const auto p = static_cast<std::int64_t>(previous.size());
        const auto q = static_cast<std::int64_t>(current.size());
        if (std::min(p, maxOverlap) < 2 || std::min(q, maxOverlap) < 2) return std::nullopt;
        for (std::int64_t length = std::min({p, q, maxOverlap}); length >= 2; --length) {
            bool all = true;
            for (std::int64_t k = 0; k < length && all; ++k)
                all = matcher(previous[static_cast<std::size_t>(p - length + k)], current[static_cast<std::size_t>(k)]);
            if (all) return SequenceMatch{p - length, 0, length};
        }
        return std::nullopt;
    }

    // The longest stretch (at least 2) found within the last maxSearchLength
    // elements of `previous` that starts within the first
    // boundarySearchFrames positions of `current`.
    template <class A, class B, class Matcher>
    static std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<A>& previous,
                                                                  const std::vector<B>& current,
                                                                  std::int64_t maxSearchLength,
                                                                  std::int64_t boundarySearchFrames, Matcher&& matcher) {
        const auto p = static_cast<std::int64_t>(previous.size());
        const auto q = static_cast<std::int64_t>(current.size());
        if (p < 2 || q < 2) return std::nullopt;
        for (std::int64_t length = std::min(q, maxSearchLength); length >= 2; --length) {
            for (std::int64_t i = std::max<std::int64_t>(p - maxSearchLength, 0); i <= p - length; ++i) {
                const std::int64_t rightEnd = std::min(q - length + 1, boundarySearchFrames);
                for (std::int64_t j = 0; j < rightEnd; ++j) {
                    bool all = true;
                    for (std::int64_t k = 0; k < length && all; ++k)
                        all = matcher(previous[static_cast<std::size_t>(i + k)], current[static_cast<std::size_t>(j + k)]);
                    if (all) return SequenceMatch{i, j, length};
                }
            }
        }
        return std::nullopt;
    }

    // The pairs of one longest common subsequence, ascending in both indices
    // (empty when either sequence is empty or nothing matches).
    template <class A, class B, class Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<A>& left,
                                                                   const std::vector<B>& right, Matcher&& matcher) {
        const std::size_t n = left.size(), m = right.size();
        if (n == 0 || m == 0) return {};
        std::vector<std::int64_t> table((n + 1) * (m + 1), 0);
        auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * (m + 1) + j]; };
        for (std::size_t i = 1; i <= n; ++i)
            for (std::size_t j = 1; j <= m; ++j)
                at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
        std::vector<SequenceMatch> pairs;
        std::size_t i = n, j = m;
        while (i >= 1 && j >= 1) {
            if (matcher(left[i - 1], right[j - 1])) {
                pairs.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
                --i;
                --j;
            } else if (at(i, j - 1) < at(i - 1, j)) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(pairs.begin(), pairs.end());
        return pairs;
    }
};

}  // namespace brookvoice
