#pragma once
// Sends a recording to the ElevenLabs speech-to-text service one channel at a
// time and turns its diarized word list into speaker turns. Labels carry the
// channel number and a letter per voice (1A, 2B), so voices on the two
// channels never share a label. Each channel's answer is cached beside the audio.
#include <filesystem>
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

class ElevenLabsEngine : public TranscriptionEngine {
public:
    struct Options {
        std::optional<std::string> apiKey;
        std::string baseURL = defaultBaseURL(CloudService::elevenLabs);
        CloudHTTP::RetryPolicy retry = CloudHTTP::RetryPolicy::standard();
        CloudHTTP::Sleep sleep;
    };
    // The key as configured.
    static Options configured();

    using EngineError = CloudEngineError;

    struct Response {
        struct Word {
            double start = 0;
            double end = 0;
            std::string text;
            std::string type;
            std::optional<std::string> speakerId;
        };
        std::optional<std::string> text;
        std::vector<Word> words;
        static Response fromJSON(const nlohmann::json& json);
    };

    // The text parts sent before the audio, in order.
    static const std::vector<std::pair<std::string, std::string>>& formFields();

    // Throws EngineError::noAPIKey when there is no key.
    explicit ElevenLabsEngine(Options options);

    const std::string& name() const override { return name_; }
    const std::string& model() const override { return model_; }
    TranscriptionInput input() const override { return TranscriptionInput::multichannel; }
    void prepare(std::stop_token stop = {}) override {}
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path& audio, std::stop_token stop = {}) override;
    void release() override {}

    // `channel` from 0; nothing for a single-channel file.
    static std::filesystem::path cacheURL(const std::filesystem::path& audio, std::optional<int> channel);
    static std::vector<TranscriptSegment> segments(const Response& response, double duration,
                                                   std::optional<int> channel);
    static std::string label(const std::string& id);

private:
    std::string send(const std::filesystem::path& audio, std::stop_token stop) const;

    const std::string name_ = "elevenlabs";
    const std::string model_ = "scribe_v2";
    std::string apiKey_;
    std::string baseURL_;
    CloudHTTP http_;
    std::mutex calls_;  // one call at a time
};

}  // namespace scribwell
