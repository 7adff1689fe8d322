#pragma once
// The Kokoro phoneme vocabulary ("vocab.json"): one character to one token id.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brookvoice {

struct KokoroAneVocab {
    // Keys are single user-perceived characters (canonically composed).
    std::unordered_map<std::string, std::int32_t> map;

    // Throws KokoroAneError (vocabMissing, vocabParseFailed) or the file's
    // read error. Members whose name is not one character or whose value is
    // not an integral number are left out; an integer outside the signed
    // 32-bit range is refused with vocabParseFailed.
    static KokoroAneVocab load(const std::filesystem::path& location);
    // Builds the map from the document text (the loading rules above).
    static KokoroAneVocab parse(std::string_view text, const std::filesystem::path& location);

    // The boundary id, the ids of the known characters, the boundary id.
    // Throws phonemeSequenceTooLong above 510 characters.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;
};

}  // namespace brookvoice
