/*
 * Passes text through normalisation functions found by name in the running process. The
 * constructor binds them once, all or nothing for the three required ones, and the other methods
 * test the stored pointers before calling. Sentence calls and ASR results go through sentence,
 * which runs the pre-pass and picks the best function bound; whole-text calls skip both. Strings
 * the normalise functions return are copied and then released through the library's own free
 * function.
 */
#include "Brookvoice/TTS/FrontEnd/TextNormalizer.h"

#include <algorithm>
#include <array>

#include "Brookvoice/Foundation/TextUnits.h"
#include "platform/loader/BundledLibrary.h"

namespace brookvoice {

namespace {

constexpr std::array<std::string_view, 9> ambiguousWords = {"period", "dash", "colon", "pipe",   "slash",
                                                            "dot",    "plus", "hash",  "percent"};

// Punctuation-like words read better by the sentence grammar when the words
// around them are separated by single spaces.
std::string prePass(std::string_view text) {
    // A piece must equal a listed word in full once lower-cased: "Dash" counts, "dashboard" does
    // not. Text with no such word keeps its original spacing.
    const std::vector<std::string> pieces = text::splitOnSpaces(text);
    const bool hasAmbiguous = std::any_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
        const std::string lowered = text::lowercased(piece);
        return std::find(ambiguousWords.begin(), ambiguousWords.end(), lowered) != ambiguousWords.end();
    });
    if (!hasAmbiguous) return std::string(text);
    return text::join(pieces, " ");
}

// Decodes the library's bytes as UTF-8, ill-formed sequences as U+FFFD.
std::string decoded(const char* bytes) {
    const std::string_view raw(bytes);
    if (text::isValidUtf8(raw)) return std::string(raw);
    return text::utf8(text::codePoints(raw));
}

// The cast is unchecked, so Function has to match the signature the library exports under that
// name. The result may be null, and the constructor relies on testing for that.
template <class Function>
Function symbol(const char* name) {
    return reinterpret_cast<Function>(platform::BundledLibrary::processSymbol(name));
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
    // Binding happens on the first call only. A library loaded later is not noticed by this
    // instance; a newly constructed TextNormalizer would look again.
    static TextNormalizer instance;
    return instance;
}

TextNormalizer::TextNormalizer() {
    // Present when the executable or a library loaded into it globally brings it.
    const auto normalize = symbol<NormalizeFunction>("nemo_normalize");
    const auto freeString = symbol<FreeFunction>("nemo_free_string");
    const auto version = symbol<VersionFunction>("nemo_version");
    // Leaving before anything is stored keeps every pointer null, so a partly matching library
    // counts as none. The optional functions below may stay null one by one.
    if (!normalize || !freeString || !version) return;
    nemoNormalize_ = normalize;
    nemoFreeString_ = freeString;
    nemoVersion_ = version;
    nemoNormalizeSentence_ = symbol<NormalizeFunction>("nemo_normalize_sentence");
    nemoNormalizeSentenceMaxSpan_ = symbol<NormalizeSpanFunction>("nemo_normalize_sentence_with_max_span");
    nemoAddRule_ = symbol<AddRuleFunction>("nemo_add_rule");
    nemoRemoveRule_ = symbol<RemoveRuleFunction>("nemo_remove_rule");
    nemoClearRules_ = symbol<ClearRulesFunction>("nemo_clear_rules");
    nemoRuleCount_ = symbol<RuleCountFunction>("nemo_rule_count");
    isNativeAvailable_ = true;
}

std::string TextNormalizer::call(NormalizeFunction function, std::string_view text) const {
    // The view need not end in a NUL, which the C function requires, so the text is copied first.
    const std::string input(text);
    char* result = function(input.c_str());
    if (!result) return input;
    // The copy has to be made before the free, since result belongs to the library.
    std::string out = decoded(result);
    nemoFreeString_(result);
    return out;
}

std::string TextNormalizer::callWithSpan(std::string_view text, std::uint32_t span) const {
    const std::string input(text);
    char* result = nemoNormalizeSentenceMaxSpan_(input.c_str(), span);
    if (!result) return input;
    std::string out = decoded(result);
    nemoFreeString_(result);
    return out;
}

std::string TextNormalizer::normalize(std::string_view text) const {
    if (!isNativeAvailable_ || !nemoNormalize_ || !nemoFreeString_) return std::string(text);
    return call(nemoNormalize_, text);
}

// Prefers the span function when a span is given, then the sentence function, then whole-text
// normalisation. A span is silently ignored when the library has no function for it.
std::string TextNormalizer::sentence(std::string_view text, const std::optional<std::uint32_t>& span) const {
    if (!isNativeAvailable_) return std::string(text);
    const std::string prepared = prePass(text);
    if (!nemoFreeString_) return prepared;
    if (span && nemoNormalizeSentenceMaxSpan_) return callWithSpan(prepared, *span);
    if (nemoNormalizeSentence_) return call(nemoNormalizeSentence_, prepared);
    if (nemoNormalize_) return call(nemoNormalize_, prepared);
    return prepared;
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const { return sentence(text, std::nullopt); }

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
    return sentence(text, maxSpanTokens);
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    const std::string text = isNativeAvailable_ ? normalizeSentence(result.text) : result.text;
    // Comparing the texts also covers the case without a library, where the copy is identical and
    // the metrics survive.
    if (text == result.text) return result;
    ASRResult changed = result;
    changed.text = text;
    changed.performanceMetrics.reset();
    return changed;
}

// No handle is passed to the library, so rules belong to it rather than to this object, and every
// TextNormalizer bound to the same functions works on the same rules.
void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    if (!nemoAddRule_) return;
    const std::string s(spoken), w(written);
    nemoAddRule_(s.c_str(), w.c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    if (!nemoRemoveRule_) return false;
    const std::string s(spoken);
    return nemoRemoveRule_(s.c_str()) != 0;
}

void TextNormalizer::clearRules() const {
    if (nemoClearRules_) nemoClearRules_();
}

std::int64_t TextNormalizer::ruleCount() const { return nemoRuleCount_ ? static_cast<std::int64_t>(nemoRuleCount_()) : 0; }

std::optional<std::string> TextNormalizer::version() const {
    if (!isNativeAvailable_ || !nemoVersion_) return std::nullopt;
    // Unlike the normalise results, this string is const and is not freed; it is only copied.
    const char* text = nemoVersion_();
    if (!text) return std::nullopt;
    return decoded(text);
}

}  // namespace brookvoice
