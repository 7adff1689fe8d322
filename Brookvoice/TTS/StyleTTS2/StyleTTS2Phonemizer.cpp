/*
 * Turns English text into phoneme pieces separated by spaces, and from there into symbol ids.
 * phonemize trims, normalises and splits the text, then gives each token to the first source that
 * can answer: punctuation as it stands, forced letter names, the lexicon, capitals spelled out,
 * and last the fallback. A token that none of them resolves is passed on as written. The tables
 * are set at construction and only read afterwards.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Phonemizer.h"

#include <algorithm>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/EnglishTextNormalizer.h"
#include "Brookvoice/TTS/FrontEnd/G2PModel.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2TextCleaner.h"

namespace brookvoice {

namespace {

std::string joined(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) out += t;
    return out;
}

// Compares whole characters rather than bytes, so marks that take several bytes in UTF-8 match
// too. The list is built once, on the first call.
bool isPunctuationCharacter(const std::string& c) {
    static const std::vector<std::string> marks = text::characters(StyleTTS2TextCleaner::punctuation());
    return std::find(marks.begin(), marks.end(), c) != marks.end();
}

}  // namespace

// Calling an empty std::function would throw, so a missing fallback is replaced here. The shared
// model is first asked for when a word needs it, not during construction.
StyleTTS2Phonemizer::StyleTTS2Phonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes, Fallback fallback)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      fallback_(fallback ? std::move(fallback)
                         : Fallback([](const std::string& word) { return G2PModel::shared().phonemize(word); })) {}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view input) {
    std::string out;
    for (const std::string& c : text::characters(input)) {
        if (c == "A") out += "e\u026a";
        else if (c == "I") out += "a\u026a";
        else if (c == "O") out += "o\u028a";
        else if (c == "W") out += "a\u028a";
        else if (c == "Y") out += "\u0254\u026a";
        else out += c;
    }
    return out;
}

// Apostrophes and hyphens stay inside words, whitespace only separates, and each other character
// becomes a token of its own. "don't stop, well-known" gives don't, stop, a comma and well-known.
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view input) {
    std::vector<std::string> tokens;
    std::string current;
    for (const std::string& c : text::characters(input)) {
        if (text::isWhitespaceCharacter(c)) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next word.
            current.clear();
        } else if (c == "'" || c == "-" || text::isLetterOrNumber(text::firstCodePoint(c))) {
            current += c;
        } else {
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
            tokens.push_back(c);
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Lowercases and drops what is not a letter, a decimal digit or an apostrophe, so "Well-Known"
// becomes "wellknown" and a lone hyphen becomes an empty key.
std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    std::string out;
    for (char32_t c : text::codePoints(text::lowercased(word)))
        if (c == U'\'' || text::isLetter(c) || text::isDecimalDigit(c)) text::appendUtf8(out, c);
    return out;
}

// Tries the word exactly as written first, so an entry that depends on capitals wins over the
// plain one. Next comes the normalised key, in the case-sensitive table and then in the general
// one. An entry found may still hold no phonemes, and phonemize treats that as a miss.
std::optional<std::vector<std::string>> StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    if (!caseSensitiveWordToPhonemes_.empty())
        if (auto it = caseSensitiveWordToPhonemes_.find(word); it != caseSensitiveWordToPhonemes_.end())
            return it->second;
    const std::string key = normalizeKey(word);
    if (key.empty()) return std::nullopt;
    if (auto it = caseSensitiveWordToPhonemes_.find(key); it != caseSensitiveWordToPhonemes_.end()) return it->second;
    if (auto it = wordToPhonemes_.find(key); it != wordToPhonemes_.end()) return it->second;
    return std::nullopt;
}

// All or nothing: if one character lacks an entry, the result is empty rather than a partly
// spelled word. "BBC" needs an entry for "B" and one for "C", and gives three pieces joined by
// spaces.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
    if (caseSensitiveWordToPhonemes_.empty()) return std::nullopt;
    std::vector<std::string> letters;
    for (const std::string& c : text::characters(word)) {
        auto it = caseSensitiveWordToPhonemes_.find(c);
        if (it == caseSensitiveWordToPhonemes_.end() || it->second.empty()) return std::nullopt;
        letters.push_back(expandMisakiShorthand(joined(it->second)));
    }
    if (letters.empty()) return std::nullopt;
    return text::join(letters, " ");
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view input) const {
    const std::string trimmed = text::trimWhitespaceAndNewlines(input);
    if (trimmed.empty()) return "";
    const std::string normalized = EnglishTextNormalizer::normalize(trimmed);
    const std::vector<std::string> tokens = splitWords(normalized);
    std::vector<std::string> pieces;
    int hits = 0, fallbacks = 0;
    bool resolved = false;
    for (const std::string& token : tokens) {
        if (token.empty()) continue;
        bool allPunctuation = true;
        for (const std::string& c : text::characters(token))
            if (!isPunctuationCharacter(c)) allPunctuation = false;
        if (allPunctuation) {
            pieces.push_back(token);
            resolved = true;
            continue;
        }
        // Checked before the lexicon, whose entry would otherwise win. If a letter has no entry,
        // the token carries on through the remaining steps like an ordinary word.
        if (EnglishInitialisms::letterNameOverrides().contains(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                pieces.push_back(*spelled);
                ++hits;
                resolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + token +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                           "pronunciation");
        }
        if (auto entry = lookupLexicon(token); entry && !entry->empty()) {
            pieces.push_back(expandMisakiShorthand(joined(*entry)));
            ++hits;
            resolved = true;
            continue;
        }
        const std::vector<std::string> characters = text::characters(token);
        // Comes after the lexicon, so capitals with an entry of their own keep that pronunciation.
        // Only two to five plain ASCII capitals qualify: "A1" and "ABCDEF" go to the fallback.
        if (characters.size() >= 2 && characters.size() <= 5) {
            bool capitals = true;
            for (const auto& c : characters)
                if (c.size() != 1 || c[0] < 'A' || c[0] > 'Z') capitals = false;
            if (capitals)
                if (auto spelled = spellAsLetterNames(token)) {
                    pieces.push_back(*spelled);
                    ++hits;
                    resolved = true;
                    continue;
                }
        }
        std::optional<std::vector<std::string>> phonemes;
        try {
            phonemes = fallback_(token);
        } catch (const std::exception& error) {
            // One failed word does not stop the sentence. Its spelling is kept, but resolved is
            // not set, so a text made up only of such words still ends in the error below.
            logger_.warning("G2P failed for '" + token + "': " + error.what() + "; passing graphemes");
            pieces.push_back(token);
            continue;
        }
        if (!phonemes || phonemes->empty()) {
            logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
            pieces.push_back(token);
            continue;
        }
        pieces.push_back(expandMisakiShorthand(joined(*phonemes)));
        ++fallbacks;
        resolved = true;
    }
    if (!wordToPhonemes_.empty())
        logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                      std::to_string(hits) + ", G2P fallback: " + std::to_string(fallbacks));
    // Punctuation counts as resolved, so a text of marks alone is returned rather than refused.
    // The error quotes at most 40 characters, cut between whole characters so that the message
    // stays valid UTF-8.
    if (!resolved) {
        std::string first;
        const auto characters = text::characters(input);
        for (std::size_t i = 0; i < characters.size() && i < 40; ++i) first += characters[i];
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" + first + "')");
    }
    return text::join(pieces, " ");
}

// Blank text reaches the cleaner as an empty string and does not raise phonemizationFailed.
std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view input) const {
    return StyleTTS2TextCleaner::encode(phonemize(input), true);
}

}  // namespace brookvoice
