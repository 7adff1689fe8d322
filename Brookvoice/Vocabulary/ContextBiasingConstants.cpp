/*
 * Supplies tuning defaults for context biasing, chosen by vocabulary size or read from the process
 * environment. Each environment-backed default calls a reader, which fetches the variable and
 * passes it to a strict parser; an unset variable and an unparsable one both come back empty, and
 * the built-in value is used. The float defaults also check the parsed number and log a warning
 * when they replace or clamp it. Nothing but the logger and the C locale is kept between calls.
 */
#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/env/Environment.h"

namespace brookvoice {

namespace {

const AppLogger& biasingLogger() {
    static const AppLogger instance("CustomVocabulary");
    return instance;
}

// Created once and kept for the life of the process. Parsing with it means a process locale with a
// decimal comma cannot change how "0.5" is read.
locale_t posixLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A similarity floor from the environment: a number outside 0...1 is brought
// into that range and one that is not finite is refused.
float similarityFromEnvironment(std::string_view name, float fallback) {
    const auto value = ContextBiasingConstants::environmentFloat(name);
    if (!value) return fallback;
    // NaN must be caught before the range test: its comparisons are all false, so it would be
    // returned as it is.
    if (std::isnan(*value)) {
        biasingLogger().warning(std::string(name) + " is not a number; using the default");
        return fallback;
    }
    // Infinities are clamped here as well. The clamped value is exactly 0 or 1, so comparing it
    // with 0.5 is enough to pick the text for the message.
    if (*value < 0.0f || *value > 1.0f) {
        const float clamped = std::fmin(std::fmax(*value, 0.0f), 1.0f);
        biasingLogger().warning(std::string(name) + " is outside 0...1; clamped to " + (clamped > 0.5f ? "1" : "0"));
        return clamped;
    }
    return *value;
}

}  // namespace

// The larger threshold has to be tested first. Both comparisons are strict: 10 terms still get
// 0.5, 11 get 0.55, 100 still get 0.55 and 101 get 0.6.
ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t vocabSize) {
    if (vocabSize > extraLargeVocabThreshold) return {0.6f, 4.5f};
    if (vocabSize > largeVocabThreshold) return {0.55f, 4.5f};
    return {0.5f, 4.5f};
}

// Any 64-bit integer is accepted, zero and negative ones included; there is no range check.
std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    return environmentInteger("BROOK_CBW_TAPER_PIVOT").value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    // The parser lets "inf" and "nan" through, and an overflowing number such as "1e99" becomes
    // infinity, so finiteness is checked here.
    const auto value = environmentFloat("BROOK_CBW_TAPER_EXP");
    if (!value) return 2.0f;
    // A weight raised to an infinite or undefined power is no weight at all.
    if (!std::isfinite(*value)) {
        biasingLogger().warning("BROOK_CBW_TAPER_EXP is not a finite number; using the default");
        return 2.0f;
    }
    return *value;
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return similarityFromEnvironment("BROOK_SPOTTER_MIN_SIM", 0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return similarityFromEnvironment("BROOK_SPOTTER_MIN_SIM_MULTI", 0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return environmentBool("BROOK_SPOTTER_RESCUE").value_or(true);
}

std::optional<std::int64_t> ContextBiasingConstants::environmentInteger(std::string_view name) {
    const auto value = platform::Environment::get(name);
    if (!value) return std::nullopt;
    return parseInteger(*value);
}

std::optional<float> ContextBiasingConstants::environmentFloat(std::string_view name) {
    const auto value = platform::Environment::get(name);
    if (!value) return std::nullopt;
    return parseFloat(*value);
}

std::optional<bool> ContextBiasingConstants::environmentBool(std::string_view name) {
    const auto value = platform::Environment::get(name);
    if (!value) return std::nullopt;
    return parseBool(*value);
}

std::optional<std::int64_t> ContextBiasingConstants::parseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    // A sign without digits is not a number.
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so that the smallest value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Division truncates toward zero, so this tests whether the next step would pass the
        // minimum. With -922337203685477580 accumulated, a digit 8 reaches the minimum exactly and
        // is accepted, while 9 is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so 9223372036854775808 without a
        // minus sign is refused.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<float> ContextBiasingConstants::parseFloat(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtof would silently skip leading white space, so it is refused up front.
    switch (text.front()) {
        case '\0': case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': return std::nullopt;
        default: break;
    }
    // The conversion needs a terminated string, which a string_view does not guarantee.
    const std::string copy(text);
    // A NUL inside the value would end the conversion early.
    if (copy.find('\0') != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const float value = strtof_l(copy.c_str(), &end, posixLocale());
    // The first test catches text with no number at all, the second anything left after it, as in
    // "0.5x".
    if (end == copy.c_str() || *end != '\0') return std::nullopt;
    return value;
}

std::optional<bool> ContextBiasingConstants::parseBool(std::string_view text) {
    std::string lower(text);
    // Only ASCII letters are folded, so the result does not depend on the locale. Blanks are not
    // trimmed: " yes" matches nothing and leaves the caller with its default.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

}  // namespace brookvoice
