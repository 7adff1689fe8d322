#pragma once
// The result of one transcription, its per-token and per-word timings and
// its stage timings, with their JSON forms (keys are the field names).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brookvoice {

struct TokenTiming {
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    bool operator==(const WordTiming&) const = default;
};

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    // An eight-line human-readable report.
    std::string summary() const;
    bool operator==(const ASRPerformanceMetrics&) const = default;
};

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // Times faster than real time; no guard against a zero processing time.
    float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;
    bool operator==(const ASRResult&) const = default;
};

// Groups tokens into words at the word marker U+2581 or a leading space.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

// JSON forms; decoding throws nlohmann::json's own errors.
void to_json(nlohmann::json& j, const TokenTiming& value);
void from_json(const nlohmann::json& j, TokenTiming& value);
void to_json(nlohmann::json& j, const WordTiming& value);
void from_json(const nlohmann::json& j, WordTiming& value);
void to_json(nlohmann::json& j, const ASRPerformanceMetrics& value);
void from_json(const nlohmann::json& j, ASRPerformanceMetrics& value);
void to_json(nlohmann::json& j, const ASRResult& value);
void from_json(const nlohmann::json& j, ASRResult& value);

}  // namespace brookvoice
