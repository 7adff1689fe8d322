#pragma once
// The multilingual vocabulary: a plain vocabulary whose language-tag tokens
// ("<en>") stay out of the text and name the detected language. Immutable
// once made; shared by every session bound to one model set.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/Streaming/Tokenizer.h"

namespace brookvoice {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;
    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
public:
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::vector<std::int64_t> langTagTokenIds);

    NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.rawToken(id); }
    // The id among the tag ids whose piece is exactly "<code>".
    std::optional<std::int64_t> langTagTokenId(const std::string& language) const;
    bool isLangTag(std::int64_t id) const;

private:
    Tokenizer base_;
    std::vector<std::int64_t> langTagTokenIds_;  // sorted, unique
};

}  // namespace brookvoice
