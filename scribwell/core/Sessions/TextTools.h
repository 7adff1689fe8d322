#pragma once
// Unicode-aware text helpers over UTF-8 strings (ICU underneath).
#include <string>
#include <string_view>
#include <vector>

namespace scribwell::text {

// Drops Unicode white space and line breaks from both ends.
std::string trimmed(std::string_view utf8);
// Splits at every Unicode white-space character, dropping empty pieces.
std::vector<std::string> words(std::string_view utf8);
// Canonical composition (NFC).
std::string normalised(std::string_view utf8);
// Case-insensitive containment; accents and other marks must match.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);
// The order names take in a file browser under the current locale: case
// ignored, digit runs by value, accents counted. Negative, zero or positive.
int compareNames(std::string_view a, std::string_view b);
// Number of user-perceived characters (grapheme clusters).
size_t characterCount(std::string_view utf8);
// The first `characters` user-perceived characters, fewer when more would
// take over `maxBytes` bytes: never cuts a character apart.
std::string prefix(std::string_view utf8, size_t characters, size_t maxBytes = static_cast<size_t>(-1));
// The text's user-perceived characters, each as its bytes, in order.
std::vector<std::string_view> characters(std::string_view utf8);
// The last `n` user-perceived characters (the whole text when it has fewer).
std::string suffixCharacters(std::string_view utf8, size_t n);
// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);
// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string repaired(std::string_view bytes);

}  // namespace scribwell::text
