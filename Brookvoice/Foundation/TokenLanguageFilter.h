#pragma once
// Keeps decoded tokens in the script of a requested language.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Brookvoice/Foundation/Language.h"

namespace brookvoice {

struct TokenLanguageFilter {
    struct Choice {
        int tokenId = 0;
        float probability = 0.0f;
    };

    // Whether every Unicode scalar of the UTF-8 text is allowed for the
    // script (an empty text matches every script; malformed UTF-8 matches none).
    static bool matches(std::string_view text, Script script);

    // The most likely candidate whose text (without word-start marks) is in
    // the script, with its softmax probability over all the candidates.
    static std::optional<Choice> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
                                            const std::unordered_map<int, std::string>& vocabulary,
                                            Script preferredScript);
};

}  // namespace brookvoice
