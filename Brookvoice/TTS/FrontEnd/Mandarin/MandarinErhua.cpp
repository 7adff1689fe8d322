/*
 * Walks back from the last syllable, folding each "er" into its predecessor in place, so an erase
 * shifts only syllables already checked.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinErhua.h"

namespace brookvoice {

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    std::size_t i = syllables.size() - 1;
    while (i >= 1) {
        auto& previous = syllables[i - 1];
        if (syllables[i].base == "er" && !previous.base.empty() && previous.base != "er") {
            previous.erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < 2) break;
            // The syllable that took the flag is not "er" itself, so it is skipped.
            i -= 2;
        } else {
            --i;
        }
    }
}

}  // namespace brookvoice
