#pragma once
// The shared English pronunciation lexicon ("us_lexicon_cache.json"), loaded
// once and filtered to the phoneme tokens the calling engine can encode.
//
// The file is one JSON object with two tables of word to token list:
// "lower" (looked up with a lower-cased word) and "caseSensitive" (looked up
// with the word as written). Operations run one at a time; `lexicons` hands
// out copies, so a phonemizer built from them is independent of later loads.
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brookvoice {

class LexiconAssetCache {
public:
    using Table = std::unordered_map<std::string, std::vector<std::string>>;
    struct Lexicons {
        Table word;           // the lower-case table
        Table caseSensitive;  // the case-sensitive table
    };

    static constexpr const char* fileName = "us_lexicon_cache.json";

    LexiconAssetCache() = default;

    // Loads "<kokoroDirectory>/us_lexicon_cache.json" unless a load already
    // filled the case-sensitive table. Every word is kept; its tokens are
    // filtered to `allowedTokens` (in order, with repeats). Throws
    // TTSError::processingFailed when the file is missing, cannot be read or
    // decoded (the tables are then emptied), or has no "lower" words.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory,
                      const std::unordered_set<std::string>& allowedTokens);

    Lexicons lexicons() const;

private:
    mutable std::mutex mutex_;
    Table wordToPhonemes_;
    Table caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace brookvoice
