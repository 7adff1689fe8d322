#pragma once
// The recogniser of one live audio stream on the multilingual cache-aware
// streaming models: 16 kHz audio in, cut into chunks of chunk_mel_frames x
// 160 samples; each chunk goes through an energy gate, the log-mel front end
// with the carried mel cache, one encoder step (the next chunk's encoder work
// runs ahead on another thread while this one is decoded) and a greedy
// transducer decode through whichever decoder and joint packagings the model
// folder offers. The running text reaches the partial callback after every
// chunk that produced tokens; `finish` closes a segment and returns its text.
//
// Models come from a model folder (`loadModels`) or from a set loaded once
// and shared by several recognisers (`preloadShared`, `loadFromShared`).
//
// Every operation runs alone on the recogniser's state (one lock) and blocks
// until it is done; one recogniser serves one stream. The partial callback
// runs inside the operation that decoded the chunk, on the caller's thread:
// it must return quickly and must not call the recogniser.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/ASR/ASRResult.h"
#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/Audio/AudioStreamConverter.h"
#include "Brookvoice/Audio/PCMBuffer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Streaming/NemotronMelExtractor.h"
#include "Brookvoice/Streaming/NemotronMultilingualStreamingConfig.h"
#include "Brookvoice/Streaming/NemotronMultilingualTokenizer.h"
#include "Brookvoice/Streaming/SharedNemotronMultilingualModels.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class StreamingNemotronMultilingualAsrManager {
public:
    using Model = std::shared_ptr<InferenceModel>;
    using Array = platform::ml::MLMultiArray;
    using Options = std::optional<platform::ml::MLPredictionOptions>;
    using PartialCallback = std::function<void(const std::string& text)>;

    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        bool operator==(const DecodeStats&) const = default;
    };

    static constexpr const char* noDecodePathMessage =
        "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";

    // Without a configuration: CPU and Neural Engine, low-precision GPU
    // accumulation allowed. Loads nothing.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    // Set-up; callable at any time.
    void setPartialCallback(PartialCallback callback);
    void setLanguage(const std::optional<std::string>& language);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    void setPromptId(std::int32_t promptId);
    std::int32_t promptId() const;
    std::optional<std::string> detectedLanguage() const;

    // Loads the models of one folder into this recogniser. Throws ASRError,
    // MLError or the file and parse errors of the configuration and vocabulary.
    void loadModels(const std::filesystem::path& folder);

    // A new stream on the same models; states start afresh, timing base 0.
    void reset();
    // Resets and lets go of every model, front end and cache; afterwards
    // audio is refused until models are bound again.
    void cleanup();
    // Fresh encoder caches and decoder state. Throws the array's error.
    void resetStates();

    // Converts and buffers audio without decoding. Throws the converter's error.
    void appendAudio(const PCMBuffer& buffer);
    // Converts, buffers and decodes every whole chunk; always returns "".
    std::string process(const PCMBuffer& audioBuffer);
    std::string process(std::span<const float> samples);
    // Decodes what is buffered (every whole chunk, then the tail padded with
    // zeros to one chunk) and closes the segment: its text.
    std::string finish();
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    DecodeStats lastDecodeStats() const;
    // The text since the last finish or reset, without the tidy.
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;

    // One chunk (and the next one, when the caller already holds it, so that
    // its encoder work runs ahead). Throws ASRError, MLError.
    void processChunk(std::span<const float> samples, std::optional<std::span<const float>> nextChunkSamples);

    NemotronMultilingualStreamingConfig config() const;
    void setConfig(const NemotronMultilingualStreamingConfig& config);
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool on);
    platform::ml::MLModelConfiguration mlConfiguration() const;
    std::int64_t jointNoEncProjBatchedK() const;

    // Statistics of the recogniser's whole life; never reset.
    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    std::int64_t processedChunks() const;

    // Compute units for one model from an environment variable ("CPU",
    // "CPU_ONLY", "CPU_AND_GPU", "ALL", "CPU_AND_NE", any case); the base
    // when it is unset or holds anything else (with a warning).
    static platform::ml::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                                  const platform::ml::MLModelConfiguration& base,
                                                                  const AppLogger& logger);
    // Output arrays, allocated once, that every prediction with these options
    // fills in place; loop-back outputs are left out. Nothing when none.
    static Options makePredictionOptions(const Model& model);
    // Capital first letter and a closing stop ("。" for zh and ja).
    static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

    // Loads a model folder's set once for several recognisers. Throws
    // ASRError, MLError and the configuration's and vocabulary's errors.
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& folder,
        std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);
    // Binds this recogniser to a set; its state starts afresh.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);

    // "latin" for codes beginning with en, es, fr, it, pt or de (any case),
    // else "multilingual".
    static std::string languageDirectory(const std::string& language);
    // The variant folder <base>/nemotron-multilingual/<language folder>/<chunk>ms,
    // fetched from the model hub when it holds no "metadata.json" yet, with a
    // damaged cached vocabulary repaired. Throws DownloadError and file errors.
    static std::filesystem::path downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& base = std::nullopt,
                                                 ProgressHandler progressHandler = {}, std::stop_token stop = {});
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& base,
        std::optional<platform::ml::MLModelConfiguration> configuration, ProgressHandler progressHandler = {},
        std::stop_token stop = {});

    // The energy gate's settings, read once per process from
    // "BROOKVOICE_VAD_RMS_THRESHOLD" and "BROOKVOICE_VAD_HANGOVER_CHUNKS".
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
    // The rules those readings follow, for any value.
    static float parseVadRmsThreshold(const std::optional<std::string>& value);
    static std::int64_t parseVadHangoverChunks(const std::optional<std::string>& value);
    // "BROOKVOICE_ENABLE_SMART_SPECULATIVE": on unless "0", "false" or "no".
    static bool smartSpeculativeEnabled();

private:
    struct Prefetched;
    struct DecodeState {
        Array h, c;
        std::int32_t token = 0;
        std::vector<std::int64_t> newTokens;
    };

    // The operations' bodies; the lock is held.
    bool hasDecodePath() const;
    void requireDecodeReady(bool needTokenizer) const;
    void consumeWholeChunks();
    void processChunkLocked(std::span<const float> samples, std::optional<std::span<const float>> next);
    void resetLocked();
    void resetStatesLocked();
    void applyForcedPrefixIfNeeded();
    void seedForcedPrefixLogged();
    std::string finishLocked();
    std::string decodedText();

    // Loading.
    Model locateAndLoad(const std::filesystem::path& folder, const std::string& name,
                        const platform::ml::MLModelConfiguration& configuration);
    std::filesystem::path locateModelBundle(const std::filesystem::path& folder, const std::string& compiled,
                                            const std::string& uncompiled);
    void warmupModels();
    void allocateStepBuffers();
    void makeAllPredictionOptions();

    // Per-chunk decode.
    void greedyDecode(const Array& encoded, const Array& encoderProj, std::int64_t numFrames, DecodeState& state);
    void runSpeculativeBlankDecodeV2(const Array& encoded, const Array& encoderProj, std::int64_t numEncoderFrames,
                                     const Model& decoder, const Model& jointBatched, DecodeState& state);
    void emitToken(std::int64_t token, std::int64_t frameInChunk, const Array& h, const Array& c, DecodeState& state);
    void appendTokenTiming(std::int64_t token, std::int64_t frameInChunk);
    std::optional<std::string> tokenizerPiece(std::int64_t id) const;
    Array encoderStep(const Array& encoded, std::int64_t t);
    Array encoderProjStep(const Array& encoderProj, std::int64_t t);

    AppLogger logger_{"NemotronMultilingualStreaming"};
    mutable std::mutex mutex_;

    std::optional<NemotronMelExtractor> melExtractor_;
    std::optional<NemotronMelExtractor> prefetchMelExtractor_;
    Model encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_, jointNoEncProjBatched_;
    std::int64_t jointNoEncProjBatchedK_ = 8;
    // The stream's one mixer and resampler, buffer after buffer (under `mutex_`).
    AudioStreamConverter audioConverter_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;

    std::vector<float> audioBuffer_;
    std::size_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;

    Array cacheChannel_, cacheTime_, cacheLen_;
    std::optional<platform::ml::MLState> encoderState_;
    Array melCache_;
    Array prefetchedMel_;
    Options encoderPredictionOptions_, decoderPredictionOptions_, jointPredictionOptions_,
        decoderJointPredictionOptions_, decoderJointArgmaxPredictionOptions_, decoderJointNoEncProjPredictionOptions_,
        jointNoEncProjBatchedPredictionOptions_;
    Array encoderStepBuf_, encoderProjStepBuf_, encProjBatchReusable_, tokenInputBuf_, tokenLenBuf_;
    Array prefetchedEncoded_, prefetchedEncoderProj_;

    std::uint64_t prepNanos_ = 0, encNanos_ = 0, decNanos_ = 0;
    std::int64_t chunkCount_ = 0, vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0, specWindowsAllBlank_ = 0, specWindowsHitNonBlank_ = 0;
    std::int64_t vadConsecutiveLowChunks_ = 0;

    Array hState_, cState_;
    std::int32_t lastToken_;
    std::int32_t currentPromptId_;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace brookvoice
