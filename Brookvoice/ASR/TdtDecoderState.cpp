/*
 * Holds the decoder's recurrent state between windows. A state starts with zeroed hidden and cell
 * arrays, update swaps in the arrays a prediction returned, and reset brings the same object back
 * to its starting values. The duration lookup at the end is independent of that state.
 */
#include "Brookvoice/ASR/TdtDecoderState.h"

#include <cstring>
#include <exception>
#include <string>

#include "Brookvoice/Foundation/ANEMemoryUtils.h"
#include "Brookvoice/Foundation/ASRConstants.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

void zeroFloatArray(const platform::ml::MLMultiArray& array) {
    if (!array) return;
    // With no gaps between elements, one memset covers the storage, and all-zero bytes read as
    // 0.0. Otherwise elements are set one by one, which leaves the padding between them alone.
    if (array.isContiguous() || array.storageExtent() == array.count()) {
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.storageExtent()) * elementSize(array.dataType()));
        return;
    }
    MLMultiArray handle = array;
    for (std::int64_t i = 0; i < handle.count(); ++i) handle.setValue(i, 0.0);
}

TdtDecoderState::TdtDecoderState(std::int64_t decoderLayers) {
    const MLMultiArray::Shape shape = {decoderLayers, 1, ASRConstants::decoderHiddenSize};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    zeroFloatArray(hiddenState);
    zeroFloatArray(cellState);
}

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const ASRError&) {
        // Caught ahead of std::exception so that an ASRError keeps its own message instead of
        // being wrapped.
        throw;
    } catch (const std::exception& error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

void TdtDecoderState::reset() {
    zeroFloatArray(hiddenState);
    zeroFloatArray(cellState);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

void TdtDecoderState::update(const platform::ml::MLFeatureProvider& outputs) {
    // The handle is replaced, not the contents. An output that is absent or not a multi-array
    // leaves the previous array in place.
    if (auto h = outputs.featureValue("h_out"); h && h->multiArrayValue()) hiddenState = h->multiArrayValue();
    if (auto c = outputs.featureValue("c_out"); c && c->multiArrayValue()) cellState = c->multiArrayValue();
}

std::int64_t TdtDurationMapping::mapDurationBin(std::int64_t index, const std::vector<std::int64_t>& durationBins) {
    // Tested before the cast, since a negative index would become a huge unsigned one. With bins
    // {0, 2, 5}, index 2 gives 5 and index 3 throws.
    if (index < 0 || index >= static_cast<std::int64_t>(durationBins.size()))
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    return durationBins[static_cast<std::size_t>(index)];
}

}  // namespace brookvoice
