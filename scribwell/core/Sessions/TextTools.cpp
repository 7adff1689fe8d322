/*
 * Trims, splits, normalises, compares and cuts UTF-8 text. The functions that count or cut by
 * characters first ask bytesAreCharacters: simple ASCII text is handled by byte arithmetic, and
 * other text goes to characterEnds, whose byte offsets become counts and slices. The state kept
 * between calls is one collator, shared under a mutex, and one break iterator per thread. The
 * views that characters returns point into the caller's text, which must outlive them.
 */
#include "scribwell/core/Sessions/TextTools.h"

#include "platform/text/Utf8.h"
#include "scribwell/core/Support/TextTrim.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace scribwell::text {

namespace {
bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

// Folding comes before composition because folded text need not be composed. Afterwards an
// accented letter held as one code point equals the same letter followed by a combining accent. If
// ICU can't normalise, the text is still folded.
icu::UnicodeString folded(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString u = fromUtf8(s);
    u.foldCase();
    if (U_SUCCESS(status)) {
        icu::UnicodeString n = nfc->normalize(u, status);
        if (U_SUCCESS(status)) return n;
    }
    return u;
}
}  // namespace

std::string trimmed(std::string_view s) { return trimmedText(s); }

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    int32_t length = int32_t(s.size());
    int32_t i = 0, start = 0;
    while (i < length) {
        int32_t here = i;
        UChar32 c;
        // Moves i past one code point; ill-formed bytes give a negative c and so stay part of the
        // word around them.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && isSpace(c)) {
            // In "a  b" the first space has here = 1 and start = 0, which yields "a". The second
            // has here = 2 and start = 2, so no empty piece is added.
            if (here > start) out.emplace_back(s.substr(size_t(start), size_t(here - start)));
            start = i;
        }
    }
    // The last word has no white space after it to close it.
    if (length > start) out.emplace_back(s.substr(size_t(start)));
    return out;
}

std::string normalised(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // When ICU fails, the text is returned as it was given, not composed.
    if (U_FAILURE(status)) return std::string(s);
    icu::UnicodeString n = nfc->normalize(fromUtf8(s), status);
    if (U_FAILURE(status)) return std::string(s);
    return toUtf8(n);
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    // ICU's indexOf doesn't find an empty string, so this case is answered here.
    if (needle.empty()) return true;
    // Full case folding can change the length: "STRASSE" contains "straße", as both fold to
    // "strasse".
    return folded(haystack).indexOf(folded(needle)) >= 0;
}

int compareNames(std::string_view a, std::string_view b) {
    static std::mutex mutex;
    static std::unique_ptr<icu::Collator> collator;
    static bool made = false;
    // Held for the comparison as well as the creation, since all threads use the same collator.
    std::lock_guard lock(mutex);
    if (!made) {
        // Set before the attempt, so a failed creation isn't repeated and later calls go straight
        // to the byte order below.
        made = true;
        UErrorCode status = U_ZERO_ERROR;
        // Without a configured language (LANG=C) ICU reports en_US_POSIX,
        // whose collation is plain ASCII order; names then use the root order.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        collator.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            collator.reset();
        } else {
            // Secondary strength stops short of the level where case differs; with numeric
            // collation "take 2" comes before "take 10".
            collator->setStrength(icu::Collator::SECONDARY);
            collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        }
    }
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())),
                                                   icu::StringPiece(b.data(), int32_t(b.size())), status);
        if (U_SUCCESS(status)) return int(r);
    }
    // Plain byte order, used when there is no collator or it fails: here "take 10" comes before
    // "take 2".
    return a < b ? -1 : (b < a ? 1 : 0);
}

namespace {
// Whether every byte is ASCII and no carriage return is followed by a line
// feed: then every byte is one character and no break iterator is needed.
bool bytesAreCharacters(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return false;
        // A CR LF pair is a single grapheme cluster: "a\r\nb" has 4 bytes but 3 characters.
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') return false;
    }
    return true;
}

// The byte offsets where the text's characters end, in order.
std::vector<size_t> characterEnds(std::string_view s) {
    std::vector<size_t> ends;
    if (s.empty()) return ends;
    // One iterator per thread: making one costs more than walking most texts.
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status) || !iterator) {
        if (ut) utext_close(ut);
        // Without ICU's iterator each code point counts as a character: a letter and its combining
        // accent give two ends instead of one, but no code point is split.
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
        int32_t length = int32_t(s.size()), i = 0;
        while (i < length) {
            UChar32 c;
            U8_NEXT(bytes, i, length, c);
            ends.push_back(size_t(i));
        }
        return ends;
    }
    iterator->setText(ut, status);
    iterator->first();
    // Over a UTF-8 UText the boundaries are byte offsets: "aé", with é as one code point, gives 1
    // and 3.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next())
        ends.push_back(static_cast<size_t>(end));
    // The iterator keeps no pointer into the text once it has another.
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    iterator->setText(empty, status);
    utext_close(empty);
    utext_close(ut);
    return ends;
}
}  // namespace

size_t characterCount(std::string_view s) {
    if (bytesAreCharacters(s)) return s.size();
    return characterEnds(s).size();
}

std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    if (bytesAreCharacters(s)) {
        out.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) out.push_back(s.substr(i, 1));
        return out;
    }
    size_t start = 0;
    for (size_t end : characterEnds(s)) {
        // Each end is the next start, so ends 1 and 3 give the slices (0, 1) and (1, 2) as offset
        // and length.
        out.push_back(s.substr(start, end - start));
        start = end;
    }
    return out;
}

std::string suffixCharacters(std::string_view s, size_t n) {
    if (bytesAreCharacters(s)) return std::string(n >= s.size() ? s : s.substr(s.size() - n));
    auto ends = characterEnds(s);
    if (n >= ends.size()) return std::string(s);
    // The suffix starts where the character before it ends. With ends 1, 3, 4 and n = 2 the index
    // is 3 - 2 - 1 = 0, so it starts at byte 1. The test above keeps the index from going below
    // zero, and n = 0 gives an empty string.
    return std::string(s.substr(ends[ends.size() - n - 1]));
}

std::string prefix(std::string_view s, size_t characters, size_t maxBytes) {
    size_t end = 0;
    if (bytesAreCharacters(s)) {
        end = std::min({s.size(), characters, maxBytes});
    } else {
        const auto ends = characterEnds(s);
        // Stops at the first character that would pass either limit. With ends 2 and 4 and
        // maxBytes 3, only the first is taken; if even the first is too long, the result is empty.
        for (size_t i = 0; i < ends.size() && i < characters && ends[i] <= maxBytes; ++i) end = ends[i];
    }
    return std::string(s.substr(0, end));
}

std::string repaired(std::string_view s) { return platform::repairedUtf8(s); }

bool isValidUtf8(std::string_view s) { return platform::isUtf8(s); }

}  // namespace scribwell::text
