/*
 * Turns transcription results into other forms: a text report of the stage timings, words grouped
 * from token timings, and JSON in both directions. Decoding goes through small typed readers that
 * throw on a missing key or a wrong type, and an ASRResult decodes its nested token timings and
 * metrics through the same from_json functions. Optional fields are left out of the JSON when
 * unset and read back as unset.
 */
#include "Brookvoice/ASR/ASRResult.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace brookvoice {

namespace {

// The three UTF-8 bytes of U+2581, so removing the marker means removing three bytes, not one.
constexpr std::string_view kMarker = "\xE2\x96\x81";

std::string format(const char* pattern, double value) {
    // snprintf cuts the text at 63 characters and still terminates it, so a huge value is
    // shortened rather than written past the buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

bool startsWord(const std::string& text) {
    return text.starts_with(kMarker) || text.starts_with(' ');
}

// The text without its first character (the marker or the space).
std::string dropFirstCharacter(const std::string& text) {
    // Call this only when startsWord() holds: without the marker it drops one byte, which is then
    // the space, and an empty string would make substr(1) throw.
    return text.starts_with(kMarker) ? text.substr(kMarker.size()) : text.substr(1);
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Values of exactly the JSON type a field has: the library's own conversions
// would turn 3.7 into the id 3 and true into a confidence of 1.
[[noreturn]] void wrongType(const nlohmann::json& value, const char* key, const char* wanted) {
    // 302 is the library's own id for a type mismatch, so callers catch the same error class as
    // for its built-in conversions.
    throw nlohmann::json::type_error::create(
        302, std::string("type must be ") + wanted + ", but is " + value.type_name() + " (\"" + key + "\")", &value);
}

std::string text(const nlohmann::json& j, const char* key) {
    const auto& value = j.at(key);
    if (!value.is_string()) wrongType(value, key, "string");
    return value.get<std::string>();
}

// Accepts JSON integers only, so 3.0 is refused as well as 3.7.
std::int64_t integer(const nlohmann::json& j, const char* key) {
    const auto& value = j.at(key);
    if (!value.is_number_integer()) wrongType(value, key, "an integer");
    // Values above INT64_MAX are stored as unsigned and would turn negative in the conversion
    // below: 9223372036854775808 would read as the lowest int64 value.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        throw nlohmann::json::out_of_range::create(406, std::string("integer out of range (\"") + key + "\")", &value);
    return value.get<std::int64_t>();
}

// Whole numbers are accepted too, so a time written as 3 reads as 3.0; true and "3" are refused.
double number(const nlohmann::json& value, const char* key) {
    if (!value.is_number()) wrongType(value, key, "number");
    return value.get<double>();
}

double numberAt(const nlohmann::json& j, const char* key) { return number(j.at(key), key); }

template <class T>
std::optional<T> optionalField(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    // A missing key and an explicit null both mean unset.
    if (it == j.end() || it->is_null()) return std::nullopt;
    // A floating-point field takes the strict reader, because the library's get would accept true
    // as 1. Other types use get, which for the structs here leads back to their from_json and its
    // checks.
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(number(*it, key));
    else
        return it->get<T>();
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string text = "Performance Metrics:\n";
    text += "- Preprocessor: " + format("%.3f", preprocessorTime) + "s\n";
    text += "- Encoder: " + format("%.3f", encoderTime) + "s\n";
    text += "- Decoder: " + format("%.3f", decoderTime) + "s\n";
    text += "- Total: " + format("%.3f", totalProcessingTime) + "s\n";
    text += "- RTFx: " + format("%.1f", rtfx) + "x real-time\n";
    text += "- Peak Memory: " + format("%.1f", peakMemoryMB) + " MB\n";
    // The stored value is printed as it stands, without scaling: 42.5 gives "42.5%".
    text += "- GPU Utilization: " + (gpuUtilization ? format("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return text;
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    // Starting from a full copy keeps confidence, durations and timings; only the text and the two
    // term lists are replaced, so tokenTimings still describe the text before rescoring.
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

// Collects pieces until one opens a new word. With the marker shown as _, "_he" 0.00-0.08, "llo"
// 0.08-0.16 and "_you" 0.24-0.32 give "hello" 0.00-0.16 and "you" 0.24-0.32. Tokens are taken in
// the order given, so they should already be sorted by time.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string current;
    double start = 0, end = 0;
    // Leaves current as it is; the loop overwrites it right after the call, and the last call
    // comes at the end.
    auto close = [&] {
        if (current.empty()) return;
        std::string trimmed = trimSpacesAndTabs(current);
        if (!trimmed.empty()) words.push_back({std::move(trimmed), start, end});
    };
    for (const auto& token : tokens) {
        // Skipped tokens change neither the word nor its end time.
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
        const bool opens = startsWord(token.token);
        // A token that is just the marker leaves current empty, so the piece after it starts the
        // word afresh with its own start time.
        if (!opens && !current.empty()) {
            current += token.token;
            end = token.endTime;
            continue;
        }
        close();
        current = opens ? dropFirstCharacter(token.token) : token.token;
        start = token.startTime;
        end = token.endTime;
    }
    // The last word has no following opener to close it.
    close();
    return words;
}

void to_json(nlohmann::json& j, const TokenTiming& v) {
    j = {{"token", v.token}, {"tokenId", v.tokenId}, {"startTime", v.startTime}, {"endTime", v.endTime},
         {"confidence", v.confidence}};
}
void from_json(const nlohmann::json& j, TokenTiming& v) {
    v.token = text(j, "token");
    v.tokenId = integer(j, "tokenId");
    v.startTime = numberAt(j, "startTime");
    v.endTime = numberAt(j, "endTime");
    // A float widened to double for the JSON narrows back to the same value.
    v.confidence = static_cast<float>(numberAt(j, "confidence"));
}
void to_json(nlohmann::json& j, const WordTiming& v) {
    j = {{"word", v.word}, {"startTime", v.startTime}, {"endTime", v.endTime}};
}
void from_json(const nlohmann::json& j, WordTiming& v) {
    v.word = text(j, "word");
    v.startTime = numberAt(j, "startTime");
    v.endTime = numberAt(j, "endTime");
}
void to_json(nlohmann::json& j, const ASRPerformanceMetrics& v) {
    j = {{"preprocessorTime", v.preprocessorTime}, {"encoderTime", v.encoderTime}, {"decoderTime", v.decoderTime},
         {"totalProcessingTime", v.totalProcessingTime}, {"rtfx", v.rtfx}, {"peakMemoryMB", v.peakMemoryMB}};
    // An unset value leaves the key out instead of writing null; optionalField() reads both as
    // unset.
    if (v.gpuUtilization) j["gpuUtilization"] = *v.gpuUtilization;
}
void from_json(const nlohmann::json& j, ASRPerformanceMetrics& v) {
    v.preprocessorTime = numberAt(j, "preprocessorTime");
    v.encoderTime = numberAt(j, "encoderTime");
    v.decoderTime = numberAt(j, "decoderTime");
    v.totalProcessingTime = numberAt(j, "totalProcessingTime");
    v.rtfx = static_cast<float>(numberAt(j, "rtfx"));
    v.peakMemoryMB = static_cast<float>(numberAt(j, "peakMemoryMB"));
    v.gpuUtilization = optionalField<float>(j, "gpuUtilization");
}
void to_json(nlohmann::json& j, const ASRResult& v) {
    j = {{"text", v.text}, {"confidence", v.confidence}, {"duration", v.duration}, {"processingTime", v.processingTime}};
    if (v.tokenTimings) j["tokenTimings"] = *v.tokenTimings;
    if (v.performanceMetrics) j["performanceMetrics"] = *v.performanceMetrics;
    if (v.ctcDetectedTerms) j["ctcDetectedTerms"] = *v.ctcDetectedTerms;
    if (v.ctcAppliedTerms) j["ctcAppliedTerms"] = *v.ctcAppliedTerms;
}
// Fills the fields in turn, so a throw midway leaves v partly overwritten.
void from_json(const nlohmann::json& j, ASRResult& v) {
    v.text = text(j, "text");
    v.confidence = static_cast<float>(numberAt(j, "confidence"));
    v.duration = numberAt(j, "duration");
    v.processingTime = numberAt(j, "processingTime");
    v.tokenTimings = optionalField<std::vector<TokenTiming>>(j, "tokenTimings");
    v.performanceMetrics = optionalField<ASRPerformanceMetrics>(j, "performanceMetrics");
    v.ctcDetectedTerms = optionalField<std::vector<std::string>>(j, "ctcDetectedTerms");
    v.ctcAppliedTerms = optionalField<std::vector<std::string>>(j, "ctcAppliedTerms");
}

}  // namespace brookvoice
