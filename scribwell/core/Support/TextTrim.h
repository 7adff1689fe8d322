#pragma once
// Trimming and cleaning UTF-8 text by kinds of character: white space by the
// Unicode White_Space property (no-break, ideographic and line-separator
// spaces included), blanks, line breaks, or any kind a caller names. Invalid
// bytes are kept as they are, never trimmed or replaced.
#include <functional>
#include <string>
#include <string_view>

namespace scribwell {

// White space and line breaks gone from both ends.
std::string trimmedText(std::string_view utf8);

inline bool isBlankText(std::string_view utf8) { return trimmedText(utf8).empty(); }

// A line break: LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool isLineBreak(char32_t c);
// A tab or a space separator (the no-break and ideographic spaces among
// them); no line break.
bool isBlank(char32_t c);

// The characters `drop` picks gone from both ends.
std::string trimmedBy(std::string_view utf8, const std::function<bool(char32_t)>& drop);

// Every character `pick` picks replaced by `replacement`.
std::string replacedWhere(std::string_view utf8, const std::function<bool(char32_t)>& pick,
                          std::string_view replacement);

}  // namespace scribwell
