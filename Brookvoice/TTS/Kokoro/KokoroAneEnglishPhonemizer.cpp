/*
 * Turns English text into a phoneme string, one word at a time. The phonemize method trims the
 * text and lets splitWords cut it into words and single marks, then sends each word through
 * resolve, which tries its sources in a fixed order and stops at the first that answers. Lookups
 * use the word as written, its normalizeKey form, or both, so capitals can select a different
 * pronunciation. The object's tables are not changed after construction, and the fallback is
 * passed in with each call.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneEnglishPhonemizer.h"

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/EnglishTextNormalizer.h"
#include "Brookvoice/TTS/KokoroAneError.h"

namespace brookvoice {

namespace {

const AppLogger& phonemizerLogger() {
    static const AppLogger instance("KokoroAneEnglishPhonemizer");
    return instance;
}

// Only the first code point is tested, so a letter followed by combining marks still counts as a
// letter.
bool isLetterOrNumberCharacter(std::string_view character) {
    return !character.empty() && text::isLetterOrNumber(text::firstCodePoint(character));
}

bool isLetterCharacter(std::string_view character) {
    return !character.empty() && text::isLetter(text::firstCodePoint(character));
}

std::string joined(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) out += t;
    return out;
}

// Words whose leading apostrophe belongs to them and must not be split off as a quote mark.
// Entries are lower case because the lookup lowercases its text first.
const std::set<std::string>& knownLeadingApostropheWords() {
    static const std::set<std::string> words{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return words;
}

}  // namespace

KokoroAneEnglishPhonemizer::KokoroAneEnglishPhonemizer(Table wordToPhonemes, Table caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::set<std::string> allowedPunctuation)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      customLexicon_(std::move(customLexicon)),
      allowedPunctuation_(std::move(allowedPunctuation)) {}

// Cuts text into words and one-character marks; whitespace separates and is dropped. For example,
// "dogs' don't 'tis" gives "dogs", "'", "don't" and "'tis".
std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view input) {
    const std::vector<std::string> characters = text::characters(input);
    std::vector<std::string> tokens;
    std::string current;
    auto emit = [&] {
        // The clear that follows is needed because a moved-from string has no guaranteed content.
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& c = characters[i];
        if (text::isWhitespaceCharacter(c)) {
            emit();
        } else if (c == "'") {
            // An apostrophe stays inside a word only when a word is open and a letter or digit
            // follows, as in "don't". Otherwise it closes the word or stands alone, unless it
            // opens a known word.
            const bool nextIsWordy = i + 1 < characters.size() && isLetterOrNumberCharacter(characters[i + 1]);
            if (!current.empty() && nextIsWordy) {
                current += c;
            } else if (!current.empty()) {
                emit();
                tokens.push_back(c);
            } else if (startsKnownLeadingApostropheWord(characters, i)) {
                current = c;
            } else {
                tokens.push_back(c);
            }
        } else if (isLetterOrNumberCharacter(c) || c == "-") {
            // Hyphens stay in the token, so "well-known" is looked up as one word, and "--"
            // becomes a token of its own.
            current += c;
        } else {
            emit();
            tokens.push_back(c);
        }
    }
    emit();
    return tokens;
}

bool KokoroAneEnglishPhonemizer::startsKnownLeadingApostropheWord(const std::vector<std::string>& characters,
                                                                  std::size_t index) {
    std::size_t i = index + 1;
    if (i >= characters.size() || !isLetterCharacter(characters[i])) return false;
    std::string run;
    while (i < characters.size() && isLetterCharacter(characters[i])) run += characters[i++];
    // The whole run of letters must match, so "'tis" qualifies but "'tissue" does not.
    return knownLeadingApostropheWords().contains("'" + text::lowercased(run));
}

// Builds the lookup key by lowercasing and keeping only letters, decimal digits and apostrophes:
// "Well-Known" becomes "wellknown". A token such as "--" gives an empty key.
std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    std::string out;
    for (char32_t c : text::codePoints(text::lowercased(word))) {
        if (c == U'\'' || text::isLetter(c) || text::isDecimalDigit(c))
            text::appendUtf8(out, c);
    }
    return out;
}

// All or nothing: one character without a usable entry makes the whole word unspellable, so no
// letter is silently lost. Characters are looked up in their written case, and the letter names
// are joined with spaces.
std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(std::string_view word) const {
    if (caseSensitiveWordToPhonemes_.empty()) return std::nullopt;
    std::vector<std::string> letters;
    for (const std::string& c : text::characters(word)) {
        auto it = caseSensitiveWordToPhonemes_.find(c);
        if (it == caseSensitiveWordToPhonemes_.end() || it->second.empty()) return std::nullopt;
        letters.push_back(joined(it->second));
    }
    if (letters.empty()) return std::nullopt;
    return text::join(letters, " ");
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolve(const std::string& word, const Fallback& fallback) const {
    const std::string key = normalizeKey(word);
    if (!customLexicon_.empty()) {
        // The exact spelling is tried before the key, so a custom entry for "US" can differ from
        // one for "us".
        if (auto it = customLexicon_.find(word); it != customLexicon_.end()) return it->second;
        if (auto it = customLexicon_.find(key); it != customLexicon_.end()) return it->second;
    }
    // Checked before the lexicons, because a lexicon entry for the same spelling would otherwise
    // win over the letter names.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        phonemizerLogger().warning("Letter-name override '" + word +
                                   "' unspellable (missing per-letter lexicon entries); " +
                                   "falling back to the bundled pronunciation");
    }
    const std::vector<std::string>* entry = nullptr;
    if (!caseSensitiveWordToPhonemes_.empty()) {
        auto it = caseSensitiveWordToPhonemes_.find(word);
        // The written form comes first, then the key. The other table is consulted only if both
        // miss here.
        if (it == caseSensitiveWordToPhonemes_.end()) it = caseSensitiveWordToPhonemes_.find(key);
        if (it != caseSensitiveWordToPhonemes_.end()) entry = &it->second;
    }
    if (!entry) {
        if (auto it = wordToPhonemes_.find(key); it != wordToPhonemes_.end()) entry = &it->second;
    }
    // An entry with no phonemes counts as no answer, and the search goes on.
    if (entry && !entry->empty()) return joined(*entry);

    const std::vector<std::string> characters = text::characters(word);
    // Unknown words of two to five ASCII capitals are read as letter names. The size test on each
    // character rejects accented capitals, which take more than one byte in UTF-8.
    if (characters.size() >= 2 && characters.size() <= 5) {
        bool capitals = true;
        for (const auto& c : characters)
            if (c.size() != 1 || c[0] < 'A' || c[0] > 'Z') capitals = false;
        if (capitals)
            if (auto spelled = spellAsLetterNames(word)) return spelled;
    }

    // Nothing pronounceable is left, as with "--", so the fallback is not asked.
    if (key.empty()) return std::nullopt;
    std::optional<std::vector<std::string>> tokens;
    try {
        // Calling an empty std::function would throw, so an unset fallback is treated as having no
        // answer.
        tokens = fallback ? fallback(key) : std::nullopt;
    } catch (const std::exception& error) {
        phonemizerLogger().warning("G2P failed on word '" + key + "': " + error.what());
        // A failure ends the whole call, whereas a fallback that merely has no answer costs only
        // this word.
        throw;
    }
    if (tokens && !tokens->empty()) return joined(*tokens);
    phonemizerLogger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
    return std::nullopt;
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view input, const Fallback& fallback) const {
    const std::string trimmed = text::trimWhitespaceAndNewlines(input);
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::vector<std::string> output;
    for (const std::string& token : splitWords(trimmed)) {
        if (token.empty()) continue;
        const bool single = text::characterCount(token) == 1;
        // A lone letter or digit, such as "a", is still a word; other single characters are
        // punctuation, and those not allowed are dropped.
        if (!single || isLetterOrNumberCharacter(token)) {
            if (auto phonemes = resolve(token, fallback)) output.push_back(std::move(*phonemes));
        } else if (allowedPunctuation_.contains(token)) {
            // A mark joins the piece before it without a space, so "Hi, Bob!" becomes two pieces,
            // the first ending in a comma and the second in an exclamation mark. A leading mark
            // has nothing to join and starts its own piece.
            if (output.empty())
                output.push_back(token);
            else
                output.back() += token;
        }
    }
    std::string result = text::join(output, " ");
    if (result.empty())
        throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    return result;
}

}  // namespace brookvoice
