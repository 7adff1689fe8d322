#pragma once
// Texts joined into one with a separator between each two, and a text
// closed as a sentence.
#include <string>
#include <string_view>
#include <vector>

namespace scribwell {

// "a, b, c" for {"a", "b", "c"} and ", "; empty parts keep their place.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// `text` as the end of a sentence: white space at its ends gone and a full
// stop after it, unless it already ends in one (or in "!", "?", "…"), so a
// reason that is a sentence of its own is not given a second. Empty stays
// empty.
std::string endingSentence(std::string_view text);

}  // namespace scribwell
