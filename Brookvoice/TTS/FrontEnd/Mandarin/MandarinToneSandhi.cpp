#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinToneSandhi.h"

namespace brookvoice {

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    // Only the earlier syllable of a pair changes, so every decision reads the
    // tones as they were before the pass.
    for (std::size_t i = 1; i < syllables.size(); ++i) {
        auto& p = syllables[i - 1];
        const int next = syllables[i].tone;
        if (p.base == "bu" && p.tone == 4 && next == 4) {
            p.tone = 2;
        } else if (p.base == "yi" && p.tone == 1) {
            if (next >= 1 && next <= 3) p.tone = 4;
            else if (next == 4) p.tone = 2;
        }
    }
    for (std::size_t start = 0; start < syllables.size();) {
        std::size_t end = start;
        while (end < syllables.size() && syllables[end].tone == 3) ++end;
        if (end - start >= 2)
            for (std::size_t k = start; k + 1 < end; ++k) syllables[k].tone = 2;
        start = end > start ? end : start + 1;
    }
}

}  // namespace brookvoice
