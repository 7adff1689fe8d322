#pragma once
// The end-of-utterance streaming recogniser: a small cache-aware streaming
// transducer whose vocabulary holds an end-of-utterance token. Live audio is
// cut into overlapping windows of one of three sizes; each window goes
// through the log-mel front end, the streaming encoder (caches carried from
// window to window) and the greedy decoder, which carries its state too.
// Tokens, their times and the running text accumulate until `finish`; an end
// of utterance is confirmed once the decoder has reported it, with no tokens,
// for `eouDebounceMs` of consecutive audio.
//
// Every operation holds the engine's lock for its whole run; callbacks run
// inside it (the partial callback before the end-of-utterance one) and must
// not call the engine.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/AudioMelSpectrogram.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Hub/Repo.h"
#include "Brookvoice/StreamingASR/RnntDecoder.h"
#include "Brookvoice/StreamingASR/StreamingAsrManager.h"
#include "Brookvoice/StreamingASR/StreamingChunkSize.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class Tokenizer;

class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    using Callback = std::function<void(const std::string& text)>;
    using Array = platform::ml::MLMultiArray;

    static constexpr const char* encoderFile = "streaming_encoder.mlmodelc";
    static constexpr const char* decoderFile = "decoder.mlmodelc";
    static constexpr const char* jointFile = "joint_decision.mlmodelc";
    static constexpr const char* vocabularyFile = "vocab.json";
    static constexpr const char* fusedFile = "decoder_joint_decision_fused.mlmodelc";

    explicit StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                    std::int64_t eouDebounceMs = 1280, bool debugFeatures = false);
    ~StreamingEouAsrManager() override;

    // StreamingAsrManager.
    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const PCMBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialCallback callback) override { setPartialCallback(std::move(callback)); }
    std::string getPartialTranscript() override;
    std::vector<std::int64_t> getTokenTimestampsMs() override;
    std::vector<std::string> getRawTokenStrings() override;
    std::vector<std::int64_t> getEouTimestampsMs() override;

    void setEouCallback(Callback callback);
    void setPartialCallback(Callback callback);

    // The model folder under `base` (default: the package's model cache
    // folder + "parakeet-eou-streaming"), downloaded when one of the four
    // required files is missing, then loaded.
    void loadModels(const std::optional<std::filesystem::path>& base,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                    ProgressHandler progressHandler = {});
    // Loads the models of one folder. Throws MLError, ASRError and the
    // vocabulary's errors; what loaded before a failure stays.
    void loadModels(const std::filesystem::path& folder);
    // Fresh zero encoder caches.
    void resetStates();
    // Appends, then decodes every whole window; always "".
    std::string process(const PCMBuffer& audioBuffer);
    // Appends the integer part of seconds x 16000 zero samples; a negative or
    // non-finite duration appends nothing (with a warning).
    void injectSilence(double seconds);
    // Writes the kept mel features as JSON {"count": n, "mel_features": [...]}.
    void saveDebugFeatures(const std::filesystem::path& file);

    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool eouDetected() const;
    std::int64_t eouDebounceMs() const;
    void setEouDebounceMs(std::int64_t value);
    platform::ml::MLModelConfiguration configuration() const;
    bool debugFeatures() const { return debugFeatures_; }
    const AudioMelSpectrogram& melProcessor() const { return *melProcessor_; }
    const AppLogger& logger() const { return logger_; }
    bool usesFusedDecoder() const;
    std::size_t bufferedSampleCount() const;

    // The repository of a chunk size and the default base folder.
    static Repo repo(StreamingChunkSize size);
    static std::filesystem::path defaultBaseFolder();

    // Builds the engine over already loaded models (benchmarks and embedding
    // callers with their own runtimes); the vocabulary is optional.
    void useModels(std::shared_ptr<InferenceModel> encoder, std::shared_ptr<InferenceModel> decoder,
                   std::shared_ptr<InferenceModel> joint, std::shared_ptr<InferenceModel> fused,
                   std::shared_ptr<const Tokenizer> tokenizer);

private:
    void processChunkAndDecode(std::span<const float> window);
    void drainWholeChunks();
    void resetLocked();
    void resetStatesLocked();
    std::string transcriptLocked() const;

    AppLogger logger_{"StreamingEOU"};
    mutable std::mutex mutex_;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<InferenceModel> streamingEncoder_, decoder_, joint_;
    std::optional<RnntDecoder> rnntDecoder_;
    // The stream's one mixer and resampler, buffer after buffer.
    AudioStreamConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::unique_ptr<AudioMelSpectrogram> melProcessor_;
    StreamingChunkSize chunkSize_;
    std::int64_t hopLength_ = 160;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    Callback eouCallback_;
    Callback partialCallback_;
    std::int64_t eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    platform::ml::MLModelConfiguration configuration_;
    bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    Array preCache_, cacheLastChannel_, cacheLastTime_, cacheLastChannelLen_;
};

}  // namespace brookvoice
