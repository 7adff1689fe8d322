/*
 * Builds a word-to-pronunciation table from text or raw token lists and finds the longest listed
 * word at a position in a sentence. Text passes from load to parse, which yields raw tokens per
 * word, then to fromRawEntries, which validates and converts each token, and last to the
 * constructor. The constructor puts keys in composed form and measures the longest one; merged
 * goes through it too, so both hold for its result. Validation stops at the first bad entry, so no
 * partly filled lexicon comes out.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinCustomLexicon.h"

#include <algorithm>
#include <set>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinBopomofoMap.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "Brookvoice/TTS/TtsFiles.h"

namespace brookvoice {

namespace {

constexpr std::string_view prefix = "MandarinCustomLexicon: ";

// All format errors are built here, so they share one error kind and the same message prefix.
KokoroAneError failure(const std::string& detail) {
    return KokoroAneError::inputProcessingFailed(std::string(prefix) + detail);
}

// Every character of every symbol, the tone digits and the punctuation the
// phoneme string may hold.
const std::set<std::string, std::less<>>& allowedBopomofoCharSet() {
    // Derived from the MandarinBopomofoMap tables, so a symbol added there is accepted in "@"
    // tokens as well. Characters are stored in composed form, and lookups must compose theirs too.
    static const std::set<std::string, std::less<>> set = [] {
        std::set<std::string, std::less<>> out;
        const auto addCharacters = [&](std::string_view symbols) {
            for (std::string_view c : text::clusters(symbols)) out.emplace(text::composed(c));
        };
        for (const auto& [spelling, symbol] : MandarinBopomofoMap::initialMap()) addCharacters(symbol);
        for (const auto& [spelling, symbol] : MandarinBopomofoMap::finalMap()) addCharacters(symbol);
        addCharacters("12345");
        for (const std::string& p : MandarinBopomofoMap::allowedPunctuation()) addCharacters(p);
        return out;
    }();
    return set;
}

MandarinCustomLexicon::Token parseToken(const std::string& token, const std::string& word) {
    if (token.empty()) throw failure("'" + word + "' has an empty token");
    // A leading "@" marks ready-made symbols: "@ㄓ中1" is stored as "ㄓ中1" without going through
    // pinyin. Each character is checked by itself, not the order they stand in.
    if (token[0] == '@') {
        const std::string rest = token.substr(1);
        if (rest.empty()) throw failure("'" + word + "' has a bare '@' token");
        for (std::string_view c : text::clusters(rest))
            if (!allowedBopomofoCharSet().count(text::composed(c)))
                throw failure("'" + word + "' bopomofo token contains char '" + std::string(c) +
                              "' that is not in the v1.1-zh vocab");
        return MandarinCustomLexicon::Token::makeBopomofo(rest);
    }
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable)
        throw failure("'" + word + "' has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
    // The result is dropped; the call only proves that the syllable has symbols, so an unknown one
    // is reported while the lexicon is built, with its word, and not when it is used.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        throw failure("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
    return MandarinCustomLexicon::Token::makeSyllable(*syllable);
}

int longestKey(const std::map<std::string, std::vector<MandarinCustomLexicon::Token>>& entries) {
    int longest = 0;
    // Counted in characters, not bytes, because longestMatch compares it with a number of `chars`
    // elements.
    for (const auto& [word, tokens] : entries) longest = std::max(longest, static_cast<int>(text::clusters(word).size()));
    return longest;
}

// A line's fields, cut at runs of white-space characters.
std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out;
    std::string current;
    for (std::string_view c : text::clusters(line)) {
        if (text::isWhitespaceCharacter(c)) {
            // Empty pieces are not kept, so several blanks in a row cut only once. The clear() is
            // needed because a moved-from string has unspecified content.
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

MandarinCustomLexicon::MandarinCustomLexicon(std::map<std::string, std::vector<Token>> entries) {
    // Two words with the same composed form share one entry, and the later in map order wins. The
    // length must be measured after this loop: longestMatch tries no longer candidate, so too
    // small a value would hide words.
    for (auto& [word, tokens] : entries) entries_[text::composed(word)] = std::move(tokens);
    maxKeyCharCount_ = longestKey(entries_);
}

MandarinCustomLexicon MandarinCustomLexicon::fromRawEntries(const std::map<std::string, std::vector<std::string>>& entries) {
    std::map<std::string, std::vector<Token>> converted;
    // Walked in the map's key order, so among several bad entries the one reported is the first by
    // word, not by its place in a file.
    for (const auto& [word, rawTokens] : entries) {
        if (word.empty()) throw failure("empty word");
        if (rawTokens.empty()) throw failure("'" + word + "' has no tokens");
        std::vector<Token> tokens;
        tokens.reserve(rawTokens.size());
        for (const std::string& raw : rawTokens) tokens.push_back(parseToken(raw, word));
        converted[word] = std::move(tokens);
    }
    return MandarinCustomLexicon(std::move(converted));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    const std::string bytes = tts_files::readWholeFile(file);
    // Checked here because parse does no such check itself.
    if (!text::isValidUtf8(bytes)) throw failure("file is not valid UTF-8 at " + file.string());
    return parse(bytes);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::map<std::string, std::vector<std::string>> raw;
    std::map<std::string, int> lineOfWord;
    std::size_t start = 0;
    int number = 0;
    // With <= the piece after the last line feed is read too. For "a b\nc d" (7 bytes) start goes
    // 0, 4, 8 and the loop ends; after a final line feed the last pass sees an empty line and
    // skips it.
    while (start <= text.size()) {
        const std::size_t stop = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, stop - start);
        start = stop + 1;
        // Counted before blank and comment lines are skipped, so messages give the line as an
        // editor shows it.
        ++number;
        // A file written with CR LF line ends reads like one with LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string trimmed = text::trimBlanks(line);
        // "#" starts a comment only at the beginning of a line; further along it is read as part
        // of a token.
        if (trimmed.empty() || trimmed[0] == '#') continue;
        std::vector<std::string> parts = fields(trimmed);
        if (parts.size() < 2)
            throw failure("line " + std::to_string(number) + " has no tokens: '" + trimmed + "'");
        // Composed before the duplicate check, so one word written in two encodings is reported
        // here rather than silently overwritten in the constructor.
        const std::string word = text::composed(parts[0]);
        if (raw.count(word))
            throw failure("duplicate word '" + parts[0] + "' on line " + std::to_string(number));
        raw[word] = std::vector<std::string>(parts.begin() + 1, parts.end());
    }
    return fromRawEntries(raw);
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    std::map<std::string, std::vector<Token>> entries = entries_;
    // For a word in both, the other lexicon's tokens replace this one's as a whole. Neither source
    // is changed.
    for (const auto& [word, tokens] : other.entries_) entries[word] = tokens;
    return MandarinCustomLexicon(std::move(entries));
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(const std::vector<std::string>& chars,
                                                                                std::size_t start) const {
    if (entries_.empty() || start >= chars.size()) return std::nullopt;
    // Limited by the characters left and by the longest key, so no candidate is built that could
    // not match.
    const std::size_t n = std::min(chars.size() - start, static_cast<std::size_t>(maxKeyCharCount_));
    if (n < 1) return std::nullopt;
    // Longest first: with "重庆" and "重" listed, the characters 重, 庆, 市 match "重庆" with length 2.
    // That length counts elements of `chars`. The unsigned counter stops at 0 and does not wrap.
    for (std::size_t length = n; length >= 1; --length) {
        std::string candidate;
        for (std::size_t k = start; k < start + length; ++k) candidate += chars[k];
        const auto found = entries_.find(text::composed(candidate));
        if (found != entries_.end()) return Match{static_cast<int>(length), found->second};
    }
    return std::nullopt;
}

}  // namespace brookvoice
