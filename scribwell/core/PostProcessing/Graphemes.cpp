/*
 * Cuts UTF-8 text into the characters a reader sees by walking ICU's character boundaries, and
 * builds counting and prefixes on that one split.
 */
#include "scribwell/core/PostProcessing/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace scribwell::graphemes {

// The views share the caller's bytes, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without ICU's rules fall back to single bytes; never expected in practice.
        if (ut) utext_close(ut);
        for (size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
        return out;
    }
    it->setText(ut, status);
    // Over UTF-8 text ICU reports boundaries as byte offsets, so they can slice the text directly.
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    utext_close(ut);
    return out;
}

size_t count(std::string_view text) { return split(text).size(); }

// With fewer than n characters the whole text comes back.
std::string prefix(std::string_view text, size_t n) {
    auto pieces = split(text);
    std::string out;
    for (size_t i = 0; i < pieces.size() && i < n; ++i) out += pieces[i];
    return out;
}

}  // namespace scribwell::graphemes
