/*
 * Reduces text to lower-case words by walking its UTF-8 one code point at a time and judging it by
 * Unicode category, so Cyrillic letters count as Latin ones do.
 */
#include "scribwell/core/Transcription/WordText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace scribwell::word_text {

namespace {

bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
// Covers more than decimal digits: "½" is a number here too.
bool isNumber(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

void append(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buffer, static_cast<size_t>(length));
}

}  // namespace

std::string filtered(const std::string& text, bool numbers, bool apostrophe) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT has already moved i past the bad bytes, so skipping them cannot stall the loop.
        if (c < 0) continue;
        c = u_tolower(c);
        // Without the apostrophe "Don't" becomes "dont"; a line break vanishes too, joining the
        // words around it.
        if (c == ' ' || (apostrophe && c == '\'') || isLetter(c) || (numbers && isNumber(c))) append(out, c);
    }
    return out;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        // In "a  b" the second space gives j == i, an empty piece that is skipped.
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

bool hasLetterOrNumber(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (isLetter(c) || isNumber(c))) return true;
    }
    return false;
}

}  // namespace scribwell::word_text
