#pragma once
// Pinyin syllables of the Mandarin front end: a syllable written with tone
// marks (as the reading dictionaries store them) or with a final tone digit
// (as users write them) becomes base letters, a tone and an erhua flag.
// Stateless; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace brookvoice {

struct MandarinPinyinNormalizer {
    struct Syllable {
        std::string base;  // letters without tone marks, "v" for ü ("lv", "zhong")
        int tone = 5;      // 1 to 4, 5 for the neutral tone
        bool erhua = false;
        bool operator==(const Syllable&) const = default;
    };

    // Marked vowels give their base letter and tone (a later mark wins);
    // every other character is kept as written, case included. No mark gives
    // tone 5. Never fails.
    static Syllable normalize(std::string_view pinyin);
    // Letters a to z (any case; "ü" for v) followed by one tone digit 1 to 5,
    // or nothing.
    static std::optional<Syllable> parseDigitForm(std::string_view pinyin);
};

}  // namespace brookvoice
