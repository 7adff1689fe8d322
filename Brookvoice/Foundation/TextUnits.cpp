/*
 * Text operations on UTF-8 strings: splitting into characters, case mapping, trimming,
 * classification, and conversion to and from code points. Many functions first test for pure ASCII
 * and then work on bytes; other text goes through ICU or is decoded to code points. Both paths
 * must agree on ASCII input, so a change to one needs the same change in the other. Shared state
 * is limited to a break iterator kept per thread.
 */
#include "Brookvoice/Foundation/TextUnits.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "Brookvoice/Foundation/StringUtils.h"
#include "platform/text/Utf8.h"

namespace brookvoice::text {

namespace {

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

icu::UnicodeString unicode(std::string_view text) {
    // ICU takes a 32-bit length, so the text must be shorter than 2 GiB. Ill-formed bytes become
    // U+FFFD, so such input does not survive a round trip unchanged.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& value) {
    std::string out;
    value.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<std::string> characters(std::string_view text) {
    if (!isAscii(text)) return StringUtils::characters(text);
    // In ASCII every byte is a character, except that CR LF is one.
    std::vector<std::string> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out.emplace_back("\r\n");
            // Skips the line feed already emitted with its carriage return.
            ++i;
        } else {
            out.emplace_back(1, text[i]);
        }
    }
    return out;
}

std::size_t characterCount(std::string_view text) {
    if (!isAscii(text)) return StringUtils::characters(text).size();
    // Starts from one character per byte and takes one off for each CR LF pair: "a\r\nb" has 4
    // bytes and 3 characters.
    std::size_t count = text.size();
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') --count;
    return count;
}

// Unlike characters, this returns views of the original bytes with no normalising, so the pieces
// joined give the input back. The views point into the caller's memory and are valid as long as
// that is.
std::vector<std::string_view> clusters(std::string_view text) {
    std::vector<std::string_view> out;
    if (isAscii(text)) {
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            out.push_back(text.substr(i, length));
            // The loop adds the other 1, so a CR LF pair advances by two in total.
            i += length - 1;
        }
        return out;
    }
    // Making a character break iterator is costly: each thread keeps one.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // On failure the thread keeps a null iterator and uses the code point fallback from then
        // on, without trying again.
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (iterator && U_SUCCESS(status)) {
        // Native indexes of a UTF-8 text are byte offsets.
        iterator->setText(utext, status);
        if (U_SUCCESS(status)) {
            int32_t start = iterator->first();
            for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next())
                out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        }
        // The iterator keeps a shallow clone of the UText; the next call
        // replaces it before it is read again.
        utext_close(utext);
        if (U_SUCCESS(status)) return out;
        // Drops pieces collected before the failure, or the fallback would add the text a second
        // time.
        out.clear();
    } else if (utext) {
        utext_close(utext);
    }
    // Without break rules fall back to code points.
    for (std::size_t i = 0; i < text.size();) {
        // Bytes of the form 10xxxxxx continue a sequence, so C3 A9 stays one piece. Starting at i
        // + 1 means a stray continuation byte still moves the loop forward.
        std::size_t next = i + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        out.push_back(text.substr(i, next - i));
        i = next;
    }
    return out;
}

// Returns the text in canonical composed form (NFC), or an unchanged copy when ICU cannot supply
// or apply the normaliser. ASCII is already in that form.
std::string composed(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return std::string(text);
    const icu::UnicodeString value = unicode(text);
    // Text that is already composed goes back byte for byte, without a conversion from UTF-16.
    if (nfc->isNormalized(value, status) && U_SUCCESS(status)) return std::string(text);
    // ICU calls do nothing when handed a failed status, so an error from the check above must be
    // cleared first.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalised = nfc->normalize(value, status);
    return U_SUCCESS(status) ? toUtf8(normalised) : std::string(text);
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString value = unicode(text);
    // The root locale keeps the result independent of the user's language; Turkish rules, for one,
    // would map "I" to a dotless i.
    value.toLower(icu::Locale::getRoot());
    return toUtf8(value);
}

std::string uppercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString value = unicode(text);
    // The result can be longer than the input: "ß" becomes "SS".
    value.toUpper(icu::Locale::getRoot());
    return toUtf8(value);
}

bool isUppercaseCharacter(std::string_view character) {
    // Both tests are needed. The first rejects characters without case, such as "1", and the
    // second rejects titlecase letters, whose uppercase form differs from them.
    return lowercased(character) != character && uppercased(character) == character;
}

bool isLowercaseCharacter(std::string_view character) {
    // "ß" passes: its uppercase is "SS" and its lowercase is itself.
    return uppercased(character) != character && lowercased(character) == character;
}

std::string trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A character other than a blank exists here, so the second search succeeds. For "  ab\t" the
    // bounds are 2 and 3, which gives a length of 2.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    // Works on code points because Unicode white space such as U+3000 takes several bytes. The
    // result is encoded anew, so ill-formed bytes come out as U+FFFD.
    const std::u32string points = codePoints(text);
    std::size_t first = 0, last = points.size();
    while (first < last && u_isUWhiteSpace(static_cast<UChar32>(points[first]))) ++first;
    while (last > first && u_isUWhiteSpace(static_cast<UChar32>(points[last - 1]))) --last;
    // When everything is white space, first reaches the end, the second loop does not run, and the
    // range is empty.
    return utf8(std::u32string_view(points).substr(first, last - first));
}

std::string trimBlanks(std::string_view text) {
    // Space separators include the no-break space U+00A0 but no line breaks, so newlines at the
    // ends stay, unlike in trimWhitespaceAndNewlines.
    const auto blank = [](char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; };
    if (isAscii(text)) {
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos) return {};
        return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
    }
    const std::u32string points = codePoints(text);
    std::size_t first = 0, last = points.size();
    while (first < last && blank(points[first])) ++first;
    while (last > first && blank(points[last - 1])) --last;
    return utf8(std::u32string_view(points).substr(first, last - first));
}

bool isWhitespaceCharacter(std::string_view character) {
    // The first code point decides; any that follow in the cluster are ignored.
    return !character.empty() && u_isUWhiteSpace(static_cast<UChar32>(firstCodePoint(character)));
}

bool isNumeric(char32_t codePoint) {
    // Wider than isDecimalDigit: fractions such as "½" and Roman numeral signs such as "Ⅷ" have a
    // numeric type too.
    return u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isLetter(char32_t codePoint) { return u_isalpha(static_cast<UChar32>(codePoint)); }

bool isDecimalDigit(char32_t codePoint) { return u_isdigit(static_cast<UChar32>(codePoint)); }

bool containsNumeric(std::string_view text) {
    if (isAscii(text)) {
        for (char c : text)
            if (c >= '0' && c <= '9') return true;
        return false;
    }
    for (char32_t c : codePoints(text))
        if (isNumeric(c)) return true;
    return false;
}

char32_t firstCodePoint(std::string_view text) {
    // Empty text gives 0, the same as a text that starts with a NUL character, so callers who care
    // must test for empty first.
    if (text.empty()) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return lead;
    // The lead byte's high bits give the sequence length: E2 is 1110 0010, so 3 bytes. A byte that
    // cannot lead a sequence counts as 1 and is left to the decoder.
    int length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    // Cutting the slice first avoids decoding the whole text. It holds at least one byte, so there
    // is an element 0 even when the sequence is cut short.
    return codePoints(text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(length))))[0];
}

std::vector<std::string> splitOnSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(' ', start);
        const auto stop = end == std::string_view::npos ? text.size() : end;
        // Runs of spaces and spaces at the ends leave no empty pieces: " a  b " gives "a" and "b".
        if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        // After a trailing space, start equals the size; the next search then finds nothing and
        // the loop breaks.
        start = end + 1;
    }
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The separator goes before each piece but the first. Empty pieces still get theirs, so
        // "a", "" and "b" joined with "-" give "a--b".
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

namespace {

// Decodes UTF-8; each ill-formed sequence becomes U+FFFD and clears `valid`.
std::u32string decode(std::string_view text, bool& allValid) {
    allValid = true;
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const platform::Utf8Character c = platform::readUtf8(text, i);
        if (!c.wellFormed) allValid = false;
        out.push_back(c.codePoint);
        // The loop ends because the reader reports how many bytes it consumed, which must be at
        // least 1 even for ill-formed input.
        i += c.length;
    }
    return out;
}

}  // namespace

std::u32string codePoints(std::string_view text) {
    bool valid = true;
    // The validity flag is dropped here: callers see ill-formed input as U+FFFD and can use
    // isValidUtf8 to tell it from a real U+FFFD.
    return decode(text, valid);
}

std::string utf8(std::u32string_view points) {
    std::string out;
    // A lower bound, exact for ASCII; other code points need more bytes and the string grows.
    out.reserve(points.size());
    for (char32_t cp : points) appendUtf8(out, cp);
    return out;
}

bool isValidUtf8(std::string_view bytes) { return platform::isUtf8(bytes); }

}  // namespace brookvoice::text
