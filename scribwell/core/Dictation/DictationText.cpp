#include "scribwell/core/Dictation/DictationText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/text/PrintableText.h"

namespace scribwell::DictationText {

std::string cleaned(std::string_view heard) {
    // A model's words are outside text: no control character of theirs is
    // pasted (an escape sequence could end a terminal's bracketed paste and
    // a control key run the line).
    const std::string printable = platform::PrintableText::of(heard, platform::PrintableText::Breaks::asLineFeeds);
    const std::string_view text = printable;
    std::string out;
    bool pendingBlank = false;
    int32_t i = 0;
    const auto length = int32_t(text.size());
    while (i < length) {
        const int32_t begin = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out += ' ';
        pendingBlank = false;
        out.append(text.substr(size_t(begin), size_t(i - begin)));
    }
    if (out.empty()) return out;
    static const std::string_view ellipsis = "…";
    const char last = out.back();
    if (last == '.' || last == '!' || last == '?' ||
        (out.size() >= ellipsis.size() && out.compare(out.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0))
        out += ' ';
    return out;
}

}  // namespace scribwell::DictationText
