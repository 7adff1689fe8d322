/*
 * Trims and replaces characters in UTF-8 text, decoding with ICU and asking a caller's predicate
 * about each character. trimmedBy does the work for trimmedText, and replacedWhere walks the text
 * once from front to back.
 */
#include "scribwell/core/Support/TextTrim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace scribwell {

std::string trimmedBy(std::string_view text, const std::function<bool(char32_t)>& drop) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // ICU gives a negative value for invalid bytes. Trimming stops there, so they and all
        // between them are kept.
        if (c < 0 || !drop(char32_t(c))) break;
        begin = next;
    }
    int32_t end = length;
    // Bounded by begin: when everything was dropped from the front, this loop does not run and the
    // result is empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !drop(char32_t(c))) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string trimmedText(std::string_view text) {
    return trimmedBy(text, [](char32_t c) { return u_isUWhiteSpace(UChar32(c)); });
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The tab is named separately because Unicode classes it as a control character, not a space
// separator.
bool isBlank(char32_t c) { return c == '\t' || u_charType(UChar32(c)) == U_SPACE_SEPARATOR; }

std::string replacedWhere(std::string_view text, const std::function<bool(char32_t)>& pick,
                          std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        // Remembers where the character began, so an unpicked one or invalid bytes are copied
        // exactly as they stood.
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && pick(char32_t(c)))
            out += replacement;
        else
            out.append(text.substr(size_t(start), size_t(i - start)));
    }
    return out;
}

}  // namespace scribwell
