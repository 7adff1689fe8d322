#include "Brookvoice/ASR/ASRResult.h"

#include <cstdio>

namespace brookvoice {

namespace {

constexpr std::string_view kMarker = "\xE2\x96\x81";

std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

bool startsWord(const std::string& text) {
    return text.starts_with(kMarker) || text.starts_with(' ');
}

// The text without its first character (the marker or the space).
std::string dropFirstCharacter(const std::string& text) {
    return text.starts_with(kMarker) ? text.substr(kMarker.size()) : text.substr(1);
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

template <class T>
std::optional<T> optionalField(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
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
    text += "- GPU Utilization: " + (gpuUtilization ? format("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return text;
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string current;
    double start = 0, end = 0;
    auto close = [&] {
        if (current.empty()) return;
        std::string trimmed = trimSpacesAndTabs(current);
        if (!trimmed.empty()) words.push_back({std::move(trimmed), start, end});
    };
    for (const auto& token : tokens) {
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
        const bool opens = startsWord(token.token);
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
    close();
    return words;
}

void to_json(nlohmann::json& j, const TokenTiming& v) {
    j = {{"token", v.token}, {"tokenId", v.tokenId}, {"startTime", v.startTime}, {"endTime", v.endTime},
         {"confidence", v.confidence}};
}
void from_json(const nlohmann::json& j, TokenTiming& v) {
    v.token = j.at("token").get<std::string>();
    v.tokenId = j.at("tokenId").get<std::int64_t>();
    v.startTime = j.at("startTime").get<double>();
    v.endTime = j.at("endTime").get<double>();
    v.confidence = j.at("confidence").get<float>();
}
void to_json(nlohmann::json& j, const WordTiming& v) {
    j = {{"word", v.word}, {"startTime", v.startTime}, {"endTime", v.endTime}};
}
void from_json(const nlohmann::json& j, WordTiming& v) {
    v.word = j.at("word").get<std::string>();
    v.startTime = j.at("startTime").get<double>();
    v.endTime = j.at("endTime").get<double>();
}
void to_json(nlohmann::json& j, const ASRPerformanceMetrics& v) {
    j = {{"preprocessorTime", v.preprocessorTime}, {"encoderTime", v.encoderTime}, {"decoderTime", v.decoderTime},
         {"totalProcessingTime", v.totalProcessingTime}, {"rtfx", v.rtfx}, {"peakMemoryMB", v.peakMemoryMB}};
    if (v.gpuUtilization) j["gpuUtilization"] = *v.gpuUtilization;
}
void from_json(const nlohmann::json& j, ASRPerformanceMetrics& v) {
    v.preprocessorTime = j.at("preprocessorTime").get<double>();
    v.encoderTime = j.at("encoderTime").get<double>();
    v.decoderTime = j.at("decoderTime").get<double>();
    v.totalProcessingTime = j.at("totalProcessingTime").get<double>();
    v.rtfx = j.at("rtfx").get<float>();
    v.peakMemoryMB = j.at("peakMemoryMB").get<float>();
    v.gpuUtilization = optionalField<float>(j, "gpuUtilization");
}
void to_json(nlohmann::json& j, const ASRResult& v) {
    j = {{"text", v.text}, {"confidence", v.confidence}, {"duration", v.duration}, {"processingTime", v.processingTime}};
    if (v.tokenTimings) j["tokenTimings"] = *v.tokenTimings;
    if (v.performanceMetrics) j["performanceMetrics"] = *v.performanceMetrics;
    if (v.ctcDetectedTerms) j["ctcDetectedTerms"] = *v.ctcDetectedTerms;
    if (v.ctcAppliedTerms) j["ctcAppliedTerms"] = *v.ctcAppliedTerms;
}
void from_json(const nlohmann::json& j, ASRResult& v) {
    v.text = j.at("text").get<std::string>();
    v.confidence = j.at("confidence").get<float>();
    v.duration = j.at("duration").get<double>();
    v.processingTime = j.at("processingTime").get<double>();
    v.tokenTimings = optionalField<std::vector<TokenTiming>>(j, "tokenTimings");
    v.performanceMetrics = optionalField<ASRPerformanceMetrics>(j, "performanceMetrics");
    v.ctcDetectedTerms = optionalField<std::vector<std::string>>(j, "ctcDetectedTerms");
    v.ctcAppliedTerms = optionalField<std::vector<std::string>>(j, "ctcAppliedTerms");
}

}  // namespace brookvoice
