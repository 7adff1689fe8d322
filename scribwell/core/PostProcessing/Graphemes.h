#pragma once
// Counting and cutting UTF-8 text by the characters a reader sees
// (extended grapheme clusters), so an emoji with a modifier or a letter
// with a combining accent is never cut apart.
#include <string>
#include <string_view>
#include <vector>

namespace scribwell::graphemes {

// The characters of the text, each as its UTF-8 bytes.
std::vector<std::string_view> split(std::string_view text);
size_t count(std::string_view text);
// The first `n` characters.
std::string prefix(std::string_view text, size_t n);

}  // namespace scribwell::graphemes
