#pragma once
// The small tensor routines of the streaming recogniser: the encoder's input
// window from the carried mel cache and a chunk's mel frames, the next mel
// cache, one frame of the encoder outputs for a decode step, the first step
// of a decoder output, and the argmax over logits.
//
// Sources are read through their own strides (non-contiguous arrays are
// fine) as 32-bit floats; the arrays made here are contiguous 32-bit floats.
// Callers keep time indices inside the time axis and channel counts at or
// above `melFeatures` where channels are read.
#include <cstdint>

#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

struct StreamingTensors {
    using Array = platform::ml::MLMultiArray;

    // [1, melFeatures, totalMelFrames]: the cache's frames first, zeros up to
    // frame `preEncodeCache`, then the chunk's frames (at most
    // totalMelFrames - preEncodeCache of them), zeros after. `melCache` may
    // be an empty handle (no cache yet).
    static Array prependMelCachePure(const Array& melCache, const Array& chunkMel, std::int64_t totalMelFrames,
                                     std::int64_t melFeatures, std::int64_t preEncodeCache);
    // [1, melFeatures, n]: the chunk's last n = min(frames, preEncodeCache) frames.
    static Array extractMelCachePure(const Array& chunkMel, std::int64_t melFeatures, std::int64_t preEncodeCache);

    // Frame t of "encoded" [1, D, T] into the first D storage elements of a
    // contiguous buffer holding at least D elements.
    static void fillEncoderStep(const Array& into, const Array& encoded, std::int64_t timeIndex);
    // The same as a new [1, D, 1].
    static Array extractEncoderStep(const Array& encoded, std::int64_t timeIndex);
    // Frame t of "encoder_proj" [1, T, P] into the first P elements of a buffer.
    static void fillEncoderProjStep(const Array& into, const Array& encoderProj, std::int64_t timeIndex);
    // The same as a new [1, 1, P].
    static Array extractEncoderProjStep(const Array& encoderProj, std::int64_t timeIndex);
    // Step 0 of a decoder output [1, H, U] as a new [1, H, 1].
    static Array sliceDecoderOutput(const Array& decoderOut);
    // Index of the largest element in storage order; the lowest among equals.
    static std::int64_t findMaxIndex(const Array& logits);

    // One element as a float, by its storage offset, whatever the element type.
    static float elementAt(const Array& array, std::int64_t storageOffset);
};

}  // namespace brookvoice
