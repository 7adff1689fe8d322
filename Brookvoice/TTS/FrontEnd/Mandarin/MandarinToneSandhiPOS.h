#pragma once
// Tone sandhi aware of word boundaries and part-of-speech tags, for callers
// that have a tagged segmentation. Stateless.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinNormalizer.h"

namespace brookvoice {

struct MandarinToneSandhiPOS {
    // A word: the half-open range [first, second) of syllable indices.
    using WordRange = std::pair<std::size_t, std::size_t>;

    // `tags` holds one tag per word ("m" marks a numeral). Ranges are clipped
    // to the syllable list; a word without a tag counts as untagged.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags);
};

}  // namespace brookvoice
