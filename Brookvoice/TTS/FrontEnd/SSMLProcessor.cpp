/*
 * Rewrites marked-up text into plain speakable text and collects pronunciation overrides on the
 * side. The parser finds the supported elements by pattern and returns them last first; the
 * processor then replaces each in a working copy, which leaves earlier byte offsets intact.
 * Phoneme elements also yield an override holding the requested phonemes in several forms, and
 * these are put back into ascending word order at the end. Replacement text is not scanned again
 * for markup.
 */
#include "Brookvoice/TTS/FrontEnd/SSMLProcessor.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/FrontEnd/SayAsInterpreter.h"
#include "Brookvoice/TTS/FrontEnd/TextPattern.h"

namespace brookvoice {

namespace {

// The content group admits no "<", so an element with another element inside it does not match and
// stays in the text. The pattern is built once, on first use; the two below follow the same
// scheme.
const TextPattern& phonemePattern() {
    static const TextPattern pattern(R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", true);
    return pattern;
}
const TextPattern& subPattern() {
    static const TextPattern pattern(R"(<sub\s+([^>]+)>([^<]*)</sub>)", true);
    return pattern;
}
const TextPattern& sayAsPattern() {
    static const TextPattern pattern(R"(<say-as\s+([^>]+)>([^<]*)</say-as>)", true);
    return pattern;
}

// The word boundary in front of each name stops "ph" from matching inside "alphabet". A name that
// is not listed falls through to the format pattern, so a new attribute needs its own branch.
const TextPattern& attributePattern(std::string_view name) {
    static const TextPattern ph(R"(\bph\s*=\s*["']([^"']*)["'])", true);
    static const TextPattern alphabet(R"(\balphabet\s*=\s*["']([^"']*)["'])", true);
    static const TextPattern alias(R"(\balias\s*=\s*["']([^"']*)["'])", true);
    static const TextPattern interpretAs(R"(\binterpret-as\s*=\s*["']([^"']*)["'])", true);
    static const TextPattern format(R"(\bformat\s*=\s*["']([^"']*)["'])", true);
    if (name == "ph") return ph;
    if (name == "alphabet") return alphabet;
    if (name == "alias") return alias;
    if (name == "interpret-as") return interpretAs;
    return format;
}

// The first value of the attribute in the element's attribute text.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name) {
    auto match = attributePattern(name).firstMatch(attributes);
    if (!match) return std::nullopt;
    return std::move(match->groups[1]);
}

// U+0027, U+02BC, U+201B, U+2035, U+2032.
bool isPhoneticApostrophe(char32_t c) {
    return c == 0x27 || c == 0x2BC || c == 0x201B || c == 0x2035 || c == 0x2032;
}

// One qualifying code point is enough, so an emoji built from several code points with joiners or
// selectors still counts.
bool isEmoji(std::string_view character) {
    for (char32_t c : text::codePoints(character))
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) ||
            u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI))
            return true;
    return false;
}

// The first code point decides for letters and numbers, so an accent stored as a separate mark
// does not matter. An apostrophe counts only when it stands alone as a character, which keeps
// "don't" one word.
bool isWordCharacter(std::string_view character) {
    const char32_t first = text::firstCodePoint(character);
    if (u_isUAlphabetic(static_cast<UChar32>(first)) || text::isNumeric(first)) return true;
    if (isPhoneticApostrophe(first) && text::codePoints(character).size() == 1) return true;
    return isEmoji(character);
}

}  // namespace

// Each element kind is searched for separately, so the results come out grouped by kind and need
// the final sort. Matches cannot overlap: the content holds no "<", and a shared opening ">" would
// demand two different closing tags.
std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    std::vector<SSMLParsedTag> tags;
    for (const auto& match : phonemePattern().findAll(text)) {
        auto ph = attribute(match.groups[1], "ph");
        if (!ph) continue;
        SSMLParsedTag tag;
        tag.type = SSMLParsedTag::TagType::phoneme;
        tag.alphabet = attribute(match.groups[1], "alphabet").value_or("ipa");
        tag.ph = std::move(*ph);
        tag.content = match.groups[2];
        tag.begin = match.begin;
        tag.end = match.end;
        tags.push_back(std::move(tag));
    }
    for (const auto& match : subPattern().findAll(text)) {
        auto alias = attribute(match.groups[1], "alias");
        if (!alias) continue;
        SSMLParsedTag tag;
        tag.type = SSMLParsedTag::TagType::sub;
        tag.alias = std::move(*alias);
        tag.content = match.groups[2];
        tag.begin = match.begin;
        tag.end = match.end;
        tags.push_back(std::move(tag));
    }
    for (const auto& match : sayAsPattern().findAll(text)) {
        auto kind = attribute(match.groups[1], "interpret-as");
        if (!kind) continue;
        SSMLParsedTag tag;
        tag.type = SSMLParsedTag::TagType::sayAs;
        tag.interpretAs = std::move(*kind);
        // An absent format stays empty and reaches the interpreter that way, whereas an absent
        // alphabet is filled in with "ipa".
        tag.format = attribute(match.groups[1], "format");
        tag.content = match.groups[2];
        tag.begin = match.begin;
        tag.end = match.end;
        tags.push_back(std::move(tag));
    }
    // The descending order is what process relies on when it replaces elements in place; ascending
    // order would shift the offsets of elements not yet handled.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.begin > b.begin; });
    return tags;
}

std::int64_t SSMLProcessor::countWordsBeforeIndex(std::string_view text, std::size_t index) {
    std::int64_t words = 0;
    bool inWord = false;
    for (std::string_view character : text::clusters(text.substr(0, std::min(index, text.size())))) {
        if (isWordCharacter(character)) {
            inWord = true;
        } else if (inWord) {
            ++words;
            inWord = false;
        }
    }
    return words;
}

std::vector<std::string> SSMLProcessor::tokenizePhonemes(std::string_view ph) {
    // Trimming comes first so that outer blanks do not cause a split: " abc " gives the single
    // token "abc".
    const std::string trimmed = text::trimBlanks(ph);
    if (trimmed.find(' ') == std::string::npos) return {trimmed};
    return text::splitOnSpaces(trimmed);
}

SSMLProcessingResult SSMLProcessor::process(std::string_view input) {
    SSMLProcessingResult result;
    result.text = std::string(input);
    // Without a "<" no element can match, so plain text returns unchanged and skips the pattern
    // searches.
    if (input.find('<') == std::string_view::npos) return result;
    // Each element lies after every element still to come, so replacing them
    // last first keeps the offsets of the earlier ones valid.
    for (const SSMLParsedTag& tag : SSMLTagParser::parse(input)) {
        std::string replacement;
        switch (tag.type) {
        case SSMLParsedTag::TagType::phoneme: {
            TtsPhoneticOverride override;
            override.wordIndex = countWordsBeforeIndex(result.text, tag.begin);
            override.tokens = tokenizePhonemes(tag.ph);
            // Uses the untrimmed value, so spaces become entries too: "a b" gives three scalar
            // tokens but two ordinary tokens.
            for (char32_t c : text::codePoints(tag.ph)) override.scalarTokens.push_back(text::utf8(std::u32string(1, c)));
            override.raw = tag.ph;
            override.word = text::trimBlanks(tag.content);
            result.phoneticOverrides.push_back(std::move(override));
            // The content goes back with its own blanks, preserving the spacing of the sentence;
            // only the override's word is trimmed.
            replacement = tag.content;
            break;
        }
        case SSMLParsedTag::TagType::sub: replacement = tag.alias; break;
        case SSMLParsedTag::TagType::sayAs:
            replacement = SayAsInterpreter::interpret(tag.content, tag.interpretAs, tag.format);
            break;
        }
        result.text.replace(tag.begin, tag.end - tag.begin, replacement);
    }
    // Overrides were gathered from the end of the text backwards. The stable sort leaves those
    // with equal word positions in that backward order.
    std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                     [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    return result;
}

}  // namespace brookvoice
