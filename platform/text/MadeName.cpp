#include "platform/text/MadeName.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

#include "platform/text/PrintableText.h"
#include "platform/text/Utf8.h"

namespace platform {

namespace {
// A blank, a tab, a line break of any kind: each is one blank in a name.
bool isSpace(char32_t c) { return c == '\n' || u_isUWhiteSpace(static_cast<UChar32>(c)); }
}  // namespace

std::string MadeName::cut(std::string_view text, size_t maxBytes, size_t characters) {
    // Never more characters than bytes: short text is whole.
    if (text.size() <= maxBytes && characters >= text.size() && isUtf8(text)) return std::string(text);
    const std::string valid = repairedUtf8(text);
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return {};  // no cut can be judged: no name rather than a letter cut apart
    clusters->setText(unicode);
    // The UTF-8 length of each cluster, from its UTF-16 code units.
    size_t bytes = 0, count = 0;
    int32_t start = clusters->first();
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE && count < characters; end = clusters->next()) {
        size_t length = 0;
        for (int32_t i = start; i < end;) {
            const UChar32 c = unicode.char32At(i);
            length += U8_LENGTH(c);
            i += U16_LENGTH(c);
        }
        if (bytes + length > maxBytes) break;
        bytes += length;
        ++count;
        start = end;
    }
    return valid.substr(0, bytes);
}

std::string MadeName::part(std::string_view text, size_t maxBytes, const Options& options) {
    const std::string shown = PrintableText::name(text, PrintableText::Breaks::asLineFeeds);
    std::string folded;
    folded.reserve(shown.size());
    bool blank = false;
    forEachCodePoint(shown, [&](char32_t c) {
        if (c == U'/' || options.separators.find(c) != std::u32string_view::npos) c = options.separatorAs;
        if (isSpace(c)) {
            blank = !folded.empty();
            return;
        }
        if (blank) folded += ' ';
        blank = false;
        appendUtf8(folded, c);
    });
    std::string out = cut(folded, maxBytes, options.characters);
    // The cut may fall just after a blank.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace platform
