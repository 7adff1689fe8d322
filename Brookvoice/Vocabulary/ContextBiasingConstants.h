#pragma once
// The fixed tuning values of context biasing, the profile that tightens the
// rescorer for large vocabularies, and five defaults that the process
// environment may override ("BROOK_CBW_TAPER_PIVOT", "BROOK_CBW_TAPER_EXP",
// "BROOK_SPOTTER_MIN_SIM", "BROOK_SPOTTER_MIN_SIM_MULTI",
// "BROOK_SPOTTER_RESCUE"), read afresh through the environment lookup.
#include <cstdint>
#include <optional>
#include <string_view>

namespace brookvoice {

struct ContextBiasingConstants {
    // A keyword token that matches any stretch of audio.
    static constexpr int wildcardTokenId = -1;
    static constexpr int defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;
    static constexpr int largeVocabThreshold = 10;
    static constexpr int extraLargeVocabThreshold = 100;
    static constexpr int baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr int defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr int shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr int bkTreeMaxDistance = 3;
    static constexpr int defaultMinTermLength = 3;

    struct VocabSizeConfig {
        float minSimilarity = 0.5f;
        float cbw = 4.5f;
        bool operator==(const VocabSizeConfig&) const = default;
    };
    // 0.5 up to 10 terms, 0.55 up to 100, 0.6 above; `cbw` always 4.5.
    static VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

    // Environment-backed defaults, computed on every read.
    static std::int64_t defaultShortTermCbwTaperPivot();         // 1
    static float defaultShortTermCbwTaperExponent();             // 2.0
    static float defaultSpotterRescueMinSimilarity();            // 0.0
    static float defaultSpotterRescueMultiWordMinSimilarity();   // 0.0
    static bool defaultSpotterRescueEnabled();                   // true

    // The readers behind them. Integer: an optional sign and decimal digits
    // within 64 bits. Float: the whole value in the C locale (decimal or
    // hexadecimal, exponents, infinity and NaN spellings), no leading blank.
    // Boolean: 1/true/yes/on or 0/false/no/off in any case.
    static std::optional<std::int64_t> environmentInteger(std::string_view name);
    static std::optional<float> environmentFloat(std::string_view name);
    static std::optional<bool> environmentBool(std::string_view name);

    // The parsers alone.
    static std::optional<std::int64_t> parseInteger(std::string_view text);
    static std::optional<float> parseFloat(std::string_view text);
    static std::optional<bool> parseBool(std::string_view text);
};

}  // namespace brookvoice
