/*
 * Counts, splits, re-cases, trims and recodes UTF-8 text for code that must work in characters and
 * not bytes. Character and case functions take a short path for pure ASCII and otherwise rely on
 * StringUtils or ICU. Trimming of Unicode whitespace and validation share one hand-written
 * decoder, which yields code points and reports whether every byte was well formed. The functions
 * keep no state between calls, so they can be used in any order.
 */
#include "Brookvoice/Vocabulary/TextUnits.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Brookvoice/Foundation/StringUtils.h"

namespace brookvoice::text {

namespace {

// Empty text counts as ASCII, so the short paths must cope with it.
bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

icu::UnicodeString unicode(std::string_view text) {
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
            // Steps over the LF, which was stored together with its CR.
            ++i;
        } else {
            out.emplace_back(1, text[i]);
        }
    }
    return out;
}

// Must agree with characters() but avoids building the pieces. "a\r\nb" has four bytes and counts
// as 3.
std::size_t characterCount(std::string_view text) {
    if (!isAscii(text)) return StringUtils::characters(text).size();
    std::size_t count = text.size();
    // Written as i + 1 < size because size - 1 would wrap around for empty text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') --count;
    return count;
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString value = unicode(text);
    // The root locale keeps the result independent of the machine's language settings; Turkish
    // rules, for instance, would turn "I" into a dotless i.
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
    value.toUpper(icu::Locale::getRoot());
    return toUtf8(value);
}

// Both tests are needed. "A" changes when lowercased and stays put when uppercased, while "7"
// changes under neither and so is not uppercase.
bool isUppercaseCharacter(std::string_view character) {
    return lowercased(character) != character && uppercased(character) == character;
}

bool isLowercaseCharacter(std::string_view character) {
    return uppercased(character) != character && lowercased(character) == character;
}

std::string trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A non-blank character was found above, so the search from the end cannot fail.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    // Works on code points because a Unicode space can take several bytes. Malformed bytes come
    // back as U+FFFD, even in the middle of the text.
    const std::u32string points = codePoints(text);
    std::size_t first = 0, last = points.size();
    while (first < last && u_isUWhiteSpace(static_cast<UChar32>(points[first]))) ++first;
    while (last > first && u_isUWhiteSpace(static_cast<UChar32>(points[last - 1]))) --last;
    return utf8(std::u32string_view(points).substr(first, last - first));
}

// Leading, trailing and repeated spaces produce no empty pieces: " a  b" gives "a" and "b". Tabs
// and newlines do not split.
std::vector<std::string> splitOnSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(' ', start);
        const auto stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

namespace {

// Decodes UTF-8; bad bytes become U+FFFD and clear `valid`.
std::u32string decode(std::string_view text, bool& allValid) {
    allValid = true;
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        int length = 0;
        char32_t value = 0;
        if (c < 0x80) {
            length = 1;
            value = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            value = c & 0x07;
        }
        // A length of 0 means the byte cannot start a sequence. The size test rejects sequences
        // cut off by the end of the text before any missing byte is read.
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = byte(i + static_cast<std::size_t>(k));
            if ((next & 0xC0) != 0x80) valid = false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        if (valid) {
            // Indexed by sequence length, this rejects values written with more bytes than needed.
            // C0 80 decodes to 0, below the 0x80 required of two bytes.
            static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) valid = false;
        }
        if (!valid) {
            allValid = false;
            out.push_back(U'\uFFFD');
            // Moves on by one byte only, so a valid character right after a bad lead byte is still
            // decoded.
            ++i;
            continue;
        }
        out.push_back(value);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace

std::u32string codePoints(std::string_view text) {
    bool valid = true;
    return decode(text, valid);
}

// Picks the shortest encoding: U+00E9 becomes C3 A9. The value is not checked, so callers must
// pass a valid code point.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8(std::u32string_view points) {
    std::string out;
    out.reserve(points.size());
    for (char32_t cp : points) appendUtf8(out, cp);
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    if (isAscii(bytes)) return true;
    // The flag is needed because U+FFFD in the output proves nothing: the input may contain that
    // character legitimately.
    bool valid = true;
    decode(bytes, valid);
    return valid;
}

}  // namespace brookvoice::text
