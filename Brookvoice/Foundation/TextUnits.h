#pragma once
// Unicode text helpers of the speech package: user-perceived characters,
// case mapping and trimming. Texts are UTF-8; ASCII text takes a fast path
// that gives the same answers as the full Unicode rules.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Utf8.h"

namespace brookvoice::text {

// The grapheme clusters of a text, each in canonical composed form.
std::vector<std::string> characters(std::string_view text);
// The number of grapheme clusters.
std::size_t characterCount(std::string_view text);
// The grapheme clusters of a text exactly as written (views into `text`).
std::vector<std::string_view> clusters(std::string_view text);
// The text in canonical composed form (NFC).
std::string composed(std::string_view text);

// Full Unicode lower and upper case mapping, independent of any locale.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// A character (one grapheme cluster) that changes when lowered but not when
// raised is upper case; the reverse is lower case. Digits are neither.
bool isUppercaseCharacter(std::string_view character);
bool isLowercaseCharacter(std::string_view character);

// Trims spaces and tabs at both ends.
std::string trimSpacesAndTabs(std::string_view text);
// Trims Unicode white space and line breaks at both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Trims blanks at both ends: tab and the space separators (general category
// Zs), not line breaks.
std::string trimBlanks(std::string_view text);
// Whether a character (one grapheme cluster) starts with a White_Space scalar.
bool isWhitespaceCharacter(std::string_view character);
// Whether a code point has a Unicode numeric type (digits, numerals, fractions).
bool isNumeric(char32_t codePoint);
// Whether a code point is a letter (general category L).
bool isLetter(char32_t codePoint);
// Whether a code point is a decimal digit (general category Nd).
bool isDecimalDigit(char32_t codePoint);
inline bool isLetterOrNumber(char32_t codePoint) { return isLetter(codePoint) || isNumeric(codePoint); }
// Whether any code point of a text is numeric.
bool containsNumeric(std::string_view text);
// The first code point of a text (U+FFFD for a bad byte, 0 for the empty text).
char32_t firstCodePoint(std::string_view text);

// Splits at single spaces, dropping empty pieces.
std::vector<std::string> splitOnSpaces(std::string_view text);
// Joins with one separator.
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

// Decodes UTF-8 into code points; invalid bytes become U+FFFD.
std::u32string codePoints(std::string_view text);
std::string utf8(std::u32string_view codePoints);
// UTF-8 is written by the platform's one encoder.
using platform::appendUtf8;
// Whether the bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace brookvoice::text
