#pragma once
// A loaded custom vocabulary: its terms in file order and the parameters of
// context biasing, read from a JSON file or from a plain list with one term
// per line ("Name: alias, alias"), every term and alias sanitised.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/Vocabulary/CtcModels.h"
#include "Brookvoice/Vocabulary/CustomVocabularyError.h"
#include "Brookvoice/Vocabulary/CustomVocabularyTerm.h"

namespace brookvoice {

// The decoded JSON file, before its defaults are filled in.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;

    // Throws CustomVocabularyError (invalidJSON, missingKey, wrongType).
    static CustomVocabularyConfig decode(const std::string& json);
    std::string encode() const;
};

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = 0.5f;
    float minCtcScore = -12.0f;
    float minSimilarity = 0.52f;
    float minCombinedConfidence = 0.54f;
    // The shortest term text, in characters, that spotting and rescoring use.
    std::int64_t minTermLength = 3;

    CustomVocabularyContext() = default;
    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha = 0.5f, float minCtcScore = -12.0f,
                            float minSimilarity = 0.52f, float minCombinedConfidence = 0.54f,
                            std::int64_t minTermLength = 3)
        : terms(std::move(terms)),
          alpha(alpha),
          minCtcScore(minCtcScore),
          minSimilarity(minSimilarity),
          minCombinedConfidence(minCombinedConfidence),
          minTermLength(minTermLength) {}

    // JSON when the first byte that is not a space, tab, line feed or
    // carriage return is "{", else the line format.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
    static CustomVocabularyContext load(const std::filesystem::path& file);
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);

    struct WithModels;
    // Makes sure the variant's CTC models are present (default folder), loads
    // them, reads the vocabulary file and gives every term the CTC ids of its
    // text (terms that encode to nothing are dropped).
    static WithModels loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant,
                                        std::stop_token stop = {});

    struct Sanitized {
        std::string sanitized;
        std::vector<std::string> warnings;
    };
    static Sanitized sanitizeVocabularyTerm(const std::string& text);
};

struct CustomVocabularyContext::WithModels {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace brookvoice
