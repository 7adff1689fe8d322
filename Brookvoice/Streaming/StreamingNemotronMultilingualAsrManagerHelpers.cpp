// Static helpers of the recogniser: compute units from the environment,
// prediction options with preallocated outputs, the punctuation tidy, and
// the environment switches of the per-chunk work.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <set>
#include <sstream>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/env/Environment.h"

namespace brookvoice {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLPredictionOptions;

namespace {

// Works on ASCII letters by byte range, so the result does not depend on the process locale and
// the bytes of multi-byte UTF-8 characters pass through unchanged. The lower-case twin below works
// the same way.
std::string upper(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Outputs that makePredictionOptions leaves without a preallocated buffer. A backing is reused
// from run to run, so a state tensor fed back as the next input would be read and overwritten in
// the same buffer.
const std::set<std::string>& loopbackOutputNames() {
    static const std::set<std::string> names{"h_out",        "c_out",         "cache_channel_out",
                                             "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

// Unicode white space and line breaks.
bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Trims whole code points from both ends by moving two byte offsets, begin and end, towards each
// other. An ill-formed byte sequence decodes as a negative value and stops the trimming, so
// malformed bytes stay in the text. Text made of white space alone gives an empty string.
std::string trimmedUnicode(const std::string& text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t i = begin;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !isSpace(c)) break;
        begin = i;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        if (c < 0 || !isSpace(c)) break;
        end = i;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

// An unset variable or an unknown value gives back base unchanged, the latter with a warning.
// Matching ignores ASCII case, so "cpu_only" and "CPU" both select 0.
MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                  const MLModelConfiguration& base,
                                                                                  const AppLogger& logger) {
    const auto value = platform::Environment::get(name);
    if (!value) return base;
    const std::string v = upper(*value);
    int units;
    if (v == "CPU" || v == "CPU_ONLY")
        units = 0;
    else if (v == "CPU_AND_GPU")
        units = 1;
    else if (v == "ALL")
        units = 2;
    else if (v == "CPU_AND_NE")
        units = 3;
    else {
        logger.warning("Unknown value for " + name + ": " + v + "; ignoring");
        return base;
    }
    // Starts from a fresh configuration, so any other setting held in base does not carry over
    // once an override applies.
    MLModelConfiguration configuration;
    configuration.computeUnits = static_cast<MLComputeUnits>(units);
    configuration.allowLowPrecisionAccumulationOnGPU = false;
    logger.info(name + "=" + v + " \xE2\x86\x92 MLComputeUnits." + std::to_string(units));
    return configuration;
}

// Allocates one array per eligible output from the model's own description, so the result belongs
// to that model and must be rebuilt when the model is replaced. The arrays are reused by later
// runs with the same options, so a result needed beyond the next run has to be copied.
StreamingNemotronMultilingualAsrManager::Options StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const Model& model) {
    const auto* description = streaming::description(model);
    if (!description) return std::nullopt;
    MLPredictionOptions options;
    for (const auto& [name, feature] : description->outputDescriptionsByName) {
        if (loopbackOutputNames().count(name)) continue;
        const auto& shape = feature.multiArrayConstraint.shape;
        if (shape.empty()) continue;
        bool positive = true;
        // A dimension below 1 is no usable size, so a shape such as {1, 0, 640} gets no backing
        // and the output is skipped.
        for (auto d : shape) positive = positive && d >= 1;
        if (!positive) continue;
        try {
            options.outputBackings.emplace(name, MLMultiArray(shape, feature.multiArrayConstraint.dataType));
        } catch (const std::exception&) {
            // Left without a backing: the model makes that output itself.
        }
    }
    // With nothing to back, the caller gets no options at all rather than an empty set.
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

// Trims, capitalises and closes a transcript: "hello world" becomes "Hello world.", while "is it?"
// becomes "Is it?". A second pass over the result adds no further mark.
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                             const std::optional<std::string>& language) {
    std::string trimmed = trimmedUnicode(text);
    // Blank input comes back as it was, white space included, so no lone full stop is made out of
    // silence.
    if (trimmed.empty()) return text;
    // Upper-case the first character (one code point) and leave the rest.
    const auto* s = reinterpret_cast<const uint8_t*>(trimmed.data());
    const int32_t length = static_cast<int32_t>(trimmed.size());
    int32_t i = 0;
    UChar32 first;
    U8_NEXT(s, i, length, first);
    std::string result;
    if (first >= 0) {
        // u_toupper maps one code point to one code point, so a letter whose capital form needs
        // two letters, such as the German sharp s, stays as it is.
        const UChar32 upperFirst = u_toupper(first);
        char buffer[4];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, 4, upperFirst, error);
        result.assign(buffer, error ? 0 : static_cast<std::size_t>(n));
        // If the capital cannot be encoded, the original bytes of the first character, which end
        // at i, are put back.
        if (error) result = trimmed.substr(0, static_cast<std::size_t>(i));
        result += trimmed.substr(static_cast<std::size_t>(i));
    } else {
        result = trimmed;
    }
    // The marks are compared as byte strings at the end of the text, since several of them take
    // three bytes in UTF-8.
    static const char* const stops[] = {".", "!", "?", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F", "\xE2\x80\xA6"};
    for (const char* stop : stops) {
        const std::string_view mark(stop);
        if (result.size() >= mark.size() && result.compare(result.size() - mark.size(), mark.size(), mark) == 0)
            return result;
    }
    const std::string code = lower(language.value_or(""));
    // A prefix test, so "zh", "zh-CN" and "JA" all match after lowering. A missing language counts
    // as neither and gets the plain full stop.
    const bool ideographic = code.rfind("zh", 0) == 0 || code.rfind("ja", 0) == 0;
    return result + (ideographic ? "\xE3\x80\x82" : ".");
}

// Returns the threshold only when it lies strictly between 0 and 1. Everything else gives 0:
// "0.01" is kept, while "1", "-0.2" and "0.5x" become 0.
float StreamingNemotronMultilingualAsrManager::parseVadRmsThreshold(const std::optional<std::string>& value) {
    if (!value || value->empty()) return 0.0f;
    const std::string& text = *value;
    // strtof skips leading white space; the whole value must be the number.
    if (isspace(static_cast<unsigned char>(text[0]))) return 0.0f;
    // The POSIX locale: a dot is the decimal mark whatever the process uses.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    float parsed = 0.0f;
    in >> parsed;
    // Reaching the end of the stream shows that no characters were left over after the number.
    if (in.fail() || !in.eof()) return 0.0f;
    if (!(parsed > 0.0f && parsed < 1.0f)) return 0.0f;
    return parsed;
}

// Falls back to 2 for a value that is missing, malformed, zero, negative or too large. "12" and
// "+12" give 12; "-3" passes the digit check and is turned away by the sign test at the end.
std::int64_t StreamingNemotronMultilingualAsrManager::parseVadHangoverChunks(const std::optional<std::string>& value) {
    if (!value || value->empty()) return 2;
    const std::string& text = *value;
    std::size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size()) return 2;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return 2;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good value.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || parsed <= 0) return 2;
    return parsed;
}

// The environment is read on the first call and the result kept for the life of the process, so
// later changes to the variable have no effect. vadHangoverChunks does the same.
float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
    static const float threshold = parseVadRmsThreshold(platform::Environment::get("BROOKVOICE_VAD_RMS_THRESHOLD"));
    return threshold;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
    static const std::int64_t chunks = parseVadHangoverChunks(platform::Environment::get("BROOKVOICE_VAD_HANGOVER_CHUNKS"));
    return chunks;
}

// On unless the value is "0", "false" or "no" in any ASCII case. The variable is read afresh on
// each call, and loadModels repeats the same test for its log lines, so both must change together.
bool StreamingNemotronMultilingualAsrManager::smartSpeculativeEnabled() {
    const auto value = platform::Environment::get("BROOKVOICE_ENABLE_SMART_SPECULATIVE");
    if (!value) return true;
    const std::string v = lower(*value);
    return !(v == "0" || v == "false" || v == "no");
}

}  // namespace brookvoice
