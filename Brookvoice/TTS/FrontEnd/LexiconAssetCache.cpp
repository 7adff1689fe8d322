/*
 * Reads the pronunciation file into two word tables and keeps them in memory behind one mutex. A
 * load goes from existence check to reading, a nesting check, JSON parsing and decoding of each
 * table, and reaches the members only when all of that succeeded. Readers take copies under the
 * same lock, so they see both tables of one load; before a successful load they get empty ones.
 */
#include "Brookvoice/TTS/FrontEnd/LexiconAssetCache.h"

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/TTSError.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"
#include "platform/fs/JsonText.h"

namespace brookvoice {

namespace {

const AppLogger& lexiconCacheLogger() {
    static const AppLogger instance("LexiconAssetCache");
    return instance;
}

// Derives from std::runtime_error so that the handler in ensureLoaded catches it together with
// read and parse failures and turns them all into one TTSError.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One table of the file, its tokens filtered to the allowed set.
LexiconAssetCache::Table decodeTable(const nlohmann::json& root, const char* key,
                                     const std::unordered_set<std::string>& allowed) {
    const auto member = root.find(key);
    if (member == root.end()) throw DecodeError(std::string("the member \"") + key + "\" is missing");
    if (!member->is_object()) throw DecodeError(std::string("the member \"") + key + "\" is not an object");
    LexiconAssetCache::Table table;
    table.reserve(member->size());
    for (const auto& [word, tokens] : member->items()) {
        if (!tokens.is_array())
            throw DecodeError(std::string("the entry \"") + word + "\" of \"" + key + "\" is not a list");
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (const auto& token : tokens) {
            if (!token.is_string())
                throw DecodeError(std::string("a token of \"") + word + "\" in \"" + key + "\" is not a string");
            const auto& value = token.get_ref<const std::string&>();
            // Tokens outside the set are dropped one by one. A word that loses all of them stays
            // in the table with an empty list, so callers must expect words without tokens.
            if (allowed.count(value)) kept.push_back(value);
        }
        table.emplace(word, std::move(kept));
    }
    return table;
}

}  // namespace

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
    std::lock_guard lock(mutex_);
    // An empty case-sensitive table counts as not loaded, so in that state each call reads the
    // file again.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
    const std::filesystem::path file = kokoroDirectory / fileName;
    if (!platform::entryExists(file))
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");

    // Decoded into locals first, so a failure in "caseSensitive" cannot leave a new "lower" table
    // installed on its own.
    Table lower, caseSensitive;
    try {
        const std::string text = tts_files::readWholeFile(file);
        // Comes before the parse, so text that nests too deeply never reaches the JSON parser.
        if (platform::nestedDeeperThan(text)) throw DecodeError("the file nests arrays or objects too deeply");
        const nlohmann::json root = nlohmann::json::parse(text);
        if (!root.is_object()) throw DecodeError("the file is not a JSON object");
        lower = decodeTable(root, "lower", allowedTokens);
        caseSensitive = decodeTable(root, "caseSensitive", allowedTokens);
    } catch (const std::exception& error) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + error.what());
    }
    // Thrown outside the try block: unlike a decoding failure, this leaves the members as they
    // were.
    if (lower.empty())
        throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");

    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    lexiconCacheLogger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

}  // namespace brookvoice
