#pragma once
// UTF-8 helpers of the language-model area.
#include <string>
#include <string_view>

namespace scribwell::utf8 {

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string repaired(std::string_view bytes);

// Trims white space and line breaks (ASCII and Unicode) from both ends.
std::string trimmed(std::string_view text);

// The number of characters a reader sees (extended grapheme clusters).
size_t characterCount(std::string_view text);

}  // namespace scribwell::utf8
