#pragma once
// Trimming of white space and line breaks at both ends of UTF-8 text, by the
// Unicode White_Space property (no-break, ideographic and line-separator
// spaces included). Invalid bytes are kept, never trimmed.
#include <string>
#include <string_view>

namespace scribwell {

std::string trimmedText(std::string_view utf8);

inline bool isBlankText(std::string_view utf8) { return trimmedText(utf8).empty(); }

}  // namespace scribwell
