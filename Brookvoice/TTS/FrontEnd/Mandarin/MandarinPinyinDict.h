#pragma once
// The Mandarin reading dictionary: whole phrases to their pinyin syllables
// and single code points to their candidate readings (the first is the
// default; two or more mark a polyphone). Read from "pinyin_single.bin" and
// "pinyin_phrases.bin", records back to back with no header:
//
//   single:  u32 LE code point, u8 n, n × (u8 length, UTF-8 reading)
//   phrase:  u16 LE byte length P, P bytes UTF-8 phrase, u8 n, n × (u8 length, UTF-8 syllable)
//
// A short or malformed record refuses the whole file. Immutable; shareable.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brookvoice {

class MandarinPinyinDict {
public:
    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    class LoadError : public std::exception {
    public:
        // "Mandarin G2P dict <name> is truncated"
        static LoadError truncated(std::string name) { return LoadError(std::move(name)); }
        const std::string& name() const { return name_; }
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        explicit LoadError(std::string name)
            : name_(std::move(name)), description_("Mandarin G2P dict " + name_ + " is truncated") {}
        std::string name_;
        std::string description_;
    };

    // Phrase keys are kept in canonical composed form (NFC), so canonically
    // equivalent phrases are one key.
    MandarinPinyinDict(Phrases phrases, Singles singles);

    // Reads and parses the single-character file, then the phrase file. Read
    // failures pass through as std::filesystem::filesystem_error; a parse
    // failure throws LoadError.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);
    static Singles parseSingles(std::string_view data);
    static Phrases parsePhrases(std::string_view data);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    // The most characters of any phrase key, at least 1.
    int maxPhraseCharCount() const { return maxPhraseCharCount_; }

private:
    Phrases phrases_;
    Singles singles_;
    int maxPhraseCharCount_ = 1;
};

}  // namespace brookvoice
