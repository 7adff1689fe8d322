/*
 * Reduces pinyin to plain letters and a tone number from either of two spellings. Tone-marked
 * input goes through a letter table and is accepted whatever it contains, while the digit form is
 * checked strictly and yields nothing when a character does not fit. Both write ü as "v", so their
 * results can be compared directly.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinNormalizer.h"

#include <unordered_map>
#include <utility>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace {

// Tone-marked letter to its base letter and tone (0: no tone).
const std::unordered_map<std::string, std::pair<char, int>>& toneMarks() {
    // Keys are single composed lowercase letters, so a lookup has to compose its character first;
    // a marked capital is not found.
    static const std::unordered_map<std::string, std::pair<char, int>> table = {
        {"ā", {'a', 1}}, {"á", {'a', 2}}, {"ǎ", {'a', 3}}, {"à", {'a', 4}},
        {"ē", {'e', 1}}, {"é", {'e', 2}}, {"ě", {'e', 3}}, {"è", {'e', 4}},
        {"ī", {'i', 1}}, {"í", {'i', 2}}, {"ǐ", {'i', 3}}, {"ì", {'i', 4}},
        {"ō", {'o', 1}}, {"ó", {'o', 2}}, {"ǒ", {'o', 3}}, {"ò", {'o', 4}},
        {"ū", {'u', 1}}, {"ú", {'u', 2}}, {"ǔ", {'u', 3}}, {"ù", {'u', 4}},
        {"ǖ", {'v', 1}}, {"ǘ", {'v', 2}}, {"ǚ", {'v', 3}}, {"ǜ", {'v', 4}},
        {"ü", {'v', 0}}, {"ń", {'n', 2}}, {"ň", {'n', 3}}, {"ǹ", {'n', 4}},
        {"ḿ", {'m', 2}},
    };
    return table;
}

}  // namespace

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(std::string_view pinyin) {
    Syllable syllable;
    for (std::string_view character : text::clusters(pinyin)) {
        // A one-byte character is ASCII and cannot carry a mark, so it skips the lookup. Composing
        // lets "a" with a combining macron match "ā".
        if (character.size() > 1) {
            const auto found = toneMarks().find(text::composed(character));
            if (found != toneMarks().end()) {
                syllable.base += found->second.first;
                // Plain ü has tone 0 and must not overwrite a tone already found. With "lǜ", l is
                // copied and ǜ adds v and sets 4, giving "lv" with tone 4.
                if (found->second.second != 0) syllable.tone = found->second.second;
                continue;
            }
        }
        syllable.base += character;
    }
    return syllable;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view pinyin) {
    const auto characters = text::clusters(pinyin);
    if (characters.empty()) return std::nullopt;
    const std::string_view last = characters.back();
    // The size test comes first: a digit with a combining mark is one character of several bytes
    // and is refused.
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    const int tone = last[0] - '0';
    const std::string rest = text::lowercased(pinyin.substr(0, pinyin.size() - last.size()));
    // A digit alone, such as "4", is no syllable.
    if (rest.empty()) return std::nullopt;
    Syllable syllable;
    syllable.tone = tone;
    for (std::string_view character : text::clusters(rest)) {
        // Tone marks and further digits are refused: "mā1" fails at ā and "ma34" at the 3. "LV4"
        // and "lü4" both give "lv" with tone 4.
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z')
            syllable.base += character;
        else if (text::composed(character) == "ü")
            syllable.base += 'v';
        else
            return std::nullopt;
    }
    return syllable;
}

}  // namespace brookvoice
