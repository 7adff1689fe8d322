/*
 * Lower-cases UTF-8 text through an ICU string, with the root locale so that "I" becomes "i" even
 * under Turkish settings.
 */
#include "scribwell/core/PostProcessing/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace scribwell::unicode_text {

std::string lowered(std::string_view utf8) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace scribwell::unicode_text
