/*
 * Cuts and joins the tensors that pass between the mel, encoder, decoder and joint stages of
 * streaming recognition. A chunk's mel frames are joined to the tail kept from the chunk before,
 * and a new tail is taken for the next one; single time steps are then copied out of the encoder
 * outputs, and the best index is picked from the logits. Inputs are read through their strides and
 * converted to float, except in the flat scan for the maximum, and results are written as packed
 * float32. The functions keep no state between calls, and indices and ranks are the caller's duty.
 */
#include "Brookvoice/Streaming/StreamingTensors.h"

#include <algorithm>

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Counted in elements, not bytes, to match the typed pointers in elementAt.
std::int64_t stride(const MLMultiArray& a, std::size_t axis) { return a.strides()[axis]; }

}  // namespace

// Converts one element to float. The offset is not checked against the size. Large int32 values
// are rounded: 16777217 reads as 16777216. A data type outside the four cases reads as 0.
float StreamingTensors::elementAt(const Array& array, std::int64_t offset) {
    const void* base = array.dataPointer();
    switch (array.dataType()) {
    case MLMultiArrayDataType::float32: return static_cast<const float*>(base)[offset];
    case MLMultiArrayDataType::float16: return platform::ml::halfToFloat(static_cast<const std::uint16_t*>(base)[offset]);
    case MLMultiArrayDataType::float64: return static_cast<float>(static_cast<const double*>(base)[offset]);
    case MLMultiArrayDataType::int32: return static_cast<float>(static_cast<const std::int32_t*>(base)[offset]);
    }
    return 0.0f;
}

// Lays the cache from column 0 and the chunk from column preEncodeCache in a window of fixed
// width. The cache length is not clamped, so it must not exceed totalMelFrames. An empty cache
// leaves its columns as allocated.
MLMultiArray StreamingTensors::prependMelCachePure(const Array& melCache, const Array& chunkMel,
                                                   std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                   std::int64_t preEncodeCache) {
    MLMultiArray window({1, melFeatures, totalMelFrames}, MLMultiArrayDataType::float32);
    float* out = static_cast<float*>(window.dataPointer());
    if (melCache) {
        const std::int64_t q = melCache.shape()[2];
        const std::int64_t s1 = stride(melCache, 1), s2 = stride(melCache, 2);
        for (std::int64_t k = 0; k < melFeatures; ++k)
            for (std::int64_t j = 0; j < q; ++j) out[k * totalMelFrames + j] = elementAt(melCache, k * s1 + j * s2);
    }
    const std::int64_t frames = chunkMel.shape()[2];
    // With 65 total frames and a cache of 9, a chunk of 60 frames is cut to 56, while one of 20 is
    // copied whole and leaves columns 29 to 64 unwritten.
    const std::int64_t m = std::max<std::int64_t>(0, std::min(totalMelFrames - preEncodeCache, frames));
    const std::int64_t s1 = stride(chunkMel, 1), s2 = stride(chunkMel, 2);
    // Frames that lie side by side as float32 can be copied a row at a time. Rows may still be
    // padded, hence the step of s1 on the input side.
    if (chunkMel.dataType() == MLMultiArrayDataType::float32 && s2 == 1) {
        const float* in = static_cast<const float*>(chunkMel.dataPointer());
        for (std::int64_t k = 0; k < melFeatures; ++k)
            std::copy_n(in + k * s1, m, out + k * totalMelFrames + preEncodeCache);
    } else {
        for (std::int64_t k = 0; k < melFeatures; ++k)
            for (std::int64_t j = 0; j < m; ++j)
                out[k * totalMelFrames + preEncodeCache + j] = elementAt(chunkMel, k * s1 + j * s2);
    }
    return window;
}

// Keeps the last frames of the chunk: of 56 frames with a cache of 9, frames 47 to 55. A chunk
// shorter than the cache is kept whole, so the result may be narrower than preEncodeCache.
MLMultiArray StreamingTensors::extractMelCachePure(const Array& chunkMel, std::int64_t melFeatures,
                                                   std::int64_t preEncodeCache) {
    const std::int64_t frames = chunkMel.shape()[2];
    const std::int64_t n = std::max<std::int64_t>(0, std::min(frames, preEncodeCache));
    MLMultiArray cache({1, melFeatures, n}, MLMultiArrayDataType::float32);
    float* out = static_cast<float*>(cache.dataPointer());
    const std::int64_t s1 = stride(chunkMel, 1), s2 = stride(chunkMel, 2);
    for (std::int64_t k = 0; k < melFeatures; ++k)
        for (std::int64_t j = 0; j < n; ++j) out[k * n + j] = elementAt(chunkMel, k * s1 + (frames - n + j) * s2);
    return cache;
}

// Time is the last axis here. For a packed {1, 1024, 7} tensor, step 3 reads offsets 3, 10, 17 and
// so on. The target must be float32 with room for the whole second dimension, and its old content
// is overwritten.
void StreamingTensors::fillEncoderStep(const Array& into, const Array& encoded, std::int64_t timeIndex) {
    const std::int64_t d = encoded.shape()[1];
    const std::int64_t s1 = stride(encoded, 1), s2 = stride(encoded, 2);
    float* out = static_cast<float*>(into.dataPointer());
    for (std::int64_t i = 0; i < d; ++i) out[i] = elementAt(encoded, i * s1 + timeIndex * s2);
}

// Allocates a new array, so the step outlives later calls, unlike one written to a reused buffer.
MLMultiArray StreamingTensors::extractEncoderStep(const Array& encoded, std::int64_t timeIndex) {
    MLMultiArray step({1, encoded.shape()[1], 1}, MLMultiArrayDataType::float32);
    fillEncoderStep(step, encoded, timeIndex);
    return step;
}

// Time is the middle axis here, the reverse of fillEncoderStep. In a packed {1, 4, 640} tensor,
// step 2 starts at offset 1280.
void StreamingTensors::fillEncoderProjStep(const Array& into, const Array& encoderProj, std::int64_t timeIndex) {
    const std::int64_t p = encoderProj.shape()[2];
    const std::int64_t s1 = stride(encoderProj, 1), s2 = stride(encoderProj, 2);
    float* out = static_cast<float*>(into.dataPointer());
    for (std::int64_t i = 0; i < p; ++i) out[i] = elementAt(encoderProj, timeIndex * s1 + i * s2);
}

MLMultiArray StreamingTensors::extractEncoderProjStep(const Array& encoderProj, std::int64_t timeIndex) {
    MLMultiArray step({1, 1, encoderProj.shape()[2]}, MLMultiArrayDataType::float32);
    fillEncoderProjStep(step, encoderProj, timeIndex);
    return step;
}

// Takes the first time step; any later ones are ignored.
MLMultiArray StreamingTensors::sliceDecoderOutput(const Array& decoderOut) {
    const std::int64_t h = decoderOut.shape()[1];
    MLMultiArray step({1, h, 1}, MLMultiArrayDataType::float32);
    float* out = static_cast<float*>(step.dataPointer());
    const std::int64_t s1 = stride(decoderOut, 1);
    for (std::int64_t i = 0; i < h; ++i) out[i] = elementAt(decoderOut, i * s1);
    return step;
}

// Scans the elements in flat order without using strides, so the logits must be packed. Ties go to
// the lowest index: {0.1, 0.7, 0.7} gives 1. An empty array gives 0, which looks the same as a
// real hit at index 0.
std::int64_t StreamingTensors::findMaxIndex(const Array& logits) {
    const std::int64_t n = logits.count();
    if (n <= 0) return 0;
    std::int64_t best = 0;
    if (logits.dataType() == MLMultiArrayDataType::float32) {
        const float* values = static_cast<const float*>(logits.dataPointer());
        float bestValue = values[0];
        for (std::int64_t i = 1; i < n; ++i)
            if (values[i] > bestValue) {
                bestValue = values[i];
                best = i;
            }
        return best;
    }
    float bestValue = elementAt(logits, 0);
    for (std::int64_t i = 1; i < n; ++i) {
        const float v = elementAt(logits, i);
        if (v > bestValue) {
            bestValue = v;
            best = i;
        }
    }
    return best;
}

}  // namespace brookvoice
