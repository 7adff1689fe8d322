/*
 * Joins texts with a separator and closes a text as a sentence.
 */
#include "scribwell/core/Support/TextJoin.h"

#include "scribwell/core/Support/TextTrim.h"

namespace scribwell {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string endingSentence(std::string_view text) {
    std::string out = trimmedBy(text, [](char32_t c) { return isBlank(c) || isLineBreak(c); });
    if (out.empty()) return out;
    // Compares whole UTF-8 endings, since the ellipsis takes three bytes: "Disk full" becomes
    // "Disk full.", while "Why?" stays as it is.
    for (std::string_view end : {".", "!", "?", "\u2026"})
        if (out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0) return out;
    return out + ".";
}

}  // namespace scribwell
