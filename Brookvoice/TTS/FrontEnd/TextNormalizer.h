#pragma once
// Inverse text normalisation (spoken form to written form) through a native
// library already present in the process: one that exports `nemo_normalize`,
// `nemo_free_string` and `nemo_version` (required) and optionally
// `nemo_normalize_sentence`, `nemo_normalize_sentence_with_max_span`,
// `nemo_add_rule`, `nemo_remove_rule`, `nemo_clear_rules` and
// `nemo_rule_count`. No library file is opened here: the functions are looked
// up by name among the code loaded into the process when the object is made.
// Without them every text operation passes its text through unchanged and the
// rule operations do nothing. Immutable after creation; any thread may call
// it (the library must itself allow concurrent calls).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Brookvoice/ASR/ASRResult.h"

namespace brookvoice {

class TextNormalizer {
public:
    static TextNormalizer& shared();

    // Binds the functions present in the process now.
    TextNormalizer();

    bool isNativeAvailable() const { return isNativeAvailable_; }

    // Whole-text normalisation, no pre-pass.
    std::string normalize(std::string_view text) const;
    // The pre-pass, then sentence normalisation (or whole-text when the
    // library has no sentence function).
    std::string normalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
    // The result with its text normalised as `normalizeSentence` does; an
    // unchanged text returns the result as it was, a changed one drops the
    // performance metrics (token timings are kept, not adjusted).
    ASRResult normalize(const ASRResult& result) const;

    void addRule(std::string_view spoken, std::string_view written) const;
    bool removeRule(std::string_view spoken) const;
    void clearRules() const;
    std::int64_t ruleCount() const;
    std::optional<std::string> version() const;

private:
    using NormalizeFunction = char* (*)(const char*);
    using NormalizeSpanFunction = char* (*)(const char*, std::uint32_t);
    using FreeFunction = void (*)(char*);
    using VersionFunction = const char* (*)();
    using AddRuleFunction = void (*)(const char*, const char*);
    using RemoveRuleFunction = std::int32_t (*)(const char*);
    using ClearRulesFunction = void (*)();
    using RuleCountFunction = std::uint32_t (*)();

    // Calls a normalise function and copies and frees its result; the text
    // itself when the library offers none.
    std::string call(NormalizeFunction function, std::string_view text) const;
    std::string callWithSpan(std::string_view text, std::uint32_t span) const;
    std::string sentence(std::string_view text, const std::optional<std::uint32_t>& span) const;

    bool isNativeAvailable_ = false;
    NormalizeFunction nemoNormalize_ = nullptr;
    NormalizeFunction nemoNormalizeSentence_ = nullptr;
    NormalizeSpanFunction nemoNormalizeSentenceMaxSpan_ = nullptr;
    FreeFunction nemoFreeString_ = nullptr;
    AddRuleFunction nemoAddRule_ = nullptr;
    RemoveRuleFunction nemoRemoveRule_ = nullptr;
    ClearRulesFunction nemoClearRules_ = nullptr;
    RuleCountFunction nemoRuleCount_ = nullptr;
    VersionFunction nemoVersion_ = nullptr;
};

}  // namespace brookvoice
