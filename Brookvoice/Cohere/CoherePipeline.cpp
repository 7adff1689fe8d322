/*
 * Transcribes audio with an encoder and a decoder model. Each window of samples becomes a mel
 * spectrogram of fixed length, passes once through the encoder, and is then decoded greedily, one
 * token per decoder call. The decoder's key and value caches travel as ordinary inputs and
 * outputs, so this code carries them from step to step. Audio longer than one window is cut into
 * overlapping windows whose token lists are merged before a single conversion to text. Models and
 * vocabulary come from loadModels() and are passed in by the caller.
 */
#include "Brookvoice/Cohere/CoherePipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Cohere/CohereAsrError.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "platform/fs/AtomicFile.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

const AppLogger& pipelineLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

// The longest window at the front end's hop: 560000 / 160 = 3500 frames. The encoder input is
// built with exactly this width.
constexpr std::int64_t fixedMelFrames = 3500;
// Must equal the length of promptSequence(), because the decoding loop indexes the prompt with
// every step below this number.
constexpr std::int64_t promptLength = 10;
// Fits half precision, whose finite values end at 65504, so the same bias works for float16 and
// float32 masks.
constexpr float maskValue = -10000.0f;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Folds two failures into one empty result: the output is absent, or it is there but holds no
// array. Callers turn that into an error naming the output.
std::optional<MLMultiArray> outputArray(const MLFeatureProvider& result, const std::string& name) {
    auto value = result.featureValue(name);
    if (!value || !value->multiArrayValue()) return std::nullopt;
    return value->multiArrayValue();
}

// Writes element 0 only, so the shape must describe a single element, as {1} and {1, 1} do.
MLMultiArray int32Array(MLMultiArray::Shape shape, std::int32_t value) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(array.dataPointer())[0] = value;
    return array;
}

// Zeros in one pass for the fixed-width types, element by element otherwise.
void zeroFill(MLMultiArray& array) {
    const auto type = array.dataType();
    // Zero is all zero bits in these three types, which is what lets memset stand in for
    // setValue(). The array must also be contiguous, since with gaps between elements count * size
    // would not cover the right bytes.
    if (array.isContiguous() && (type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 ||
                                 type == MLMultiArrayDataType::int32)) {
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * platform::ml::elementSize(type));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0);
}

// Sets elements [from, to) of a new zeroed array to the attention bias.
void fillMask(MLMultiArray& array, std::int64_t from, std::int64_t to) {
    const auto type = array.dataType();
    // The range is empty when the whole encoder output is valid, or when a static self mask
    // reaches the last slot.
    if (from >= to) return;
    if (array.isContiguous() && type == MLMultiArrayDataType::float16) {
        // Half-precision elements are handled as raw 16-bit patterns, so the bias is converted
        // once and the pattern copied.
        auto* data = static_cast<std::uint16_t*>(array.dataPointer());
        std::fill(data + from, data + to, platform::ml::floatToHalf(maskValue));
    } else if (array.isContiguous() && type == MLMultiArrayDataType::float32) {
        auto* data = static_cast<float*>(array.dataPointer());
        std::fill(data + from, data + to, maskValue);
    } else {
        for (std::int64_t i = from; i < to; ++i) array.setValue(i, maskValue);
    }
}

// Positions that stem from padding get the bias and the valid ones stay 0. With 10 encoder
// positions of which 6 are valid, 0 to 5 stay 0 and 6 to 9 are masked. The min keeps the start
// inside the array if the valid count exceeds the length.
MLMultiArray buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid, MLMultiArrayDataType type) {
    MLMultiArray mask({1, 1, 1, encoderSeqLen}, type);
    zeroFill(mask);
    fillMask(mask, std::min(encoderSeqLen, encoderValid), encoderSeqLen);
    return mask;
}

// Builds the mask for one decoder step. The growing form has step + 1 elements, none of them
// masked. The static form always has 108 and masks the slots after the current one: at step 3,
// elements 0 to 3 are 0 and 4 to 107 hold the bias.
MLMultiArray buildSelfAttentionMask(std::int64_t step, bool useStatic, MLMultiArrayDataType type) {
    if (!useStatic) {
        MLMultiArray mask({1, 1, 1, step + 1}, type);
        zeroFill(mask);
        return mask;
    }
    MLMultiArray mask({1, 1, 1, CohereAsrConfig::maxSeqLen}, type);
    zeroFill(mask);
    fillMask(mask, step + 1, CohereAsrConfig::maxSeqLen);
    return mask;
}

// Returns a float copy that the penalties can change without touching the model's output.
// Contiguous float32 is copied in bulk, contiguous float16 is widened value by value, and other
// layouts go through the array's own accessor.
std::vector<float> copyLogitsFloat32(const MLMultiArray& logits) {
    const std::int64_t count = logits.count();
    std::vector<float> scores(static_cast<std::size_t>(count));
    if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(scores.data(), logits.dataPointer(), scores.size() * sizeof(float));
    } else if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float16) {
        const auto* data = static_cast<const std::uint16_t*>(logits.dataPointer());
        for (std::int64_t i = 0; i < count; ++i) scores[i] = platform::ml::halfToFloat(data[i]);
    } else {
        for (std::int64_t i = 0; i < count; ++i) scores[i] = static_cast<float>(logits.value(i));
    }
    return scores;
}

// The element type the decoder declares for its caches; half precision when
// it declares none.
MLMultiArrayDataType cacheType(const MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto it = inputs.find("k_cache_0");
    if (it == inputs.end()) return MLMultiArrayDataType::float16;
    return it->second.multiArrayConstraint.dataType;
}

std::pair<MLMultiArray, std::int64_t> runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                 std::int64_t featureLength, const MLModel& encoder) {
    const std::int64_t bands = CohereAsrConfig::numMelBins;
    // The loop below reads rows 0 to 127, so a shorter spectrogram has to be refused first. Rows
    // beyond that are ignored.
    if (static_cast<std::int64_t>(paddedMel.size()) < bands)
        throw CohereAsrError::invalidInput("Mel spectrogram has fewer than " + std::to_string(bands) + " bands");
    MLMultiArray features({1, bands, fixedMelFrames}, MLMultiArrayDataType::float32);
    auto* into = static_cast<float*>(features.dataPointer());
    for (std::int64_t m = 0; m < bands; ++m) {
        const auto& row = paddedMel[m];
        // recogniseWindow() has already brought the rows to 3500 frames, so the copies fill the
        // whole array, band after band. The min only stops a read past the end of a shorter row.
        std::copy_n(row.begin(), std::min<std::int64_t>(fixedMelFrames, static_cast<std::int64_t>(row.size())),
                    into + m * fixedMelFrames);
    }
    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"input_features", features}, {"feature_length", int32Array({1}, static_cast<std::int32_t>(featureLength))}});
    const auto result = encoder.prediction(input);
    auto hidden = outputArray(*result, "hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    // Axis 1 is taken as the time axis. An output with fewer than two axes counts as length 0.
    const std::int64_t encoderSeqLen = hidden->shape().size() > 1 ? hidden->shape()[1] : 0;
    return {*hidden, CoherePipeline::encoderValidFrames(featureLength, encoderSeqLen)};
}

// On a tie the lowest index wins, and an empty list gives 0. The index serves as a token id, which
// requires the logits to hold the scores of one position only.
std::int32_t argmax(const std::vector<float>& scores) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best]) best = i;
    return static_cast<std::int32_t>(best);
}

// Greedy decoding with caches kept outside the model. The prompt is fed one token per call to fill
// the caches, then each chosen token becomes the next input. It ends at the end-of-sequence token
// or at the step limit, and a missing output throws.
std::vector<std::int32_t> decodeCacheExternal(const MLMultiArray& encoderHidden, std::int64_t encoderValid,
                                              CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                              float repetitionPenalty, std::int64_t noRepeatNgram,
                                              const MLModel& decoder, bool useStaticSelfMask) {
    using namespace CohereAsrConfig;
    const auto prompt = promptSequence(language);
    // The masks are built with the caches' element type too, not only the caches themselves.
    const auto type = cacheType(decoder);
    std::vector<MLMultiArray> keys, values;
    for (std::int64_t l = 0; l < numDecoderLayers; ++l) {
        // Each layer starts with zeroed key and value arrays that have room for all 108 positions;
        // the decoder's outputs replace them after a step.
        keys.emplace_back(MLMultiArray::Shape{1, numDecoderHeads, maxSeqLen, headDim}, type);
        values.emplace_back(MLMultiArray::Shape{1, numDecoderHeads, maxSeqLen, headDim}, type);
        zeroFill(keys.back());
        zeroFill(values.back());
    }
    const std::int64_t encoderSeqLen = encoderHidden.shape().size() > 1 ? encoderHidden.shape()[1] : 0;
    const MLMultiArray crossMask = buildCrossAttentionMask(encoderSeqLen, encoderValid, type);
    // Counts decoder steps, prompt included: a request for 50 new tokens allows 60 steps, and one
    // for 200 is capped at 108, the length of the caches. A negative request counts as 0.
    const std::int64_t limit = std::min(std::max<std::int64_t>(maxNewTokens, 0) + promptLength, maxSeqLen);

    // `history` records the tokens fed to the decoder, prompt included, and is what the penalties
    // look at. `generated` is the result and contains neither the prompt nor the end token.
    std::vector<std::int32_t> history, generated;
    std::int32_t token = prompt[0];
    for (std::int64_t step = 0;;) {
        std::map<std::string, MLMultiArray> inputs{
            {"input_id", int32Array({1, 1}, token)},
            {"position_id", int32Array({1, 1}, static_cast<std::int32_t>(step))},
            {"encoder_hidden_states", encoderHidden},
            {"cross_attention_mask", crossMask},
            {"attention_mask", buildSelfAttentionMask(step, useStaticSelfMask, type)}};
        for (std::int64_t l = 0; l < numDecoderLayers; ++l) {
            inputs.emplace("k_cache_" + std::to_string(l), keys[l]);
            inputs.emplace("v_cache_" + std::to_string(l), values[l]);
        }
        const auto result = decoder.prediction(MLDictionaryFeatureProvider(inputs));
        auto logits = outputArray(*result, "logits");
        if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        auto scores = copyLogitsFloat32(*logits);
        CoherePipeline::applyRepetitionPenalty(scores, history, repetitionPenalty);
        CoherePipeline::applyNoRepeatNgram(scores, history, noRepeatNgram);
        const std::int32_t next = argmax(scores);
        history.push_back(token);
        // Predictions made while prompt tokens remain to be fed are dropped. Step 9 feeds the last
        // of the ten, so its prediction is the first one kept.
        if (step >= promptLength - 1) {
            if (next == SpecialTokens::eosToken) return generated;
            generated.push_back(next);
        }
        // The updated caches have to be carried into the next call, since the decoder sees only
        // the current token as input and earlier ones reach it through these arrays.
        for (std::int64_t l = 0; l < numDecoderLayers; ++l) {
            auto key = outputArray(*result, "k_cache_" + std::to_string(l) + "_out");
            auto value = outputArray(*result, "v_cache_" + std::to_string(l) + "_out");
            if (!key || !value) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(l));
            keys[l] = *key;
            values[l] = *value;
        }
        ++step;
        // Checked before another token is fed, so the position stays at or below 107 and within
        // the caches and the static mask.
        if (step == limit) return generated;
        // During the prompt the next input is forced; afterwards it is the token just chosen.
        token = step < promptLength ? prompt[step] : next;
    }
}

}  // namespace

std::string CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc"
                                         : "cohere_decoder_cache_external.mlmodelc";
}

// Decides the shape of the self-attention mask for each step, so it has to agree with the decoder
// file that compiledFileName() picks for the same variant.
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

std::string_view CoherePipeline::variantName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "v2" : "v1";
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant variant,
                                                        platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const fs::path decoderPath = decoderDir / compiledFileName(variant);
    std::error_code ec;
    // Runs before either model is loaded, so a missing decoder does not cost an encoder load
    // first. With the error_code overload, a path that cannot be examined is also reported as not
    // found instead of throwing a filesystem error.
    if (!fs::exists(decoderPath, ec))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            std::string(variantName(variant)) + ").");
    LoadedModels models;
    pipelineLogger().info("Loading encoder from " + encoderPath.string());
    models.encoder = MLModel::load(encoderPath, configuration);
    pipelineLogger().info("Loading decoder from " + decoderPath.string());
    models.decoder = MLModel::load(decoderPath, configuration);
    // The decoding loop depends on cache inputs, so a decoder without them is refused here and not
    // at the first step. For models loaded this way, cacheType() therefore finds a declared type
    // and does not fall back.
    if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0"))
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    models.vocabulary = loadVocabulary(vocabDir);
    models.decoderVariant = variant;
    return models;
}

CtcVocabulary CoherePipeline::loadVocabulary(const fs::path& vocabDir) {
    const fs::path path = vocabDir / "vocab.json";
    const auto read = platform::readRegularFile(path, platform::jsonSizeLimit);
    if (!read)
        throw fs::filesystem_error("Cannot read vocab.json: " + read.reason, path,
                                   std::error_code(read.errorNumber ? read.errorNumber : EIO, std::generic_category()));
    // Text that is not JSON fails here with the parser's own error; only an
    // object of texts is a vocabulary (an array is not).
    if (!nlohmann::json::parse(*read.bytes).is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    auto parsed = parseVocabularyDocument(*read.bytes);
    if (!parsed) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    CtcVocabulary vocabulary = std::move(*parsed);
    pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {}

// Scales the mel length to encoder frames and rounds up, so a partly covered frame still counts:
// 1001 of 3500 mel frames with 350 encoder frames give 100.1, hence 101. The result is capped at
// the encoder's length but is at least 1, even if that length is 0.
std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                std::int64_t melFrames, std::int64_t encoderFrames) {
    const double scaled = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                                    static_cast<double>(melFrames));
    return std::max<std::int64_t>(1, std::min<std::int64_t>(encoderSeqLen, static_cast<std::int64_t>(scaled)));
}

// Handles one window: spectrogram, encoder, then decoder. The encoder time includes packing its
// input, the decoder time covers the whole token loop, and the spectrogram is in neither.
CoherePipeline::Window CoherePipeline::recogniseWindow(std::span<const float> audio, const LoadedModels& models,
                                                       CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                                       float repetitionPenalty, std::int64_t noRepeatNgram) const {
    auto mel = melExtractor_->compute(audio);
    auto [padded, featureLength] =
        CohereMelSpectrogram::padOrTruncate(std::move(mel.mel), mel.validFrames, fixedMelFrames);
    // Happens when the audio is shorter than one hop and so has no valid frame, or when the
    // spectrogram has no rows.
    if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");
    Window window;
    auto start = Clock::now();
    const auto [hidden, encoderValid] = runEncoder(padded, featureLength, *models.encoder);
    window.encoderSeconds = secondsSince(start);
    start = Clock::now();
    window.tokens = decodeCacheExternal(hidden, encoderValid, language, maxNewTokens, repetitionPenalty,
                                        noRepeatNgram, *models.decoder, usesStaticSelfMask(models.decoderVariant));
    window.decoderSeconds = secondsSince(start);
    return window;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio,
                                                               const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               std::int64_t maxNewTokens, float repetitionPenalty,
                                                               std::int64_t noRepeatNgram) const {
    const auto start = Clock::now();
    auto window = recogniseWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    TranscriptionResult result;
    // The text must be made before the next line moves the tokens away.
    result.text = convertTokensToText(window.tokens, models.vocabulary);
    result.tokenIds = std::move(window.tokens);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    result.totalSeconds = secondsSince(start);
    return result;
}

// Audio of up to 560000 samples goes through transcribe() unchanged. Longer audio is cut into
// windows of that size whose encoder and decoder times are added up; the total also includes the
// spectrograms, merging and text conversion.
CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   std::int64_t maxNewTokens, float repetitionPenalty,
                                                                   std::int64_t noRepeatNgram) const {
    const std::int64_t length = static_cast<std::int64_t>(audio.size());
    if (length <= CohereAsrConfig::maxSamples)
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    const auto start = Clock::now();
    // 30 s * 16000 = 480000 samples, so neighbouring windows share 80000 samples, or 5 s. That
    // shared stretch gives mergeTokenStreams() repeated tokens to align on.
    const auto hop = static_cast<std::int64_t>(CohereAsrConfig::chunkHopSeconds) * CohereAsrConfig::sampleRate;
    TranscriptionResult result;
    // For 1200000 samples the windows are 0 to 560000, 480000 to 1040000 and 960000 to 1200000.
    // The loop stops at the first window that reaches the end, so the last one is always longer
    // than the 5 s overlap.
    for (std::int64_t begin = 0;; begin += hop) {
        const std::int64_t end = std::min(begin + CohereAsrConfig::maxSamples, length);
        auto window = recogniseWindow(audio.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)),
                                      models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
        result.tokenIds = mergeTokenStreams(result.tokenIds, window.tokens, 32, 4);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        if (begin + CohereAsrConfig::maxSamples >= length) break;
    }
    // Converts the merged tokens in one go, so byte pieces of one character are decoded together
    // even if they came from different windows.
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = secondsSince(start);
    return result;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int32_t>& history,
                                            float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    // A set, so a token is penalised once however often it occurred.
    const std::set<std::int32_t> distinct(history.begin(), history.end());
    for (auto token : distinct) {
        if (token < 0 || static_cast<std::size_t>(token) >= scores.size()) continue;
        float& score = scores[static_cast<std::size_t>(token)];
        // Dividing a negative score would raise it, so the sign picks the operation. With a
        // penalty of 1.2, a score of 6 becomes 5 and one of -5 becomes -6; both get less likely.
        score = score >= 0 ? score / penalty : score * penalty;
    }
}

// Bans tokens that would complete an n-gram already in `history`. With n = 3 and history 5 6 7 5
// 6, the last two tokens 5 6 also occur at the start, followed by 7, so 7 is banned. An n below 1
// turns the rule off.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int32_t>& history,
                                        std::int64_t n) {
    const auto count = static_cast<std::int64_t>(history.size());
    // The second test also protects the iterator below, which steps back n - 1 places from the
    // end.
    if (n < 1 || count < n - 1) return;
    std::set<std::int32_t> banned;
    if (n == 1) {
        banned.insert(history.begin(), history.end());
    } else {
        const auto key = history.end() - (n - 1);
        // The bound i + n <= count leaves out the key's own place at the end, which has no
        // following token yet.
        for (std::int64_t i = 0; i + n <= count; ++i)
            if (std::equal(key, history.end(), history.begin() + i)) banned.insert(history[i + n - 1]);
    }
    for (auto token : banned)
        if (token >= 0 && static_cast<std::size_t>(token) < scores.size()) scores[static_cast<std::size_t>(token)] = -1e9f;
}

// Recognises pieces of exactly six characters that spell one byte in hexadecimal, in either case:
// "<0xE4>" gives 14 * 16 + 4 = 228. Other text gives nothing and is treated as an ordinary piece.
std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece[5] != '>') return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int high = digit(piece[3]), low = digit(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(const std::vector<std::int32_t>& tokens,
                                                const CtcVocabulary& vocabulary) {
    if (tokens.empty()) return {};
    // `bytes` gathers consecutive byte pieces, because one UTF-8 character may be spread over
    // several: <0xC3> and <0xA9> together make a single letter. flush() decodes the run and
    // appends it.
    std::string text, bytes;
    auto flush = [&] {
        if (bytes.empty()) return;
        text += text::utf8(text::codePoints(bytes));
        bytes.clear();
    };
    for (auto id : tokens) {
        // Ids 0 to 4 are the unknown, no-speech, padding, end and start tokens, which carry no
        // text.
        if (id < 5) continue;
        const auto it = vocabulary.find(id);
        // Skipped tokens do not flush, so a byte run continues across them.
        if (it == vocabulary.end() || it->second.empty() || it->second.starts_with("<|")) continue;
        if (auto byte = parseByteFallback(it->second)) {
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        // Pending bytes come before this piece in the token order, so they must be written first.
        flush();
        text += it->second;
    }
    // Without this, bytes at the very end of the tokens would be lost.
    flush();
    return textFromJoinedPieces(text);
}

// Joins two token lists whose audio overlapped. It looks for the longest run of equal tokens
// shared by the end of `prefix` and the start of `suffix`, within windowTokens of each, and
// continues after that run. `prefix` is kept whole, and if either list is empty the other is
// returned.
std::vector<std::int32_t> CoherePipeline::mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                            const std::vector<std::int32_t>& suffix,
                                                            std::int64_t windowTokens, std::int64_t minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    const auto window = static_cast<std::size_t>(std::max<std::int64_t>(windowTokens, 0));
    const std::size_t tailStart = prefix.size() - std::min(window, prefix.size());
    const std::vector<std::int32_t> tail(prefix.begin() + static_cast<std::ptrdiff_t>(tailStart), prefix.end());
    const std::vector<std::int32_t> head(suffix.begin(),
                                         suffix.begin() + static_cast<std::ptrdiff_t>(std::min(window, suffix.size())));
    // Longest common run: run[i][j] is the run ending at tail[i-1], head[j-1].
    std::vector<std::vector<std::size_t>> run(tail.size() + 1, std::vector<std::size_t>(head.size() + 1, 0));
    std::size_t bestLength = 0, bestHeadEnd = 0;
    for (std::size_t i = 1; i <= tail.size(); ++i)
        for (std::size_t j = 1; j <= head.size(); ++j) {
            // A mismatch leaves the cell at 0, so runs are unbroken stretches. The extra first row
            // and column of zeros spare the diagonal step a bounds check.
            if (tail[i - 1] != head[j - 1]) continue;
            run[i][j] = run[i - 1][j - 1] + 1;
            // The strict comparison keeps the first of several equally long runs.
            if (run[i][j] > bestLength) {
                bestLength = run[i][j];
                bestHeadEnd = j;
            }
        }
    std::vector<std::int32_t> merged = prefix;
    // A run shorter than minMatch may be chance, so nothing is skipped. With minMatch 4, prefix 1
    // 2 3 4 5 6 and suffix 9 3 4 5 6 7 share 3 4 5 6, which ends at head position 5; the first
    // five suffix tokens go, the stray 9 included, and the result is 1 2 3 4 5 6 7.
    const std::size_t skip = static_cast<std::int64_t>(bestLength) >= minMatch ? bestHeadEnd : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
    return merged;
}

}  // namespace brookvoice
