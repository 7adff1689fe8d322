#pragma once
// The English cache-aware streaming recogniser: live audio in chunks of
// chunkMelFrames x 160 samples; each chunk's log-mel frames are joined to the
// frames kept from the previous chunk, run once through the encoder with the
// carried caches, and decoded greedily (up to ten tokens per encoder frame)
// with the fused prediction-and-joint model when the folder ships one, else
// with the pair. Tokens and their times accumulate until `finish`; caches,
// decoder state and token times run on across utterances until `reset`.
//
// Every operation holds the engine's lock for its whole run; the partial
// callback runs inside it and must not call the engine.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Streaming/NemotronMelExtractor.h"
#include "Brookvoice/StreamingASR/NemotronStreamingConfig.h"
#include "Brookvoice/StreamingASR/StreamingAsrManager.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class Tokenizer;

class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    using Array = platform::ml::MLMultiArray;

    static constexpr std::int64_t maxSymbolsPerFrame = 10;
    static constexpr const char* encoderFile = "encoder/encoder_int8.mlmodelc";

    // Without a configuration: CPU and Neural Engine, low-precision GPU
    // accumulation allowed. Loads nothing.
    explicit StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    ~StreamingNemotronAsrManager() override;

    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const PCMBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialCallback callback) override { setPartialCallback(std::move(callback)); }
    std::string getPartialTranscript() override;

    void setPartialCallback(PartialCallback callback);
    // The repository's folder under `base` (default: the package's model
    // cache), downloaded when it has no encoder, then loaded.
    void loadModels(const std::optional<std::filesystem::path>& base,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                    ProgressHandler progressHandler = {});
    // Loads one folder and probes the encoder. Throws ASRError, MLError and
    // the configuration's and vocabulary's errors; what loaded stays.
    void loadModels(const std::filesystem::path& folder);
    void resetStates();
    std::string process(const PCMBuffer& audioBuffer);
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    std::vector<TokenTiming> getTokenTimings() const;
    std::vector<TokenTiming> lastFinishTokenTimings() const;

    NemotronStreamingConfig config() const;
    platform::ml::MLModelConfiguration mlConfiguration() const;
    std::int32_t lastToken() const;
    std::vector<double> hiddenState() const;
    std::vector<std::int64_t> hiddenStateShape() const;
    std::int64_t cacheLength() const;
    std::int64_t processedChunks() const;
    std::size_t bufferedSampleCount() const;
    bool usesFusedDecoder() const;
    // The folder `loadModels(base)` uses for a requested chunk size.
    static std::filesystem::path modelFolder(const std::filesystem::path& base,
                                             std::optional<NemotronChunkSize> requestedChunkSize);

    // Builds the engine over already loaded models (benchmarks, callers with
    // their own runtimes); no probe.
    void useModels(const NemotronStreamingConfig& config, std::shared_ptr<InferenceModel> encoder,
                   std::shared_ptr<InferenceModel> decoder, std::shared_ptr<InferenceModel> joint,
                   std::shared_ptr<InferenceModel> decoderJoint, std::shared_ptr<const Tokenizer> tokenizer);

private:
    void requireReady(bool needTokenizer) const;
    void drain();
    void processChunk(std::span<const float> samples);
    void resetLocked();
    void resetStatesLocked();
    bool probeEncoder();
    std::string textLocked() const;

    AppLogger logger_{"NemotronStreaming"};
    mutable std::mutex mutex_;
    std::optional<NemotronMelExtractor> melExtractor_;
    std::shared_ptr<InferenceModel> encoder_, decoder_, joint_, decoderJoint_;
    // The stream's one mixer and resampler, buffer after buffer.
    AudioStreamConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    Array cacheChannel_, cacheTime_, cacheLen_, melCache_, hState_, cState_;
    std::int32_t lastToken_ = 1024;
    PartialCallback partialCallback_;
    std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace brookvoice
