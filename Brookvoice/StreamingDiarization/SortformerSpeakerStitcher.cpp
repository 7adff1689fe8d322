/*
 * Finds which global speaker each window speaker corresponds to. It first sums the agreement of
 * every pair of columns into a K x K table, then tries the permutations against that table, so the
 * frames are read only once. The winner maps global to window slots and is inverted before it is
 * returned.
 */
#include "Brookvoice/StreamingDiarization/SortformerSpeakerStitcher.h"

#include <numeric>
#include <utility>

namespace brookvoice::SortformerSpeakerStitcher {

std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers) {
    const std::int64_t K = numSpeakers, M = frames;
    std::vector<std::int64_t> identity(static_cast<std::size_t>(std::max<std::int64_t>(K, 0)));
    std::iota(identity.begin(), identity.end(), 0);
    if (M < 1 || K == 0 || static_cast<std::int64_t>(global.size()) < M * K ||
        static_cast<std::int64_t>(window.size()) < M * K)
        return identity;

    std::vector<float> scores(static_cast<std::size_t>(K * K), 0.0f);
    for (std::int64_t m = 0; m < M; ++m)
        for (std::int64_t a = 0; a < K; ++a) {
            const float x = global[static_cast<std::size_t>(m * K + a)];
            // A zero adds nothing for finite window values, so the inner loop is skipped.
            if (x == 0) continue;
            for (std::int64_t b = 0; b < K; ++b)
                scores[static_cast<std::size_t>(a * K + b)] += x * window[static_cast<std::size_t>(m * K + b)];
        }

    std::vector<std::int64_t> working = identity, best = identity;
    // The lowest finite float, so any ordinary total replaces it; if no total compares greater,
    // the identity remains.
    float bestScore = -3.4028235e38f;
    // Every permutation by swapping, the identity first.
    auto search = [&](auto& self, std::int64_t depth) -> void {
        // Reached K! times, 24 for four speakers, so the cost climbs steeply with more slots.
        if (depth == K) {
            float total = 0;
            for (std::int64_t a = 0; a < K; ++a)
                total += scores[static_cast<std::size_t>(a * K + working[static_cast<std::size_t>(a)])];
            if (total > bestScore) {
                bestScore = total;
                best = working;
            }
            return;
        }
        for (std::int64_t j = depth; j < K; ++j) {
            if (j != depth) std::swap(working[static_cast<std::size_t>(depth)], working[static_cast<std::size_t>(j)]);
            self(self, depth + 1);
            // Undoes the swap so that the next j starts from the same arrangement.
            if (j != depth) std::swap(working[static_cast<std::size_t>(depth)], working[static_cast<std::size_t>(j)]);
        }
    };
    search(search, 0);

    std::vector<std::int64_t> result(static_cast<std::size_t>(K));
    // A best of {2, 0, 1} becomes {1, 2, 0}: window slot 2 goes to global 0, slot 0 to global 1,
    // slot 1 to global 2.
    for (std::int64_t a = 0; a < K; ++a) result[static_cast<std::size_t>(best[static_cast<std::size_t>(a)])] = a;
    return result;
}

}  // namespace brookvoice::SortformerSpeakerStitcher
