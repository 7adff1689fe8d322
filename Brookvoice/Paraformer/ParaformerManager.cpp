/*
 * Runs one utterance through four models in a fixed chain, each step feeding the next: features,
 * encoder rows, per-frame weights, then token logits that `decode` turns into text. Between the
 * third and fourth model the weights and rows are merged into embeddings on the CPU. The models
 * take fixed-size arrays, so the real frame and token counts travel beside the data. Each output
 * is checked for its size before raw floats are copied out of it. The mutex guards the models for
 * the whole chain.
 */
#include "Brookvoice/Paraformer/ParaformerManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Paraformer/ParaformerCif.h"
#include "Brookvoice/Paraformer/ParaformerConfig.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

const AppLogger& managerLogger() {
    static const AppLogger logger("ParaformerManager");
    return logger;
}

// `count` values of an array from its first element on, as 32-bit floats.
void readFloats(const MLMultiArray& array, std::int64_t count, float* into) {
    // A plain memory copy is right only when the values are already 32-bit floats laid out without
    // gaps; other arrays are read and converted value by value below.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(into, array.dataPointer(), static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) into[i] = static_cast<float>(array.value(i));
}

MLMultiArray requiredOutput(const platform::ml::MLFeatureProvider& result, const std::string& name,
                            const std::string& model) {
    auto array = streaming::output(result, name);
    if (!array) throw ASRError::processingFailed("Paraformer " + model + " produced no `" + name + "`");
    return *array;
}

// The model output holds at least `needed` values; a smaller one is a model
// that does not keep its contract.
void requireCount(const MLMultiArray& array, std::int64_t needed, const std::string& what) {
    // Callers run this before `readFloats`, which does no bounds check of its own and would read
    // past the end of a short array.
    if (array.count() < needed)
        throw ASRError::processingFailed("Paraformer " + what + " has " + std::to_string(array.count()) +
                                         " values; expected at least " + std::to_string(needed));
}

}  // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           ProgressHandler progressHandler) {
    return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, std::move(progressHandler)));
}

std::string ParaformerManager::transcribe(const fs::path& audioURL) {
    // The file is converted before the other overload takes the mutex, so slow file work does not
    // hold up other calls. Taking the mutex here as well would deadlock, because std::mutex is not
    // recursive.
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples);
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    using namespace ParaformerConfig;
    std::lock_guard lock(mutex_);

    MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    auto* samples = static_cast<float*>(waveform.dataPointer());
    // The preprocessor gets samples scaled from -1 ... 1 to the 16-bit range, so 0.5 becomes
    // 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * waveformScale;
    const auto features =
        requiredOutput(*streaming::predict(*models_.preprocessor, {{"waveform", waveform}}, std::nullopt), "features",
                       "preprocessor");
    // Features have the shape [1, frames, 560]. Fewer than two dimensions count as zero frames,
    // which ends in an empty text, since the tail weight alone does not reach the threshold.
    std::int64_t frames = features.shape().size() > 1 ? features.shape()[1] : 0;
    if (frames > decoderEncFrames) {
        managerLogger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                                std::to_string(decoderEncFrames));
        // Frames past the limit are dropped from the end. The cap also keeps the later copy into
        // `enc`, which has room for exactly 512 rows, within bounds, and means that only the
        // buckets 128, 256 and 512 are chosen here.
        frames = decoderEncFrames;
    }
    requireCount(features, frames * featureDim, "preprocessor `features`");
    const std::int64_t bucket = pickEncoderBucket(frames);

    MLMultiArray speech({1, bucket, featureDim}, MLMultiArrayDataType::float32);
    // Only the first `frames` rows of the bucket are written, and `speech_lengths` tells the
    // encoder how many those are. For 200 frames the array has 256 rows, of which 200 carry
    // features.
    readFloats(features, frames * featureDim, static_cast<float*>(speech.dataPointer()));
    const auto encOut = requiredOutput(
        *streaming::predict(*models_.encoder,
                            {{"speech", speech},
                             {"speech_lengths", streaming::int32Array({1}, static_cast<std::int32_t>(frames))}},
                            std::nullopt),
        "enc_out", "encoder");
    requireCount(encOut, frames * encoderDim, "encoder `enc_out`");
    const auto alphasArray = requiredOutput(
        *streaming::predict(*models_.cifAlphas, {{"enc_out", encOut}}, std::nullopt), "alphas", "CifAlphas");
    requireCount(alphasArray, frames, "CifAlphas `alphas`");

    std::vector<float> alphas(static_cast<std::size_t>(frames));
    readFloats(alphasArray, frames, alphas.data());
    // One flat copy serves twice: cut into rows for integrate-and-fire, and whole as the decoder's
    // `enc` input. Rows that belong to the bucket's padding are left out of both.
    std::vector<float> flatRows(static_cast<std::size_t>(frames * encoderDim));
    readFloats(encOut, frames * encoderDim, flatRows.data());
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t)
        rows[t].assign(flatRows.begin() + t * encoderDim, flatRows.begin() + (t + 1) * encoderDim);

    const auto embeddings = ParaformerCif::integrateAndFire(rows, alphas);
    // Every frame can fire once and the tail once more, so 512 frames could give 513 embeddings;
    // those after the first 128 do not fit the decoder input and are dropped.
    const std::int64_t tokenCount = std::min<std::int64_t>(static_cast<std::int64_t>(embeddings.size()), decoderMaxTokens);
    // Too little total weight for even one token means no text, and the decoder is not run.
    if (tokenCount == 0) return {};

    MLMultiArray enc({1, decoderEncFrames, encoderDim}, MLMultiArrayDataType::float32);
    std::copy(flatRows.begin(), flatRows.end(), static_cast<float*>(enc.dataPointer()));
    MLMultiArray acoustic({1, decoderMaxTokens, encoderDim}, MLMultiArrayDataType::float32);
    auto* into = static_cast<float*>(acoustic.dataPointer());
    for (std::int64_t i = 0; i < tokenCount; ++i) {
        const auto& embedding = embeddings[i];
        std::copy_n(embedding.begin(), std::min<std::size_t>(embedding.size(), encoderDim), into + i * encoderDim);
    }
    const auto logits = requiredOutput(
        *streaming::predict(*models_.decoder,
                            {{"enc", enc},
                             {"elen", streaming::int32Array({1}, static_cast<std::int32_t>(frames))},
                             {"ac", acoustic},
                             {"tn", streaming::int32Array({1}, static_cast<std::int32_t>(tokenCount))}},
                            std::nullopt),
        "logits", "decoder");
    const std::int64_t vocabularySize = logits.shape().size() > 2 ? logits.shape()[2] : 0;
    requireCount(logits, tokenCount * vocabularySize, "decoder `logits`");
    // The value count alone does not prove enough rows: a [2, 64, V] array holds 128 * V values
    // and would pass for 100 tokens. Logits with fewer than three dimensions also end here,
    // because their vocabulary size of 0 lets them through the count check.
    if (logits.shape().size() < 3 || logits.shape()[1] < tokenCount)
        throw ASRError::processingFailed("Paraformer decoder `logits` has fewer than " + std::to_string(tokenCount) +
                                         " token rows");
    return decode(logits, tokenCount, models_.vocabulary);
}

std::string ParaformerManager::decode(const MLMultiArray& logits, std::int64_t tokenCount,
                                      const CtcVocabulary& vocabulary) {
    const auto& shape = logits.shape();
    if (shape.size() < 3) return {};
    const std::int64_t positions = std::min(tokenCount, shape[1]), classes = shape[2];
    std::vector<float> row(static_cast<std::size_t>(classes));
    const bool flat = logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous();
    std::vector<std::int64_t> ids;
    for (std::int64_t t = 0; t < positions; ++t) {
        const float* scores = nullptr;
        if (flat) {
            // Row `t` starts at t * classes because the batch dimension is 1 and the values lie
            // without gaps.
            scores = static_cast<const float*>(logits.dataPointer()) + t * classes;
        } else {
            for (std::int64_t v = 0; v < classes; ++v) row[v] = static_cast<float>(logits.valueAt({0, t, v}));
            scores = row.data();
        }
        // A row in which no score beats minus infinity, such as one of NaN only, keeps id 0 and is
        // therefore skipped as blank.
        std::int64_t best = 0;
        float bestScore = -std::numeric_limits<float>::infinity();
        for (std::int64_t v = 0; v < classes; ++v)
            if (scores[v] > bestScore) bestScore = scores[v], best = v;
        if (best == ParaformerConfig::blankId || best == ParaformerConfig::sosId || best == ParaformerConfig::eosId)
            continue;
        ids.push_back(best);
    }
    // Repeated ids are not merged here: each row stands for one token, so two equal neighbours are
    // both passed on.
    return decodeCtcTokenIds(ids, vocabulary);
}

}  // namespace brookvoice
