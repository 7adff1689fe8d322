#pragma once
// English text to an IPA string for StyleTTS2: the English normaliser, then
// per word the lexicon, initialisms spelled as letter names, and the shared
// grapheme-to-phoneme model for the rest. The lexicon's shorthand capitals
// (A, I, O, W, Y) are expanded to IPA.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

class StyleTTS2Phonemizer {
public:
    using Table = std::unordered_map<std::string, std::vector<std::string>>;
    // One word as written to its phoneme tokens, or nothing; may throw.
    // The default is the shared English grapheme-to-phoneme model.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    StyleTTS2Phonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes, Fallback fallback = {});

    // The empty string for blank text; throws phonemizationFailed when no
    // word resolves.
    std::string phonemize(std::string_view text) const;
    // phonemize, then the symbol ids with the pad in front.
    std::vector<std::int32_t> encode(std::string_view text) const;
    static std::string expandMisakiShorthand(std::string_view text);

    static std::vector<std::string> splitWords(std::string_view text);
    static std::string normalizeKey(std::string_view word);
    std::optional<std::vector<std::string>> lookupLexicon(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

private:
    AppLogger logger_{"StyleTTS2Phonemizer"};
    Table wordToPhonemes_;
    Table caseSensitiveWordToPhonemes_;
    Fallback fallback_;
};

}  // namespace brookvoice
