/*
 * Turns a JSON object of characters and numbers into a lookup table, then uses the table to turn
 * phoneme text into token ids. load checks that the file exists and passes its whole text to
 * parse, which uses the path just to name the file in errors. parse leaves out members that do not
 * fit but throws on an id beyond 32 bits, so one such id fails the whole load. encode compares
 * characters byte for byte with the stored keys.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneVocab.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"
#include "platform/fs/JsonText.h"

namespace brookvoice {

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& location) {
    if (!platform::entryExists(location)) throw KokoroAneError::vocabMissing(location);
    return parse(tts_files::readWholeFile(location), location);
}

KokoroAneVocab KokoroAneVocab::parse(std::string_view text, const std::filesystem::path& location) {
    if (platform::nestedDeeperThan(text))
        throw KokoroAneError::vocabParseFailed(location, "the document nests arrays or objects too deeply");
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw KokoroAneError::vocabParseFailed(location, error.what());
    }
    if (!root.is_object()) throw KokoroAneError::vocabParseFailed(location, "expected top-level JSON object");
    KokoroAneVocab vocab;
    vocab.map.reserve(root.size());
    for (const auto& [name, value] : root.items()) {
        // A longer name is passed over without an error, so the document may hold other members
        // beside the characters.
        if (name.empty() || text::characterCount(name) != 1) continue;
        std::int64_t id = 0;
        if (value.is_number_integer()) {
            if (value.is_number_unsigned()) {
                const auto u = value.get<std::uint64_t>();
                // Checked before the cast to a signed type: 18446744073709551615 would turn into
                // -1 there and pass the range test further down.
                if (u > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
                    throw KokoroAneError::vocabParseFailed(location, "token id of '" + name + "' is out of range");
                id = std::int64_t(u);
            } else {
                id = value.get<std::int64_t>();
            }
        } else if (value.is_number_float()) {
            const double d = value.get<double>();
            // A whole number written as a float counts, so 12.0 gives id 12, while 12.5 is left
            // out.
            if (!std::isfinite(d) || d != std::floor(d)) continue;
            // The range test must come before the cast, because converting a double that does not
            // fit the integer type is undefined.
            if (d < double(std::numeric_limits<std::int32_t>::min()) ||
                d > double(std::numeric_limits<std::int32_t>::max()))
                throw KokoroAneError::vocabParseFailed(location, "token id of '" + name + "' is out of range");
            id = std::int64_t(d);
        } else {
            continue;
        }
        if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
            throw KokoroAneError::vocabParseFailed(location, "token id of '" + name + "' is out of range");
        // Two names that compose to the same character share one key, and the one visited later
        // replaces the earlier id.
        vocab.map[text::composed(name)] = std::int32_t(id);
    }
    return vocab;
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const std::vector<std::string> characters = text::characters(phonemes);
    // The limit counts the characters given, including those without an id.
    if (characters.size() > std::size_t(KokoroAneConstants::maxPhonemeLength))
        throw KokoroAneError::phonemeSequenceTooLong(std::int64_t(characters.size()));
    std::vector<std::int32_t> ids;
    ids.reserve(characters.size() + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    for (const std::string& c : characters) {
        auto it = map.find(c);
        // An unknown character adds nothing: three characters with one unknown give four ids, the
        // two boundary ids included.
        if (it != map.end()) ids.push_back(it->second);
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

}  // namespace brookvoice
