#pragma once
// The windowed streaming unified recogniser. No encoder state is carried:
// every step re-encodes a fixed window of left context, the new chunk and a
// short look-ahead, and decodes only the chunk's frames; the look-ahead is
// decoded by a later window or by the final window of `finish`.
//
// Every operation holds the engine's lock for its whole run; the partial
// callback runs inside it and must not call the engine.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/StreamingASR/StreamingAsrManager.h"
#include "Brookvoice/StreamingASR/UnifiedModelSet.h"

namespace brookvoice {

// The window arithmetic of the streaming engine.
struct UnifiedStreamingWindower {
    struct Plan {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        std::int64_t startFrame = 0;
        std::int64_t rightSkipFrames = 0;
        bool operator==(const Plan&) const = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    // The next window for `totalSamples` available, or nothing; advances.
    std::optional<Plan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                               const UnifiedConfig& config, UnifiedEncoderPrecision encoderPrecision);
    ~StreamingUnifiedAsrManager() override;

    std::string displayName() const override;
    void loadModels() override;
    // Audio that arrives after the final window of `finish` is dropped with
    // a log line until `reset`.
    void appendAudio(const PCMBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialCallback callback) override;
    std::string getPartialTranscript() override;

    void loadModels(const std::filesystem::path& folder);
    void loadModels(const std::optional<std::filesystem::path>& root,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                    ProgressHandler progressHandler = {});
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::ml::MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(const platform::ml::MLModelConfiguration& configuration);
    UnifiedStreamingWindower windower() const;
    std::size_t keptSampleCount() const;
    // Builds the engine over already loaded models (benchmarks, callers with
    // their own runtimes).
    void useModels(std::shared_ptr<InferenceModel> encoder, std::shared_ptr<InferenceModel> decoder,
                   std::shared_ptr<InferenceModel> joint, std::shared_ptr<const Tokenizer> tokenizer);

private:
    void requireReady(bool needTokenizer) const;
    void runWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::Plan& plan);
    void trimSamples();
    void resetLocked();
    std::string trimmedTranscript() const;

    AppLogger logger_{"UnifiedStreaming"};
    mutable std::mutex mutex_;
    UnifiedModelSet models_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    // The stream's one mixer and resampler, buffer after buffer.
    AudioStreamConverter audioConverter_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialCallback partialCallback_;
    bool droppedAfterFinishLogged_ = false;
};

}  // namespace brookvoice
