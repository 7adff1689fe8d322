/*
 * Builds a vocabulary term with its derived values, picks the ids to score it with, and writes it
 * as JSON. Clamping and lower-casing happen in the constructor alone, so code that later assigns
 * the public text or minSimilarity must keep the rule and textLowercased in step itself.
 */
#include "Brookvoice/Vocabulary/CustomVocabularyTerm.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(clampedSimilarity(minSimilarity)),
      textLowercased(text::lowercased(this->text)) {}

// The pointer refers into this term, so it is valid until the term is destroyed or that optional
// is reassigned.
const std::vector<std::int64_t>* CustomVocabularyTerm::tokens() const {
    if (ctcTokenIds) return &*ctcTokenIds;
    if (tokenIds) return &*tokenIds;
    return nullptr;
}

// No value stays no value; 1.7 becomes 1 and -0.2 becomes 0.
std::optional<float> CustomVocabularyTerm::clampedSimilarity(std::optional<float> value) {
    if (!value) return std::nullopt;
    if (std::isnan(*value)) return 0.0f;
    return std::fmin(std::fmax(*value, 0.0f), 1.0f);
}

void to_json(nlohmann::json& j, const CustomVocabularyTerm& term) {
    j = nlohmann::json::object();
    j["text"] = term.text;
    if (term.weight) j["weight"] = *term.weight;
    if (term.aliases) j["aliases"] = *term.aliases;
    if (term.tokenIds) j["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) j["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) j["minSimilarity"] = *term.minSimilarity;
}

}  // namespace brookvoice
