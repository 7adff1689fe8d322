#pragma once
// Normalised English text to the space-separated phoneme string the Kokoro
// English models read: custom lexicon, initialisms, the two lexicons, then a
// grapheme-to-phoneme fallback per unknown word. Allowed punctuation stays,
// attached to the word before it.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brookvoice {

class KokoroAneEnglishPhonemizer {
public:
    using Table = std::unordered_map<std::string, std::vector<std::string>>;
    // Phoneme tokens of one word (its lookup key), or nothing; may throw.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    KokoroAneEnglishPhonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes,
                               std::unordered_map<std::string, std::string> customLexicon,
                               std::set<std::string> allowedPunctuation);

    // Throws KokoroAneError::inputProcessingFailed for empty input or input
    // that yields nothing; a failing fallback's error passes through.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    static std::vector<std::string> splitWords(std::string_view text);
    static std::string normalizeKey(std::string_view word);
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;
    // `characters` are the text's characters; `index` is an apostrophe's.
    static bool startsKnownLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t index);

    const std::set<std::string>& allowedPunctuation() const { return allowedPunctuation_; }
    const std::unordered_map<std::string, std::string>& customLexicon() const { return customLexicon_; }
    bool hasLexicons() const { return !wordToPhonemes_.empty() || !caseSensitiveWordToPhonemes_.empty(); }

private:
    std::optional<std::string> resolve(const std::string& word, const Fallback& fallback) const;

    Table wordToPhonemes_;
    Table caseSensitiveWordToPhonemes_;
    std::unordered_map<std::string, std::string> customLexicon_;
    std::set<std::string> allowedPunctuation_;
};

}  // namespace brookvoice
