#pragma once
// The batch recogniser for token-and-duration transducer models: holds one
// loaded bundle and turns audio (a file, a PCM buffer or 16 kHz samples)
// into an ASRResult. Audio of one model window is decoded in one pass;
// longer audio goes to the chunk processor, which decodes its windows on
// worker copies of this recogniser that share the loaded models.
//
// Made with `create` and held by shared_ptr. Every operation may be called
// from any thread; the fields are guarded, predictions run unlocked and each
// call decodes only into the decoder state its caller passes in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/ASR/ASRConfig.h"
#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/ASR/ResultRescoring.h"
#include "Brookvoice/ASR/TdtDecoderState.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Audio/AudioSampleSource.h"
#include "Brookvoice/Audio/PCMBuffer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/Language.h"
#include "Brookvoice/Foundation/ProgressEmitter.h"
#include "platform/ml/MLFeatureValue.h"

namespace brookvoice {

struct WindowInferenceResult {
    TdtHypothesis hypothesis;
    std::int64_t encoderSequenceLength = 0;
};

class AsrManager : public std::enable_shared_from_this<AsrManager> {
public:
    // Samples one model call takes.
    static constexpr std::int64_t maxModelSamples = 240000;

    static std::shared_ptr<AsrManager> create(ASRConfig config = ASRConfig::defaultConfig(),
                                              std::optional<AsrModels> models = std::nullopt);
    ~AsrManager();

    const AppLogger logger;
    const ASRConfig config;

    // Takes the bundle in, replacing any earlier one.
    void loadModels(const AsrModels& models);
    bool isAvailable() const;
    std::int64_t decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    std::optional<AsrModels> asrModels() const;
    Vocabulary vocabulary() const;
    // The same without a copy.
    std::shared_ptr<const Vocabulary> sharedVocabulary() const;
    std::int64_t parallelChunkConcurrency() const { return config.parallelChunkConcurrency; }
    bool melChunkContext() const { return config.melChunkContext; }
    bool dualDecodeArbitration() const { return config.dualDecodeArbitration; }

    // A pass over every whole transcription's result (none by default: the
    // result is handed out as decoded). Worker copies do not inherit it.
    void setResultRescoring(std::shared_ptr<const ResultRescoring> rescoring);
    std::shared_ptr<const ResultRescoring> resultRescoring() const;

    // The current progress stream, or a new session's (first value 0.0).
    ProgressStream transcriptionProgressStream();
    ProgressEmitter& progressEmitter() { return progressEmitter_; }

    // Empties the shared array cache; the models stay.
    void reset();
    // Drops the bundle and the models; the vocabulary stays.
    void cleanup();
    // A new recogniser sharing this one's configuration and model objects;
    // none without a bundle.
    std::shared_ptr<AsrManager> makeWorkerClone() const;

    // Joins the tokens' texts, markers become spaces, spaces and tabs trimmed.
    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) const;
    static std::string normalizedTimingToken(const std::string& token);
    static platform::ml::MLMultiArray createScalarArray(std::int64_t value, const platform::ml::MLMultiArray::Shape& shape,
                                                        platform::ml::MLMultiArrayDataType dataType);
    static platform::ml::MLMultiArray extractFeatureValue(const platform::ml::MLFeatureProvider& provider,
                                                          const std::string& key, const std::string& errorMessage);
    static std::map<std::string, platform::ml::MLMultiArray> extractFeatureValues(
        const platform::ml::MLFeatureProvider& provider, const std::vector<std::pair<std::string, std::string>>& keys);

    // Transcription entry points. `decoderState` is read and left as the
    // decoder leaves it for audio of one window; longer audio leaves it alone.
    ASRResult transcribe(const PCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language = std::nullopt, std::stop_token stop = {});

    // One window through the preprocessor, the encoder and the decoder.
    WindowInferenceResult executeMLInferenceWithTimings(
        const std::vector<float>& samples, std::optional<std::int64_t> originalLength,
        std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState,
        std::int64_t contextFrameAdjustment, bool isLastChunk, std::int64_t globalFrameOffset,
        std::optional<Language> language, std::optional<std::int64_t> emitTokensAfterGlobalFrame,
        std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stop = {});

    std::shared_ptr<platform::ml::MLFeatureProvider> preparePreprocessorInput(const std::vector<float>& samples,
                                                                              std::optional<std::int64_t> actualLength);

    struct AlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength = 0;
    };
    static AlignedAudio frameAlignedAudio(const std::vector<float>& samples, bool allowAlignment);

    float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                const std::vector<std::int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<std::int64_t>& tokenDurations) const;

    struct Deduplicated {
        std::vector<std::int64_t> deduped;
        std::int64_t removedCount = 0;
    };
    Deduplicated removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                              const std::vector<std::int64_t>& current, std::int64_t maxOverlap) const;

    // The emission delay in frames from "TDT_EMISSION_DELAY_FRAMES" (1 when
    // unset or not a number), bounded so that no timing arithmetic overflows.
    static std::int64_t emissionDelayFrames();
    static constexpr std::int64_t maxEmissionDelayFrames = 1'000'000;

private:
    explicit AsrManager(ASRConfig config);
    void loadModelsQuietly(const AsrModels& models);
    ASRResult chunkHandOver(std::shared_ptr<const AudioSampleSource> source, std::int64_t total,
                            std::chrono::steady_clock::time_point startTime, std::optional<Language> language,
                            std::stop_token stop);
    ASRResult rescored(ASRResult result, const AudioSampleSource& audio, std::stop_token stop) const;
    std::shared_ptr<platform::ml::MLFeatureProvider> prepareEncoderInput(
        const InferenceModel& encoder, const std::shared_ptr<platform::ml::MLFeatureProvider>& preprocessorOutput,
        const std::shared_ptr<platform::ml::MLFeatureProvider>& originalInput) const;

    AudioConverter audioConverter_;
    ProgressEmitter progressEmitter_;

    mutable std::mutex mutex_;
    AsrModels::Model preprocessorModel_;
    AsrModels::Model encoderModel_;
    AsrModels::Model decoderModel_;
    AsrModels::Model jointModel_;
    std::shared_ptr<const AsrModels> asrModels_;
    std::shared_ptr<const Vocabulary> vocabulary_ = std::make_shared<Vocabulary>();
    platform::ml::MLPredictionOptions predictionOptions_;
    std::shared_ptr<const ResultRescoring> resultRescoring_;
};

}  // namespace brookvoice
