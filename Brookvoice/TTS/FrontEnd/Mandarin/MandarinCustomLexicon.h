#pragma once
// A user's Mandarin word overrides: a word maps to tokens, each a pinyin
// syllable with a tone digit ("zhong1") or, after "@", a raw string of the
// engine's Mandarin phoneme symbols. The text form has one entry per line
// ("<word> <token> <token> …", "#" comments, LF or CR LF line ends), read
// strictly: every error names its word or line and nothing partial is kept.
// Failures are KokoroAneError::inputProcessingFailed. Immutable; shareable.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinNormalizer.h"

namespace brookvoice {

class MandarinCustomLexicon {
public:
    struct Token {
        enum class Kind { syllable, bopomofo };
        Kind kind = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllable;  // kind syllable (erhua always false)
        std::string bopomofo;                         // kind bopomofo: the symbols as written

        static Token makeSyllable(MandarinPinyinNormalizer::Syllable value) { return {Kind::syllable, std::move(value), {}}; }
        static Token makeBopomofo(std::string value) { return {Kind::bopomofo, {}, std::move(value)}; }
        bool operator==(const Token&) const = default;
    };

    struct Match {
        int length = 0;  // characters matched
        std::vector<Token> tokens;
    };

    static const MandarinCustomLexicon& empty();

    MandarinCustomLexicon() = default;
    // Takes the tokens as they are.
    explicit MandarinCustomLexicon(std::map<std::string, std::vector<Token>> entries);
    // Validates and converts raw token strings; throws.
    static MandarinCustomLexicon fromRawEntries(const std::map<std::string, std::vector<std::string>>& entries);

    // Reads the file (a read failure passes through as a file error) and
    // parses it; bytes that are not UTF-8 are refused.
    static MandarinCustomLexicon load(const std::filesystem::path& file);
    static MandarinCustomLexicon parse(std::string_view text);

    bool isEmpty() const { return entries_.empty(); }
    std::size_t count() const { return entries_.size(); }
    const std::map<std::string, std::vector<Token>>& entries() const { return entries_; }
    // The most characters of any word; 0 without words.
    int maxKeyCharCount() const { return maxKeyCharCount_; }

    // This lexicon with the other's entries added, the other's winning.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;
    // The longest word that starts at character `start`, or nothing.
    std::optional<Match> longestMatch(const std::vector<std::string>& chars, std::size_t start) const;

    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    std::map<std::string, std::vector<Token>> entries_;
    int maxKeyCharCount_ = 0;
};

}  // namespace brookvoice
