#pragma once
// Sends a recording to the AssemblyAI service as a job (upload, create,
// poll) and turns its speaker utterances into segments. The job id is kept in
// a job file beside the audio so a later attempt resumes the same job rather
// than uploading again; the finished answer is cached beside the audio.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "scribwell/core/Cloud/CloudEngineError.h"
#include "scribwell/core/Cloud/CloudHTTP.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class AssemblyAIEngine : public TranscriptionEngine {
public:
    struct Timing {
        CloudHTTP::Duration pollInterval = std::chrono::seconds(10);
        double pollTimeout = 10800;  // seconds
        int tolerablePollFailures = 12;
        CloudHTTP::Duration maxPollBackoff = std::chrono::seconds(300);
    };

    struct Options {
        std::optional<std::string> apiKey;
        std::vector<std::string> expected;
        std::optional<std::string> speechModel;
        std::string baseURL = defaultBaseURL(CloudService::assemblyAI);
        CloudHTTP::RetryPolicy retry = CloudHTTP::RetryPolicy::standard();
        Timing timing;
        CloudHTTP::Sleep sleep;
        // Monotonic seconds for the polling deadline; the steady clock by default.
        std::function<double()> now;
    };
    // The key, expected languages and speech model as configured.
    static Options configured();

    using EngineError = CloudEngineError;

    struct UploadResponse {
        std::string uploadURL;
        static UploadResponse fromJSON(const nlohmann::json& json);
    };
    struct CreateResponse {
        std::string id;
        static CreateResponse fromJSON(const nlohmann::json& json);
    };
    struct TranscriptResponse {
        struct Utterance {
            std::optional<std::string> speaker;
            std::string text;
            int64_t start = 0;  // milliseconds
            int64_t end = 0;
        };
        std::string status;
        std::optional<std::string> error;
        std::optional<std::string> text;
        std::optional<double> audioDuration;
        std::optional<std::vector<Utterance>> utterances;
        static TranscriptResponse fromJSON(const nlohmann::json& json);
    };
    struct SubmittedJob {
        std::string id;
        std::optional<std::string> key;  // digest of the key that made the job
    };

    // Throws EngineError::noAPIKey when there is no key.
    explicit AssemblyAIEngine(Options options);

    const std::string& name() const override { return name_; }
    const std::string& model() const override { return model_; }
    TranscriptionInput input() const override { return TranscriptionInput::multichannel; }
    void prepare(std::stop_token stop = {}) override {}
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path& audio, std::stop_token stop = {}) override;
    void release() override {}

    const std::vector<std::string>& expected() const { return expected_; }
    const std::optional<std::string>& speechModel() const { return speechModel_; }

    std::filesystem::path cacheURL(const std::filesystem::path& audio, bool multichannel) const;
    static std::filesystem::path jobURL(const std::filesystem::path& cache);
    // The job recorded in a job file; nothing unless it holds a usable id.
    static std::optional<SubmittedJob> submittedJob(const std::filesystem::path& jobFile);
    // 16 hex digits of the key's SHA-256: all a job file keeps of the key.
    static std::string digest(const std::string& key);
    static nlohmann::ordered_json requestBody(const std::string& audioURL, const std::vector<std::string>& expectedLanguages,
                                      const std::optional<std::string>& speechModel, bool multichannel);
    static std::vector<TranscriptSegment> boundedSegments(const std::vector<TranscriptSegment>& segments,
                                                          double duration);
    // Whether a job id can stand as one path segment of a request.
    static bool usableJobId(const std::string& id);

private:
    std::pair<TranscriptResponse, std::string> result(const std::filesystem::path& audio, bool multichannel,
                                                      const std::filesystem::path& job, std::stop_token stop);
    std::string upload(const std::filesystem::path& audio, std::stop_token stop);
    std::string submit(const std::string& audioURL, bool multichannel, std::stop_token stop);
    std::pair<TranscriptResponse, std::string> poll(const std::string& id, const std::filesystem::path& job,
                                                    std::stop_token stop);
    std::pair<TranscriptResponse, std::string> poll(const std::string& id, std::stop_token stop);
    void sitOut(std::exception_ptr error, const std::string& description, int& failures, std::stop_token stop);
    void say(const std::string& text) const;

    const std::string name_ = "assemblyai";
    std::string model_;
    std::string apiKey_;
    std::vector<std::string> expected_;
    std::optional<std::string> speechModel_;
    std::string baseURL_;
    CloudHTTP http_;
    Timing timing_;
    std::function<double()> now_;
    std::mutex calls_;  // one call at a time
};

}  // namespace scribwell
