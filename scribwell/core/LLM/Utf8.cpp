/*
 * Thin wrappers give the language-model code shared repair and trimming, and a counter measures
 * text as a reader sees it. The counter takes a quick path for plain ASCII and leaves the rest to
 * ICU.
 */
#include "scribwell/core/LLM/Utf8.h"

#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Support/TextTrim.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace scribwell::utf8 {

std::string repaired(std::string_view bytes) { return text::repaired(bytes); }

std::string trimmed(std::string_view text) { return trimmedText(text); }

size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    // Pure ASCII without CR: every byte is one character.
    bool simple = true;
    // CR needs the slow path because CR LF is one cluster: "a\r\nb" counts 3, not 4.
    for (unsigned char c : text)
        if (c >= 0x80 || c == '\r') {
            simple = false;
            break;
        }
    if (simple) return text.size();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Without a usable iterator the count falls back to code points, which can exceed the
    // clusters. This must come before the iterator is used.
    if (U_FAILURE(status)) return static_cast<size_t>(unicode.countChar32());
    it->setText(unicode);
    size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace scribwell::utf8
