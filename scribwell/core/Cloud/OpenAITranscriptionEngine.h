#pragma once
// Sends a session's mixed recording to OpenAI's speech-to-text service with
// diarization. A mix over the upload limit is cut into pieces that each fit;
// every piece's answer is cached in the session folder so a repeated run only
// sends what is missing.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scribwell/core/Cloud/CloudEngineError.h"
#include "scribwell/core/Cloud/CloudHTTP.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class OpenAITranscriptionEngine : public TranscriptionEngine {
public:
    static constexpr int64_t standardRequestLimit = 26214400;

    struct Options {
        std::optional<std::string> apiKey;
        std::string model = "gpt-4o-transcribe-diarize";
        std::vector<std::string> expected;
        int64_t requestLimit = standardRequestLimit;
        // Scheme and host of the API; the real service by default.
        std::string baseURL = defaultBaseURL(CloudService::openAI);
        CloudHTTP::RetryPolicy retry = CloudHTTP::RetryPolicy::standard();
        CloudHTTP::Sleep sleep;
    };
    // The key, model and expected languages as configured.
    static Options configured(int64_t requestLimit = standardRequestLimit);

    using EngineError = CloudEngineError;

    struct Response {
        struct Segment {
            double start = 0;
            double end = 0;
            std::string text;
            std::optional<std::string> speaker;
        };
        std::optional<std::string> text;
        std::optional<double> duration;
        std::optional<std::vector<Segment>> segments;
        static Response fromJSON(const nlohmann::json& json);
    };

    // Throws EngineError::noAPIKey when there is no key.
    explicit OpenAITranscriptionEngine(Options options);

    const std::string& name() const override { return name_; }
    const std::string& model() const override { return model_; }
    TranscriptionInput input() const override { return TranscriptionInput::mixed; }
    void prepare(std::stop_token stop = {}) override {}
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path& audio, std::stop_token stop = {}) override;
    void release() override {}

    const std::vector<std::string>& expected() const { return expected_; }
    int64_t requestLimit() const { return requestLimit_; }
    const CloudHTTP& http() const { return http_; }

    // The cache file of piece `index` (from 0) of `count` for the mixed file.
    std::filesystem::path cacheURL(const std::filesystem::path& folder, const std::filesystem::path& mixed,
                                   int index, int count) const;
    // An answer as segments on the recording's time line.
    static std::vector<TranscriptSegment> segments(const Response& response, double offset,
                                                   const std::optional<std::string>& prefix);

private:
    struct Piece {
        std::filesystem::path url;
        double offset = 0;
    };
    std::vector<Piece> sliced(const std::filesystem::path& mixed) const;
    std::string send(const std::filesystem::path& audio, std::stop_token stop) const;
    static void discardSlices(const std::vector<Piece>& pieces, const std::filesystem::path& mixed);

    const std::string name_ = "openai";
    std::string model_;
    std::string apiKey_;
    std::vector<std::string> expected_;
    int64_t requestLimit_;
    std::string baseURL_;
    CloudHTTP http_;
    std::mutex calls_;  // one call at a time
};

}  // namespace scribwell
