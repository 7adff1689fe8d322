#pragma once
// Edit distance for words and token sequences.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brookvoice {

struct StringUtils {
    // Insertions, deletions and substitutions all cost 1. Texts (UTF-8) are
    // compared as user-perceived characters (grapheme clusters), canonically
    // equivalent characters being equal.
    static std::size_t levenshteinDistance(std::string_view a, std::string_view b);

    template <class T>
    static std::size_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
        const std::size_t m = a.size(), n = b.size();
        if (m == 0) return n;
        if (n == 0) return m;
        // Two rows of the table are enough for the distance.
        std::vector<std::size_t> previous(n + 1), current(n + 1);
        for (std::size_t j = 0; j <= n; ++j) previous[j] = j;
        for (std::size_t i = 1; i <= m; ++i) {
            current[0] = i;
            for (std::size_t j = 1; j <= n; ++j) {
                const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
                current[j] = std::min({substitution, current[j - 1] + 1, previous[j] + 1});
            }
            std::swap(previous, current);
        }
        return previous[n];
    }

    // The grapheme clusters of a UTF-8 text, each in canonical composed form.
    static std::vector<std::string> characters(std::string_view text);
};

}  // namespace brookvoice
