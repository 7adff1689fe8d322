/*
 * Picks the highest-scoring candidate token that is written in a wanted script. filterTopK strips
 * the word marks from a candidate's vocabulary text and passes the rest to matches, which decodes
 * it scalar by scalar and tests each against the script's ranges. The winner's probability is then
 * computed over the whole candidate list, refused ones included. Nothing is kept between calls.
 */
#include "Brookvoice/Foundation/TokenLanguageFilter.h"

#include <algorithm>
#include <cmath>

#include "Brookvoice/Foundation/ASRConstants.h"

namespace brookvoice {

namespace {

// Decodes one scalar; false for malformed input.
bool nextScalar(std::string_view text, std::size_t& i, char32_t& scalar) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise turn negative and
    // fail the comparisons below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length;
    if (lead < 0x80) { scalar = lead; length = 1; }
    else if ((lead & 0xe0) == 0xc0) { scalar = lead & 0x1f; length = 2; }
    else if ((lead & 0xf0) == 0xe0) { scalar = lead & 0x0f; length = 3; }
    else if ((lead & 0xf8) == 0xf0) { scalar = lead & 0x07; length = 4; }
    else return false;
    if (i + length > text.size()) return false;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return false;
        // Each continuation byte adds six low bits: for C3 A9 the lead gives 0x03, and 0x03 << 6 |
        // 0x29 is 0xE9.
        scalar = (scalar << 6) | (byte(i + k) & 0x3f);
    }
    // Smallest scalar that needs each length, indexed by length. C0 80 decodes to 0, below 0x80
    // for two bytes, so this overlong form is refused.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < minimum[length] || scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff)) return false;
    // The position moves only on success; after a false return it still points at the bad
    // sequence.
    i += length;
    return true;
}

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool allowed(char32_t c, Script script) {
    const bool asciiPrintable = c >= 0x20 && c <= 0x7f;
    switch (script) {
    case Script::latin:
        return asciiPrintable || (c >= 0xa0 && c <= 0x24f) || (c >= 0x300 && c <= 0x36f) || (c >= 0x1e00 && c <= 0x1eff);
    case Script::cyrillic:
        // Digits and ASCII punctuation pass but ASCII letters don't, so "7," fits Cyrillic and "a"
        // doesn't.
        return (c >= 0x400 && c <= 0x4ff) || (asciiPrintable && !isAsciiLetter(c));
    case Script::greek:
        return (c >= 0x300 && c <= 0x3ff) || (c >= 0x1f00 && c <= 0x1fff) || (asciiPrintable && !isAsciiLetter(c));
    }
    return false;
}

// Removes the mark wherever it occurs, not just at the start. The mark must not be empty, or the
// loop would never advance.
std::string withoutWordMarks(std::string_view text) {
    std::string out;
    const auto mark = ASRConstants::sentencePieceWordBoundary;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, mark.size(), mark) == 0) {
            i += mark.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t scalar;
        if (!nextScalar(text, i, scalar)) return false;
        if (!allowed(scalar, script)) return false;
    }
    return true;
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<int, std::string>& vocabulary, Script preferredScript) {
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0) return std::nullopt;
    std::optional<std::size_t> winner;
    for (std::size_t i = 0; i < n; ++i) {
        auto it = vocabulary.find(topKIds[i]);
        // An id without vocabulary text can't win, though its logit still counts in the softmax
        // below.
        if (it == vocabulary.end()) continue;
        const std::string stripped = withoutWordMarks(it->second);
        if (!stripped.empty() && !matches(stripped, preferredScript)) continue;
        // The strict comparison keeps the earlier candidate on a tie.
        if (!winner || topKLogits[i] > topKLogits[*winner]) winner = i;
    }
    if (!winner) return std::nullopt;
    Choice choice{topKIds[*winner], 0.0f};
    float m = topKLogits[0];
    for (std::size_t i = 1; i < n; ++i) m = std::max(m, topKLogits[i]);
    // A NaN anywhere leaves the largest logit undefined.
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(topKLogits[i])) m = topKLogits[i];
    // With an infinite or NaN maximum the differences below would be NaN, so the choice goes out
    // with probability 0.
    if (!std::isfinite(m)) return choice;
    float s = 0.0f;
    // Subtracting the maximum keeps exp from overflowing, as no exponent exceeds 0. Logits 2, 1, 0
    // with the second winning give 0.368 / (1 + 0.368 + 0.135), about 0.245.
    for (std::size_t i = 0; i < n; ++i) s += std::exp(topKLogits[i] - m);
    if (!(s > 0.0f)) return choice;
    const float p = std::exp(topKLogits[*winner] - m) / s;
    choice.probability = std::min(1.0f, std::max(0.0f, p));
    return choice;
}

}  // namespace brookvoice
