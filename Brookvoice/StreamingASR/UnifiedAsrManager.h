#pragma once
// The offline unified recogniser: whole recordings in windows of just under
// 15 seconds overlapping by 2 seconds, each encoded and decoded from a fresh
// decoder state, joined at the seams with the batch recogniser's merge. It
// also offers the streaming interface by keeping all audio until `finish`.
//
// Every operation holds the engine's lock for its whole run.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Brookvoice/ASR/ChunkProcessor.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Audio/AudioStreamConverter.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/StreamingASR/StreamingAsrManager.h"
#include "Brookvoice/StreamingASR/UnifiedModelSet.h"

namespace brookvoice {

struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t windowSamples() const {
        return config.frameSamples > 0 ? config.sampleRate * 15 / config.frameSamples * config.frameSamples : 0;
    }
    std::int64_t overlapSamples() const {
        return config.frameSamples > 0
                   ? std::min(windowSamples() / 2, config.sampleRate * 2) / config.frameSamples * config.frameSamples
                   : 0;
    }
    std::int64_t stepSamples() const { return windowSamples() - overlapSamples(); }
    // Ascending window starts for `totalSamples` of audio.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

class UnifiedAsrManager final : public StreamingAsrManager {
public:
    UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, const UnifiedConfig& config,
                      UnifiedEncoderPrecision encoderPrecision);
    ~UnifiedAsrManager() override;

    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }
    void loadModels() override;
    void appendAudio(const PCMBuffer& buffer) override;
    void processBufferedAudio() override {}
    // Transcribes everything appended; on failure the audio stays for a retry.
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialCallback callback) override;
    std::string getPartialTranscript() override;

    void loadModels(const std::filesystem::path& folder);
    void loadModels(const std::optional<std::filesystem::path>& root,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                    ProgressHandler progressHandler = {});
    // 16 kHz mono samples to text. Throws ASRError and the models' errors.
    std::string transcribe(std::span<const float> samples);
    std::string transcribe(const PCMBuffer& buffer);

    const UnifiedConfig& config() const { return config_; }
    const UnifiedBatchLayout& layout() const { return layout_; }
    platform::ml::MLModelConfiguration mlConfiguration() const;
    bool hasMelExtractor() const;
    const AppLogger& logger() const { return logger_; }
    void useModels(std::shared_ptr<InferenceModel> encoder, std::shared_ptr<InferenceModel> decoder,
                   std::shared_ptr<InferenceModel> joint, std::shared_ptr<const Tokenizer> tokenizer);

private:
    std::string transcribeLocked(std::span<const float> samples);
    std::vector<ChunkToken> transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                             std::int64_t chunkEnd);
    void resetLocked();

    AppLogger logger_{"UnifiedOffline"};
    mutable std::mutex mutex_;
    UnifiedModelSet models_;
    UnifiedConfig config_;
    UnifiedEncoderPrecision encoderPrecision_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    AudioConverter audioConverter_;
    // The appended stream's one mixer and resampler, buffer after buffer.
    AudioStreamConverter streamConverter_;
    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialCallback partialCallback_;
};

}  // namespace brookvoice
