/*
 * Turns text into a form that ignores case and accents, and searches in that form. appendFolded()
 * is the core: it lower-cases ASCII directly and sends other code points through a per-thread
 * table filled by ICU. contains() and holdsAll() compare plain bytes, so both the text and the
 * words must have been folded beforehand. alphanumericRuns() stands apart and returns pieces of
 * the text unfolded.
 */
#include "scribwell/Companion/FoldedText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "scribwell/Sessions/TextTools.h"

namespace scribwell::folding {

namespace {

// Case folding comes first, then decomposition splits accents off so that they can be dropped: "É"
// becomes "é", then "e" plus U+0301, then "e". The result can be longer than one letter ("ß" gives
// "ss") or empty, for a lone combining accent. If ICU can't normalize, the case-folded text is
// used with its accents still attached.
std::string foldedCodePoint(UChar32 c) {
    icu::UnicodeString s(c);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfd->normalize(s, status);
        if (U_SUCCESS(status)) s = decomposed;
    }
    icu::UnicodeString kept;
    for (int32_t i = 0; i < s.length();) {
        UChar32 d = s.char32At(i);
        if (u_charType(d) != U_NON_SPACING_MARK) kept.append(d);
        i += U16_LENGTH(d);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

// Folding one code point goes through ICU once per thread; later uses of the
// same code point are a table lookup (meeting text repeats its letters).
const std::string& foldedOf(UChar32 c) {
    thread_local std::unordered_map<UChar32, std::string> table;
    auto it = table.find(c);
    if (it != table.end()) return it->second;
    // The reference outlives later insertions, because an unordered_map doesn't move its elements
    // when it rehashes.
    return table.emplace(c, foldedCodePoint(c)).first->second;
}

}  // namespace

void appendFolded(std::string& out, std::string_view utf8) {
    static const auto lower = [] {
        std::array<char, 128> table{};
        for (int c = 0; c < 128; ++c) table[size_t(c)] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return table;
    }();
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = int32_t(utf8.size());
    int32_t i = 0;
    while (i < length) {
        // Runs of ASCII, the bulk of most meetings, are lower-cased eight
        // bytes at a time, the rest by a table.
        int32_t run = i;
        const size_t at = out.size();
        while (run + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, bytes + run, 8);
            if (word & 0x8080808080808080ull) break;
            // All bytes are below 0x80 here, so no sum carries into the next byte. For 'M' (0x4D)
            // the sums are 0x8C and 0x72: only the first has its high bit set, and that bit
            // shifted right by 2 is 0x20, which makes 0x6D, 'm'. For '[' (0x5B) both high bits are
            // set and nothing is added.
            const uint64_t fromA = word + 0x3F3F3F3F3F3F3F3Full;  // high bit set from 'A' on
            const uint64_t pastZ = word + 0x2525252525252525ull;  // high bit set past 'Z'
            word += ((fromA & ~pastZ) & 0x8080808080808080ull) >> 2;
            out.append(reinterpret_cast<const char*>(&word), 8);
            run += 8;
        }
        while (run < length && bytes[run] < 0x80) out += lower[bytes[run++]];
        // Growth means ASCII was consumed. Otherwise the byte at i starts a non-ASCII or invalid
        // sequence, decoded below.
        if (out.size() > at) {
            i = run;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        out += foldedOf(c);
    }
}

std::string folded(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    appendFolded(out, utf8);
    return out;
}

bool contains(std::string_view text, std::string_view piece) {
    if (piece.empty()) return true;
    if (piece.size() > 2) return ::memmem(text.data(), text.size(), piece.data(), piece.size()) != nullptr;
    // Short pieces: jump between occurrences of the first byte.
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        at = static_cast<const char*>(::memchr(at, piece[0], size_t(end - at)));
        if (!at) return false;
        // The bound keeps a two-byte piece from reading past the end when its first byte is the
        // last of the text.
        if (piece.size() == 1 || (at + 1 < end && at[1] == piece[1])) return true;
        ++at;
    }
    return false;
}

// Words may occur in any order and inside longer words; an empty list is always satisfied.
bool holdsAll(std::string_view foldedText, const std::vector<std::string>& foldedWords) {
    for (const auto& word : foldedWords)
        if (!contains(foldedText, word)) return false;
    return true;
}

Traced traced(std::string_view utf8) {
    Traced out;
    out.characters = text::characters(utf8);
    out.folded.reserve(utf8.size());
    out.characterAt.reserve(utf8.size());
    for (size_t i = 0; i < out.characters.size(); ++i) {
        size_t before = out.folded.size();
        appendFolded(out.folded, out.characters[i]);
        // One entry per folded byte, so a match at byte p starts in characters[characterAt[p]].
        // "ß!" folds to "ss!" and gives 0, 0, 1.
        out.characterAt.insert(out.characterAt.end(), out.folded.size() - before, i);
    }
    return out;
}

bool isAlphanumeric(char32_t c) {
    int32_t mask = U_GET_GC_MASK(UChar32(c));
    // Marks count too, so a separate combining accent doesn't split a word.
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::vector<std::string> alphanumericRuns(std::string_view utf8) {
    std::vector<std::string> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t length = int32_t(utf8.size()), i = 0, start = 0;
    while (i < length) {
        int32_t here = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // `here` is where the separator begins and i where it ends. In "ab, cd" the comma closes
        // "ab", the space closes nothing because here equals start, and "cd" is added after the
        // loop.
        if (c < 0 || !isAlphanumeric(char32_t(c))) {
            if (here > start) out.emplace_back(utf8.substr(size_t(start), size_t(here - start)));
            start = i;
        }
    }
    if (length > start) out.emplace_back(utf8.substr(size_t(start)));
    return out;
}

}  // namespace scribwell::folding
