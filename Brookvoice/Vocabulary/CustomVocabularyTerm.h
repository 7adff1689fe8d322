#pragma once
// One term of a custom vocabulary: the text as it should appear in a
// transcript, optional other spellings, optional token ids (CTC ids may hold
// the wildcard -1) and an optional similarity threshold of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brookvoice {

struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<std::int64_t>> tokenIds;
    std::optional<std::vector<std::int64_t>> ctcTokenIds;
    // Always within 0...1 (a value that is not a number becomes 0).
    std::optional<float> minSimilarity;
    // `text` lower-cased; derived, never stored in a file.
    std::string textLowercased;

    CustomVocabularyTerm() = default;
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    // The ids the spotter and the rescorer use: `ctcTokenIds` when present
    // (even when empty), else `tokenIds`; none when neither is present.
    const std::vector<std::int64_t>* tokens() const;

    static std::optional<float> clampedSimilarity(std::optional<float> value);

    bool operator==(const CustomVocabularyTerm&) const = default;
};

// JSON form: "text", "weight", "aliases", "tokenIds", "ctcTokenIds",
// "minSimilarity"; optional keys without a value are left out.
void to_json(nlohmann::json& j, const CustomVocabularyTerm& term);

}  // namespace brookvoice
