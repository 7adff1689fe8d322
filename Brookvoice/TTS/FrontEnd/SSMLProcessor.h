#pragma once
// A small subset of SSML in text meant for speech: `phoneme`, `sub` and
// `say-as`. A `sub` becomes its alias, a `say-as` the say-as interpreter's
// words, a `phoneme` its plain content with the given phonemes returned
// beside the text as an override keyed by word position. Every other piece
// of markup (`speak`, `break`, unknown or malformed elements) passes through
// untouched. Elements never nest. Stateless; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brookvoice {

struct SSMLParsedTag {
    enum class TagType { phoneme, sub, sayAs };

    TagType type = TagType::phoneme;
    // phoneme: `alphabet` ("ipa" when absent), `ph` and the content.
    std::string alphabet;
    std::string ph;
    // sub: the alias and the content.
    std::string alias;
    // say-as: the kind, the optional format and the content.
    std::string interpretAs;
    std::optional<std::string> format;
    std::string content;
    // The whole element, from its "<" to the end of its closing tag, as byte
    // offsets [begin, end) of the parsed text.
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct SSMLTagParser {
    // The supported elements of the text, ordered by start, last first. An
    // element missing its required attribute (ph, alias, interpret-as) is
    // not one.
    static std::vector<SSMLParsedTag> parse(std::string_view text);
};

struct TtsPhoneticOverride {
    std::int64_t wordIndex = 0;             // the overridden word, counted from 0
    std::vector<std::string> tokens;        // `ph` split at spaces
    std::vector<std::string> scalarTokens;  // `ph` as written, one string per code point
    std::string raw;                        // `ph` as written
    std::string word;                       // the content, trimmed of blanks
    bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
    std::string text;
    // One per applied `phoneme` element, in ascending word position.
    std::vector<TtsPhoneticOverride> phoneticOverrides;
};

struct SSMLProcessor {
    static SSMLProcessingResult process(std::string_view text);

    // The words ended before byte offset `index`: a word is a run of letters,
    // numbers, apostrophe-like marks or emoji followed by another character;
    // a word still open at `index` is not counted.
    static std::int64_t countWordsBeforeIndex(std::string_view text, std::size_t index);
    // `ph` trimmed of blanks and split at spaces; without a space, the
    // trimmed value as the only token (possibly empty).
    static std::vector<std::string> tokenizePhonemes(std::string_view ph);
};

}  // namespace brookvoice
