/*
 * Turns a growing running text into the part that belongs to the open block. Each call of text
 * records the full running text, close marks it as already shown, and later calls cut that prefix
 * off. Call reset when old prefixes must no longer apply.
 */
#include "scribwell/core/LiveTranscript/CumulativePartials.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace scribwell {

namespace {

// Comma, full stop, exclamation and question marks, semicolon, colon,
// ellipsis, ideographic full stop and comma, em and en dash, hyphen-minus.
bool isTrailingMark(UChar32 c) {
    switch (c) {
    case ',': case '.': case '!': case '?': case ';': case ':':
    case 0x2026: case 0x3002: case 0x3001: case 0x2014: case 0x2013: case '-': return true;
    default: return false;
    }
}

}  // namespace

std::optional<std::string> CumulativePartials::text(const std::string& running, Speaker speaker) {
    latest[speaker] = running;
    std::size_t start = 0;
    // The prefix is cut only if it still matches byte for byte; a revised or restarted text is
    // taken from its beginning. With "Hello there." closed, "Hello there. How" starts at 12, and
    // skipping the blank leaves "How".
    if (auto it = closed.find(speaker); it != closed.end() && running.compare(0, it->second.size(), it->second) == 0)
        start = it->second.size();
    const auto* s = reinterpret_cast<const uint8_t*>(running.data());
    const auto length = static_cast<int32_t>(running.size());
    auto i = static_cast<int32_t>(start);
    while (i < length) {
        int32_t next = i;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // An invalid byte also ends the skipping and stays in the result.
        if (c < 0 || !(u_isUWhiteSpace(c) || isTrailingMark(c))) break;
        i = next;
    }
    if (i >= length) return std::nullopt;
    return running.substr(static_cast<std::size_t>(i));
}

void CumulativePartials::reset() {
    latest.clear();
    closed.clear();
}

void CumulativePartials::close(Speaker speaker) {
    // Stores the uncut text, so the next comparison covers all blocks closed so far. A speaker
    // without any text yet is left alone.
    if (auto it = latest.find(speaker); it != latest.end()) closed[speaker] = it->second;
}

}  // namespace scribwell
