/*
 * Allocates, clears and duplicates the recurrent caches of an LS-EEND model. The metadata fixes
 * the shapes once, at construction; afterwards reset and the two-record copy work in place, so
 * whoever shares the arrays sees the change. The copy that returns a record allocates new arrays
 * instead and leaves the source independent of the result.
 */
#include "Brookvoice/StreamingDiarization/LSEENDState.h"

#include "Brookvoice/StreamingDiarization/ModelArrays.h"

namespace brookvoice {

namespace {

MLMultiArray aligned(const MLMultiArray::Shape& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

}  // namespace

// With 256 units and 4 heads, headDim is 64 and encRetKv holds one 64 by 64 block per head and
// encoder layer. Only decRetKv has a dimension for the decoder's speaker slots.
LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(aligned({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale(aligned({m.encNLayers, 1})),
      encConvCache(aligned({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow(aligned({1, m.nUnits, 2 * m.convDelay})),
      decRetKv(aligned({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale(aligned({m.decNLayers, 1})) {}

void LSEENDState::reset() {
    for (const auto* array : {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale})
        model_arrays::zeroStorage(*array);
}

LSEENDState LSEENDState::copy() const {
    LSEENDState out;
    auto clone = [](const MLMultiArray& from) {
        // The zero fill is skipped because the copy on the next line writes every element.
        MLMultiArray to = ANEMemoryUtils::createAlignedArray(from.shape(), from.dataType(), false);
        ANEMemoryUtils::strideAwareCopy(from, to);
        return to;
    };
    out.encRetKv = clone(encRetKv);
    out.encRetScale = clone(encRetScale);
    out.encConvCache = clone(encConvCache);
    out.cnnWindow = clone(cnnWindow);
    out.decRetKv = clone(decRetKv);
    out.decRetScale = clone(decRetScale);
    return out;
}

void LSEENDState::copy(LSEENDState& to) const {
    ANEMemoryUtils::strideAwareCopy(encRetKv, to.encRetKv);
    ANEMemoryUtils::strideAwareCopy(encRetScale, to.encRetScale);
    ANEMemoryUtils::strideAwareCopy(encConvCache, to.encConvCache);
    ANEMemoryUtils::strideAwareCopy(cnnWindow, to.cnnWindow);
    ANEMemoryUtils::strideAwareCopy(decRetKv, to.decRetKv);
    ANEMemoryUtils::strideAwareCopy(decRetScale, to.decRetScale);
}

}  // namespace brookvoice
