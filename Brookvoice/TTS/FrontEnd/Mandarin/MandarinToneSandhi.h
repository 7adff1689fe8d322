#pragma once
// Tone sandhi over a flat run of syllables with no word boundaries: 不 (bu)
// and 一 (yi) change by the next tone, and in a run of third tones every
// syllable but the last takes the second tone. Stateless.
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinNormalizer.h"

namespace brookvoice {

struct MandarinToneSandhi {
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

}  // namespace brookvoice
