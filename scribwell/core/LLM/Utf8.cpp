#include "scribwell/core/LLM/Utf8.h"

#include "scribwell/core/Support/TextTrim.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace scribwell::utf8 {

std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
    return out;
}

std::string trimmed(std::string_view text) { return trimmedText(text); }

size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    // Pure ASCII without CR: every byte is one character.
    bool simple = true;
    for (unsigned char c : text)
        if (c >= 0x80 || c == '\r') {
            simple = false;
            break;
        }
    if (simple) return text.size();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (U_FAILURE(status)) return static_cast<size_t>(unicode.countChar32());
    it->setText(unicode);
    size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace scribwell::utf8
