/*
 * Moves values between model arrays and plain float vectors, and picks typed arrays out of model
 * results. Contiguous float32 data is copied in bulk; other layouts go element by element through
 * the array's own index mapping. A null array or an unexpected element type gives an empty
 * optional when reading and is a no-op when filling.
 */
#include "Brookvoice/StreamingDiarization/ModelArrays.h"

#include <algorithm>
#include <cstring>

namespace brookvoice::model_arrays {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Every logical element through the array's own element access (strides
// and element type honoured).
std::vector<float> readAll(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return values;
}

}  // namespace

std::optional<std::vector<float>> readFloat32(const MLMultiArray& array) {
    if (!array || array.dataType() != MLMultiArrayDataType::float32) return std::nullopt;
    if (array.isContiguous()) {
        const auto* data = static_cast<const float*>(array.dataPointer());
        return std::vector<float>(data, data + array.count());
    }
    return readAll(array);
}

std::optional<std::vector<float>> readFloat16(const MLMultiArray& array) {
    if (!array || array.dataType() != MLMultiArrayDataType::float16) return std::nullopt;
    // Has no bulk path even for contiguous data, because each element must be widened to float.
    return readAll(array);
}

std::optional<MLMultiArray> output(const platform::ml::MLFeatureProvider& provider, const std::string& name,
                                   MLMultiArrayDataType type) {
    auto value = provider.featureValue(name);
    // A missing name, a value that is no array and an array of another type all look the same to
    // the caller.
    if (!value || !value->multiArrayValue() || value->multiArrayValue().dataType() != type) return std::nullopt;
    return value->multiArrayValue();
}

void fillFloat32(const MLMultiArray& array, std::span<const float> source) {
    if (!array || array.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t count = array.count();
    const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(source.size()));
    auto* data = static_cast<float*>(array.dataPointer());
    if (array.isContiguous()) {
        // An empty span may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (n > 0) std::memcpy(data, source.data(), static_cast<std::size_t>(n) * sizeof(float));
        // Clears what an earlier, longer fill left behind: with 6 elements and 4 source values,
        // elements 4 and 5 become 0.
        std::fill(data + n, data + count, 0.0f);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i)
        data[array.storageOffset(i)] = i < n ? source[static_cast<std::size_t>(i)] : 0.0f;
}

void zeroStorage(const MLMultiArray& array) {
    if (!array) return;
    // Uses the storage extent rather than the element count, so with padded strides the last
    // elements are reached and the gaps are cleared too.
    std::memset(array.dataPointer(), 0,
                static_cast<std::size_t>(array.storageExtent()) * platform::ml::elementSize(array.dataType()));
}

}  // namespace brookvoice::model_arrays
