/*
 * Rewrites Mandarin tones in place, using word ranges and tags to decide where each rule holds.
 * One pass settles bu and yi from the tone that follows; a second resolves runs of third tones
 * inside each word and then across neighbouring words. Ranges are clipped before they index the
 * list, so a word lying outside it shrinks to an empty range.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinToneSandhiPOS.h"

#include <algorithm>
#include <optional>

namespace brookvoice {

namespace {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;
using WordRange = MandarinToneSandhiPOS::WordRange;

// A word's range within the syllable list (empty when it lies outside).
WordRange clipped(const WordRange& word, std::size_t count) {
    // The start is clipped first because std::clamp needs a lower bound no greater than the upper.
    // With 4 syllables, {5, 9} becomes {4, 4} and {3, 1} becomes {3, 3}.
    const std::size_t first = std::min(word.first, count);
    return {first, std::clamp(word.second, first, count)};
}

void applyBuYiSandhi(Syllables& syllables, const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t w = 0; w < words.size(); ++w) {
        const WordRange range = clipped(words[w], syllables.size());
        for (std::size_t i = range.first; i < range.second; ++i) wordOf[i] = w;
    }
    // Going left to right, a step writes only to syllable i, so n still has its incoming tone when
    // it is read.
    for (std::size_t i = 0; i + 1 < syllables.size(); ++i) {
        auto& p = syllables[i];
        const auto& n = syllables[i + 1];
        if (p.base == "bu" && p.tone == 4 && n.tone == 4) {
            // A不A ("yao bu yao") keeps 不 in the fourth tone.
            if (!(i > 0 && syllables[i - 1].base == n.base)) p.tone = 2;
        } else if (p.base == "yi" && p.tone == 1) {
            if (const auto w = wordOf[i]) {
                const WordRange range = clipped(words[*w], syllables.size());
                // A yi that forms a whole word tagged as a numeral keeps its first tone; inside a
                // longer word it changes even under that tag.
                if (range.second - range.first == 1 && *w < tags.size() && tags[*w] == "m") continue;
            }
            if (n.tone >= 1 && n.tone <= 3) p.tone = 4;
            else if (n.tone == 4) p.tone = 2;
        }
    }
}

// Inner runs are settled before boundaries, which affects the result: 3|3|3 ends as 2|2|3, but 3|3
// 3 ends as 3|2 3, since the second word no longer starts with a third tone.
void applyThirdToneSandhi(Syllables& syllables, const std::vector<WordRange>& words) {
    for (const WordRange& word : words) {
        const WordRange range = clipped(word, syllables.size());
        for (std::size_t start = range.first; start < range.second;) {
            std::size_t end = start;
            while (end < range.second && syllables[end].tone == 3) ++end;
            if (end - start >= 2)
                for (std::size_t k = start; k + 1 < end; ++k) syllables[k].tone = 2;
            start = end > start ? end : start + 1;
        }
    }
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const WordRange first = clipped(words[w], syllables.size());
        const WordRange second = clipped(words[w + 1], syllables.size());
        // An empty word has no last syllable to index, and first.second - 1 would wrap around at
        // zero.
        if (first.first == first.second || second.first == second.second) continue;
        auto& last = syllables[first.second - 1];
        if (last.tone == 3 && syllables[second.first].tone == 3) last.tone = 2;
    }
}

}  // namespace

void MandarinToneSandhiPOS::apply(Syllables& syllables, const std::vector<WordRange>& words,
                                  const std::vector<std::string>& tags) {
    if (syllables.size() < 2) return;
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

}  // namespace brookvoice
