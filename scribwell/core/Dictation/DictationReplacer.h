#pragma once
// The user's corrections applied to a recognised text: whole-word phrases
// matched without regard to case, composition or "ё", the longest phrase at
// each word first, scanned once left to right, inserted text never rescanned.
#include <string>
#include <string_view>
#include <vector>

namespace scribwell {

struct DictationReplacement {
    std::string heard;
    std::string written;
    bool operator==(const DictationReplacement&) const = default;
};

namespace DictationReplacer {

std::string apply(const std::vector<DictationReplacement>& replacements, std::string_view text);

// The folded forms (composed, lower-cased, "ё" read as "е") of the text's
// words, a word being a run of letters and digits.
std::vector<std::string> foldedWords(std::string_view text);

}  // namespace DictationReplacer
}  // namespace scribwell
