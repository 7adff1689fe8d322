#pragma once
// Merges a rhotic "er" syllable into the syllable before it (erhua). Works on
// base letters only; stateless.
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinNormalizer.h"

namespace brookvoice {

struct MandarinErhua {
    // From the end: an "er" after a syllable with another non-empty base sets
    // that syllable's erhua flag (keeping its tone) and is removed.
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

}  // namespace brookvoice
