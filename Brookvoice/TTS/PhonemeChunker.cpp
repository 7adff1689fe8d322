/*
 * Splits text greedily from left to right: each pass takes as many characters as fit, then steps
 * back to the nearest good cut. Positions are indexes into the list of characters, and they become
 * byte offsets only when a piece is emitted, so a multi-byte character is not split.
 */
#include "Brookvoice/TTS/PhonemeChunker.h"

#include <algorithm>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

const PhonemeChunker::CharacterSet& PhonemeChunker::defaultBoundaryPunctuation() {
    static const CharacterSet set = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return set;
}

std::vector<std::string> PhonemeChunker::chunk(std::string_view text, int maxLength,
                                               const CharacterSet& boundaryPunctuation) {
    std::vector<std::string> chunks;
    const std::vector<std::string_view> chars = text::clusters(text);
    const std::size_t n = chars.size();
    const std::size_t m = static_cast<std::size_t>(std::max(maxLength, 1));
    if (n == 0) return chunks;

    // The text of characters [from, to), trimmed; appended when not empty.
    const auto emit = [&](std::size_t from, std::size_t to) {
        // The pointer difference is a byte offset only because the clusters are views into `text`
        // itself.
        const std::size_t begin = static_cast<std::size_t>(chars[from].data() - text.data());
        const std::size_t end = static_cast<std::size_t>(chars[to - 1].data() - text.data()) + chars[to - 1].size();
        std::string piece = text::trimWhitespaceAndNewlines(text.substr(begin, end - begin));
        if (!piece.empty()) chunks.push_back(std::move(piece));
    };
    const auto isSpace = [&](std::size_t i) { return text::isWhitespaceCharacter(chars[i]); };

    if (n <= m) {
        emit(0, n);
        return chunks;
    }
    std::size_t p = 0;
    while (p < n && isSpace(p)) ++p;
    while (n - p > m) {
        // With "ab cd ef" and a maximum of 4, the first pass ends before index 4, finds the space
        // at 2 and cuts at 3; the chunks are "ab", "cd" and "ef".
        const std::size_t e = p + m;
        std::size_t cut = e;
        // Stopping before p keeps a lone leading mark from becoming a chunk. If nothing is found,
        // the cut stays at e, which lies beyond p, so the loop advances.
        for (std::size_t q = e - 1; q > p; --q) {
            if (isSpace(q) || boundaryPunctuation.count(chars[q])) {
                cut = q + 1;
                break;
            }
        }
        emit(p, cut);
        p = cut;
        while (p < n && isSpace(p)) ++p;
    }
    if (p < n) emit(p, n);
    return chunks;
}

}  // namespace brookvoice
