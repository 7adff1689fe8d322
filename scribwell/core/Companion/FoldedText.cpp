#include "scribwell/core/Companion/FoldedText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "scribwell/core/Sessions/TextTools.h"

namespace scribwell::folding {

namespace {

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
    return table.emplace(c, foldedCodePoint(c)).first->second;
}

// Whether a code point folds to something that keeps the ASCII on either side
// of it apart and adds none: a non-empty form with no ASCII byte in it.
bool foldsApart(UChar32 c) {
    // Most text keeps to the first few thousand code points; their answers
    // are kept in a table, the rest asked of the folded form each time.
    constexpr UChar32 tabled = 0x3000;
    auto decide = [](UChar32 c) {
        const std::string& form = foldedOf(c);
        return !form.empty() && std::none_of(form.begin(), form.end(), [](char b) { return uint8_t(b) < 0x80; });
    };
    if (c >= tabled) return decide(c);
    thread_local std::array<int8_t, tabled> known{};  // 0 unknown, 1 apart, -1 not
    int8_t& answer = known[size_t(c)];
    if (answer == 0) answer = decide(c) ? 1 : -1;
    return answer > 0;
}

constexpr uint8_t lowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }
constexpr uint8_t upperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; }

// Whether the m bytes at `text`, ASCII letters lower-cased, are those of `piece`.
inline bool matchesLowered(const uint8_t* text, const uint8_t* piece, size_t m) {
    for (size_t k = 0; k < m; ++k)
        if (lowerAscii(text[k]) != piece[k]) return false;
    return true;
}

#if defined(__x86_64__)
// The raw scans read 32 bytes at a time where the processor can, else 16.
const bool wideVectors = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

__attribute__((target("avx2"))) size_t nextNonAsciiWide(const uint8_t* bytes, size_t size, size_t i) {
    for (; i + 32 <= size; i += 32)
        if (uint32_t mask = uint32_t(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)))))
            return i + size_t(__builtin_ctz(mask));
    return i;
}

// Whether `piece` (m bytes, lower case) starts somewhere from `at` on, looked
// for 32 places at a time; `at` is left where the places ran out.
__attribute__((target("avx2"))) bool findWide(const uint8_t* t, size_t n, const uint8_t* p, size_t m, size_t& at) {
    const __m256i firstLow = _mm256_set1_epi8(char(p[0])), firstUp = _mm256_set1_epi8(char(upperAscii(p[0])));
    const __m256i lastLow = _mm256_set1_epi8(char(p[m - 1])), lastUp = _mm256_set1_epi8(char(upperAscii(p[m - 1])));
    for (; at + (m - 1) + 32 <= n; at += 32) {
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at));
        const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at + m - 1));
        const __m256i both = _mm256_and_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(head, firstLow), _mm256_cmpeq_epi8(head, firstUp)),
            _mm256_or_si256(_mm256_cmpeq_epi8(tail, lastLow), _mm256_cmpeq_epi8(tail, lastUp)));
        for (uint32_t mask = uint32_t(_mm256_movemask_epi8(both)); mask; mask &= mask - 1)
            if (matchesLowered(t + at + size_t(__builtin_ctz(mask)), p, m)) return true;
    }
    return false;
}
#endif

// The first byte at or after `from` that is not ASCII, or `size`.
size_t nextNonAscii(const uint8_t* bytes, size_t size, size_t from) {
    size_t i = from;
#if defined(__x86_64__)
    if (wideVectors) i = nextNonAsciiWide(bytes, size, i);
#endif
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16)
        if (int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i))))
            return i + size_t(__builtin_ctz(unsigned(mask)));
#endif
    while (i < size && bytes[i] < 0x80) ++i;
    return i;
}

bool isAscii(std::string_view text) {
    return nextNonAscii(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0) == text.size();
}

}  // namespace

bool containsIgnoringAsciiCase(std::string_view text, std::string_view piece) {
    const size_t m = piece.size(), n = text.size();
    if (m == 0) return true;
    if (m > n) return false;
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    const auto* p = reinterpret_cast<const uint8_t*>(piece.data());
    // Many starting places at a time: those whose first and last bytes match
    // in either case are checked in full.
    size_t at = 0;
#if defined(__x86_64__)
    if (wideVectors && findWide(t, n, p, m, at)) return true;
#endif
#if defined(__SSE2__)
    const __m128i firstLow = _mm_set1_epi8(char(p[0])), firstUp = _mm_set1_epi8(char(upperAscii(p[0])));
    const __m128i lastLow = _mm_set1_epi8(char(p[m - 1])), lastUp = _mm_set1_epi8(char(upperAscii(p[m - 1])));
    for (; at + (m - 1) + 16 <= n; at += 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + m - 1));
        const __m128i both = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(head, firstLow), _mm_cmpeq_epi8(head, firstUp)),
                                           _mm_or_si128(_mm_cmpeq_epi8(tail, lastLow), _mm_cmpeq_epi8(tail, lastUp)));
        for (unsigned mask = unsigned(_mm_movemask_epi8(both)); mask; mask &= mask - 1)
            if (matchesLowered(t + at + size_t(__builtin_ctz(mask)), p, m)) return true;
    }
#endif
    for (; at + m <= n; ++at)
        if (matchesLowered(t + at, p, m)) return true;
    return false;
}

bool FoldedSearch::contains(std::string_view foldedPiece) {
    if (foldedPiece.empty()) return true;
    if (folded_) return folding::contains(scratch_, foldedPiece);
    if (bytes_ == Bytes::unknown) {
        // Folding keeps every ASCII byte, lower-cased, in its place among the
        // folded forms of the other characters. When none of those forms is
        // empty or holds ASCII, an ASCII piece can match only within a run of
        // the text's own ASCII bytes.
        const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
        const size_t size = text_.size();
        size_t at = nextNonAscii(bytes, size, 0);
        bytes_ = at == size ? Bytes::ascii : Bytes::foldsApart;
        while (at < size) {
            // Decoded as appendFolded decodes it, bad bytes included.
            int32_t i = int32_t(at);
            UChar32 c;
            U8_NEXT(bytes, i, int32_t(size), c);
            if (c < 0) c = 0xFFFD;
            if (!foldsApart(c)) {
                bytes_ = Bytes::foldsIntoAscii;
                break;
            }
            at = nextNonAscii(bytes, size, size_t(i));
        }
    }
    if (bytes_ != Bytes::foldsIntoAscii) {
        if (isAscii(foldedPiece)) return containsIgnoringAsciiCase(text_, foldedPiece);
        // A plain ASCII text folds to plain ASCII.
        if (bytes_ == Bytes::ascii) return false;
    }
    scratch_.clear();
    appendFolded(scratch_, text_);
    folded_ = true;
    return folding::contains(scratch_, foldedPiece);
}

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
            const uint64_t fromA = word + 0x3F3F3F3F3F3F3F3Full;  // high bit set from 'A' on
            const uint64_t pastZ = word + 0x2525252525252525ull;  // high bit set past 'Z'
            word += ((fromA & ~pastZ) & 0x8080808080808080ull) >> 2;
            out.append(reinterpret_cast<const char*>(&word), 8);
            run += 8;
        }
        while (run < length && bytes[run] < 0x80) out += lower[bytes[run++]];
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
        if (piece.size() == 1 || (at + 1 < end && at[1] == piece[1])) return true;
        ++at;
    }
    return false;
}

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
        out.characterAt.insert(out.characterAt.end(), out.folded.size() - before, i);
    }
    return out;
}

bool isAlphanumeric(char32_t c) {
    int32_t mask = U_GET_GC_MASK(UChar32(c));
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
        if (c < 0 || !isAlphanumeric(char32_t(c))) {
            if (here > start) out.emplace_back(utf8.substr(size_t(start), size_t(here - start)));
            start = i;
        }
    }
    if (length > start) out.emplace_back(utf8.substr(size_t(start)));
    return out;
}

}  // namespace scribwell::folding
