#pragma once
// Cuts text into chunks the Supertonic-3 models take: by paragraph, then
// sentence, then comma-separated clause, then word. Lengths count
// user-perceived characters; paragraphs are never merged.
#include <string>
#include <string_view>
#include <vector>

namespace brookvoice {

struct Supertonic3TextChunker {
    // Texts ending in a full stop that do not end a sentence ("Dr.", ...).
    static const std::vector<std::string>& abbreviations();

    static std::vector<std::string> chunk(std::string_view text, int maxLen);

    static std::vector<std::string> splitParagraphs(std::string_view text);
    static std::vector<std::string> splitSentences(std::string_view text);
};

}  // namespace brookvoice
