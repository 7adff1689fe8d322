/*
 * Computes one embedding per mask over the same stretch of audio, running the model separately for
 * each mask that is active enough. The audio is laid out once; the mask array is then refilled in
 * place before each prediction, which relies on the input object built ahead of the loop sharing
 * that storage. Results keep the order of the masks, with a zero vector wherever no embedding was
 * produced.
 */
#include "Brookvoice/OnlineDiarization/EmbeddingExtractor.h"

#include <algorithm>
#include <cstring>

#include "Brookvoice/Diarization/ModelOutputReader.h"
#include "Brookvoice/Diarization/OfflineDiarizationError.h"
#include "Brookvoice/Foundation/DiarizerError.h"
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"

namespace brookvoice {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Repeats the first `filled` values of `row` until `length` are filled, each
// block copy doubling the filled part.
void repeatPrefix(float* row, std::int64_t filled, std::int64_t length) {
    // With nothing filled the block size would be 0 and the loop would never end.
    if (filled < 1) return;
    while (filled < length) {
        // A block is never longer than the filled part, so source and target do not overlap.
        // Filling 10 values from 3 copies 3, then 4.
        const std::int64_t block = std::min(filled, length - filled);
        std::memcpy(row + filled, row, static_cast<std::size_t>(block) * sizeof(float));
        filled += block;
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> embeddingModel)
    : wespeakerModel(std::move(embeddingModel)),
      logger("EmbeddingExtractor"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    logger.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    std::vector<std::vector<float>> embeddings;
    // Must precede `masks.front()`, which is undefined on an empty vector.
    if (masks.empty()) return embeddings;
    const std::int64_t frames = static_cast<std::int64_t>(masks.front().size());
    // Aligned input arrays reused from call to call, cleared here.
    MLMultiArray waveform =
        memoryOptimizer->getPooledBuffer("embedding_waveform", {3, windowSamples}, MLMultiArrayDataType::float32);
    MLMultiArray maskArray = memoryOptimizer->getPooledBuffer("embedding_mask", {3, frames}, MLMultiArrayDataType::float32);

    // Audio beyond 10 s runs on into rows 1 and 2; shorter audio repeats in row 0.
    auto* wave = static_cast<float*>(waveform.dataPointer());
    std::fill(wave, wave + waveform.storageExtent(), 0.0f);
    // Rows are located by stride, since an aligned array may have padding between them.
    const std::int64_t rowStride = waveform.strides()[0];
    const std::int64_t count = static_cast<std::int64_t>(audio.size());
    // Samples past the third window are dropped.
    const std::int64_t copied = std::min<std::int64_t>(3 * windowSamples, count);
    for (std::int64_t row = 0; row * windowSamples < copied; ++row) {
        const std::int64_t from = row * windowSamples;
        const std::int64_t n = std::min(windowSamples, copied - from);
        std::memcpy(wave + row * rowStride, audio.data() + from, static_cast<std::size_t>(n) * sizeof(float));
    }
    if (count >= 1 && count < windowSamples) repeatPrefix(wave, count, windowSamples);

    // Mask frames the real audio covers, rounded to the nearest frame.
    const std::int64_t validFrames = std::min(frames, (frames * count + windowSamples / 2) / windowSamples);
    auto* maskRow = static_cast<float*>(maskArray.dataPointer());
    const std::int64_t maskStorage = maskArray.storageExtent();

    const ZeroCopyDiarizerFeatureProvider input(
        {{"waveform", MLFeatureValue(waveform)}, {"mask", MLFeatureValue(maskArray)}});
    embeddings.reserve(masks.size());
    for (const auto& mask : masks) {
        float activity = 0;
        for (float weight : mask) activity += weight;
        // The activity is the sum of the weights, not a count of frames, and a sum equal to the
        // threshold still reaches the model. The zero vector keeps result indices in step with
        // mask indices.
        if (activity < minActivityThreshold) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // Clears what the previous mask left behind. Only row 0 is written below, so the other two
        // rows stay zero even when audio runs into them.
        std::fill(maskRow, maskRow + maskStorage, 0.0f);
        const std::int64_t length = std::min<std::int64_t>(frames, static_cast<std::int64_t>(mask.size()));
        // With 5 mask frames and audio for half a window, `validFrames` is 2.5 rounded up to 3.
        // The first 3 weights are kept and repeated as 1 2 3 1 2, in line with the repeated audio.
        const std::int64_t valid = std::min(validFrames, length);
        if (valid > 0) std::memcpy(maskRow, mask.data(), static_cast<std::size_t>(valid) * sizeof(float));
        if (valid >= 1 && valid < length) repeatPrefix(maskRow, valid, length);

        auto output = wespeakerModel->prediction(input);
        const auto value = output->featureValue("embedding");
        // A missing output gives a zero vector and the loop goes on, whereas a failed read below
        // ends the whole call.
        if (!value || !value->multiArrayValue()) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        try {
            embeddings.push_back(readModelFloats(value->multiArrayValue(), embeddingSize, "Embedding"));
        } catch (const OfflineDiarizationError& error) {
            // Callers get the extractor's own error type with the original message; other
            // exceptions pass through unchanged.
            throw DiarizerError(DiarizerError::Code::processingFailed, error.message());
        }
    }
    return embeddings;
}

}  // namespace brookvoice
