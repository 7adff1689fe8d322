/*
 * Replaces heard phrases in a text with their written forms. The text is cut into grapheme
 * clusters, then into words that remember their cluster range; rules sit in a table keyed by their
 * first folded word. apply walks the words, tries the rules of the matching bucket and copies what
 * lies between matches from the clusters, so punctuation, spacing and case there survive. Rules
 * and text pass through the same folding, which is why their words can be compared directly.
 */
#include "scribwell/core/Dictation/DictationReplacer.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "scribwell/core/LLM/Utf8.h"

namespace scribwell::DictationReplacer {
namespace {

// start and end index the cluster list, not bytes; end is one past the last.
struct Word {
    size_t start;
    size_t end;
    std::string folded;
};

struct Rule {
    std::vector<std::string> words;
    std::string written;
};

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The text's characters (grapheme clusters), each as its UTF-8 bytes.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // Without a break iterator the text is split by code point; moveIndex32 keeps surrogate
        // pairs whole.
        for (int32_t i = 0; i < u.length();) {
            const int32_t next = u.moveIndex32(i, 1);
            out.push_back(toUtf8(icu::UnicodeString(u, i, next - i)));
            i = next;
        }
        return out;
    }
    it->setText(u);
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(toUtf8(icu::UnicodeString(u, start, end - start)));
    return out;
}

UChar32 firstScalar(const std::string& character) {
    const auto u = icu::UnicodeString::fromUTF8(character);
    return u.isEmpty() ? -1 : u.char32At(0);
}

// Only the first code point decides, so a letter with combining marks still counts as a letter.
bool isWordCharacter(const std::string& character) {
    const UChar32 c = firstScalar(character);
    if (c < 0) return false;
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string fold(const std::string& word) {
    UErrorCode status = U_ZERO_ERROR;
    auto u = icu::UnicodeString::fromUTF8(word);
    // Composing comes first, so that "е" with a combining diaeresis becomes one "ё", which the
    // replacement below can find. Lower-casing before that replacement covers the capital too:
    // "Ёлка" becomes "елка".
    if (const auto* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
        auto composed = nfc->normalize(u, status);
        if (U_SUCCESS(status)) u = composed;
    }
    u.toLower(icu::Locale::getRoot());
    u.findAndReplace(icu::UnicodeString(char16_t(0x0451)), icu::UnicodeString(char16_t(0x0435)));
    return toUtf8(u);
}

std::vector<Word> words(const std::vector<std::string>& chars) {
    std::vector<Word> out;
    size_t i = 0;
    while (i < chars.size()) {
        if (!isWordCharacter(chars[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        std::string raw;
        while (i < chars.size() && isWordCharacter(chars[i])) raw += chars[i++];
        out.push_back({start, i, fold(raw)});
    }
    return out;
}

std::unordered_map<std::string, std::vector<Rule>> rulesByFirstWord(const std::vector<DictationReplacement>& list) {
    std::unordered_map<std::string, std::vector<Rule>> table;
    for (const auto& r : list) {
        auto w = foldedWords(r.heard);
        auto text = utf8::trimmed(r.written);
        // A rule without words has no key for the table, and written() needs at least one
        // character in the written form.
        if (w.empty() || text.empty()) continue;
        const std::string first = w.front();
        table[first].push_back({std::move(w), std::move(text)});
    }
    // Longest phrase first; the stable sort keeps list order among equal lengths, so the earlier
    // of two duplicates wins.
    for (auto& [_, bucket] : table)
        std::stable_sort(bucket.begin(), bucket.end(),
                         [](const Rule& a, const Rule& b) { return a.words.size() > b.words.size(); });
    return table;
}

bool isBlank(const std::string& character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool isUpper(const std::string& character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE);
}

// Carries a sentence's capital over to an all-lowercase replacement. With "stand up" written as
// "stand-up", "Done. Stand up" gives "Done. Stand-up", but "the Stand up" gives "the stand-up".
std::string written(const std::string& text, size_t start, const std::vector<std::string>& chars) {
    auto u = icu::UnicodeString::fromUTF8(text);
    auto lower = u;
    lower.toLower(icu::Locale::getRoot());
    // A written form with a capital of its own is used as it is.
    if (lower != u) return text;
    if (!isUpper(chars[start])) return text;
    size_t i = start;
    while (i > 0 && isBlank(chars[i - 1])) --i;
    if (i > 0) {
        const std::string& before = chars[i - 1];
        if (before != "." && before != "!" && before != "?" && before != "…") return text;
    }
    const auto split = characters(text);
    auto head = icu::UnicodeString::fromUTF8(split.front());
    head.toUpper(icu::Locale::getRoot());
    std::string out = toUtf8(head);
    for (size_t k = 1; k < split.size(); ++k) out += split[k];
    return out;
}

}  // namespace

std::vector<std::string> foldedWords(std::string_view text) {
    std::vector<std::string> out;
    for (auto& w : words(characters(text))) out.push_back(std::move(w.folded));
    return out;
}

std::string apply(const std::vector<DictationReplacement>& replacements, std::string_view text) {
    const auto table = rulesByFirstWord(replacements);
    if (table.empty()) return std::string(text);
    const auto chars = characters(text);
    const auto ws = words(chars);
    if (ws.empty()) return std::string(text);
    std::string result;
    // copy is the next cluster to output, i the next word to try.
    size_t copy = 0, i = 0;
    auto copyUpTo = [&](size_t end) {
        for (; copy < end; ++copy) result += chars[copy];
    };
    while (i < ws.size()) {
        auto bucket = table.find(ws[i].folded);
        if (bucket == table.end()) {
            ++i;
            continue;
        }
        const Rule* match = nullptr;
        for (const auto& rule : bucket->second) {
            const size_t n = rule.words.size();
            // Too long for the words left, but shorter rules may follow in the bucket.
            if (i + n > ws.size()) continue;
            bool ok = true;
            for (size_t k = 1; k < n && ok; ++k) {
                if (ws[i + k].folded != rule.words[k]) ok = false;
                // Only blanks and hyphens may part the words: "stand-up" fits the rule "stand up",
                // "stand, up" doesn't.
                for (size_t c = ws[i + k - 1].end; ok && c < ws[i + k].start; ++c)
                    if (!isBlank(chars[c]) && chars[c] != "-") ok = false;
            }
            if (ok) {
                match = &rule;
                break;
            }
        }
        if (!match) {
            ++i;
            continue;
        }
        copyUpTo(ws[i].start);
        result += written(match->written, ws[i].start, chars);
        copy = ws[i + match->words.size() - 1].end;
        i += match->words.size();
    }
    copyUpTo(chars.size());
    return result;
}

}  // namespace scribwell::DictationReplacer
