#pragma once
// The Cohere recogniser: 16 kHz mono samples become a normalised log-mel
// spectrogram of exactly 3500 frames (35 s), an encoder turns it into hidden
// states, and a decoder generates text tokens one at a time, greedily, with
// its attention caches handed in and out at every step. A ten-token prompt
// names the language; a repetition penalty and a no-repeat n-gram rule shape
// the scores. Longer audio runs in 35-second windows 30 seconds apart whose
// token streams are joined where they agree.
//
// A pipeline holds only its front end; the models are loaded once with
// `loadModels` and passed to every call. Every call keeps its caches, masks
// and token lists to itself, so calls may run on several threads at once.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Brookvoice/Cohere/CohereAsrConfig.h"
#include "Brookvoice/Cohere/CohereMelSpectrogram.h"
#include "Brookvoice/Vocabulary/CtcDecoding.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };
    // "cohere_decoder_cache_external_v2.mlmodelc" or "cohere_decoder_cache_external.mlmodelc".
    static std::string compiledFileName(DecoderVariant variant);
    // The v2 decoder takes a self-attention mask over all 108 positions.
    static bool usesStaticSelfMask(DecoderVariant variant);
    // "v2" or "v1".
    static std::string_view variantName(DecoderVariant variant);

    struct LoadedModels {
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        CtcVocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<std::int32_t> tokenIds;  // generated tokens, without prompt and end token
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
    };

    // "cohere_encoder.mlmodelc" from the encoder folder, the variant's
    // decoder from the decoder folder and "vocab.json" from the vocabulary
    // folder. Throws CohereAsrError (modelNotFound: no decoder file, a
    // malformed vocabulary; decodingFailed: a decoder without caches), the
    // runtime's MLError and file and JSON errors.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant variant,
                                   platform::ml::MLComputeUnits computeUnits);

    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);
    const CohereMelSpectrogram& melExtractor() const { return *melExtractor_; }

    // One window: only the first 35 seconds of longer audio are used.
    // `maxNewTokens` + 1 tokens at most are generated (99 at most, bounded
    // by the caches); a penalty of 1 and an n-gram size below 1 turn the
    // score shaping off. Throws CohereAsrError (invalidInput for fewer than
    // one hop of samples) and the models' errors.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                   float repetitionPenalty, std::int64_t noRepeatNgram) const;
    // Any length: windows of 35 s every 30 s, merged; a failing window
    // fails the call.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                       float repetitionPenalty, std::int64_t noRepeatNgram) const;

    // The steps below are the pipeline's own, public for their tests.

    // "vocab.json": an object of decimal ids (optionally signed) to pieces;
    // other keys are skipped. Throws CohereAsrError::modelNotFound
    // "Invalid vocab.json format" for another shape, and file and JSON errors.
    static CtcVocabulary loadVocabulary(const std::filesystem::path& vocabDir);
    // max(1, min(encoderSeqLen, ceil(featureLength * encoderFrames / melFrames))).
    static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                           std::int64_t melFrames = 3500, std::int64_t encoderFrames = 438);
    // Each distinct history token that indexes the scores, once: a score of
    // 0 or more divided by the penalty, a negative one multiplied by it.
    static void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int32_t>& history,
                                       float penalty);
    // Bans (score -1e9) every token that would repeat an n-gram of the history.
    static void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int32_t>& history,
                                   std::int64_t n);
    // The byte of a piece "<0xHH>", either case of hex digits.
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
    // Ids below 5, unknown or empty pieces and "<|...": skipped; byte pieces
    // gathered and decoded as UTF-8 (bad sequences as U+FFFD); U+2581 as a
    // space; spaces and tabs trimmed at both ends.
    static std::string convertTokensToText(const std::vector<std::int32_t>& tokens, const CtcVocabulary& vocabulary);
    // The prefix, then the suffix after the longest run it shares with the
    // prefix's tail (the last `windowTokens` of the prefix against the first
    // `windowTokens` of the suffix) when that run has at least `minMatch`
    // tokens; else the whole suffix.
    static std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                       const std::vector<std::int32_t>& suffix,
                                                       std::int64_t windowTokens, std::int64_t minMatch);

private:
    struct Window {
        std::vector<std::int32_t> tokens;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };
    Window recogniseWindow(std::span<const float> audio, const LoadedModels& models,
                           CohereAsrConfig::Language language, std::int64_t maxNewTokens, float repetitionPenalty,
                           std::int64_t noRepeatNgram) const;

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

}  // namespace brookvoice
