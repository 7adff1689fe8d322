/*
 * Copies a model output into a float vector after checking presence, element type and size, in
 * that order. The overload without a count takes the array's own count and passes it on.
 */
#include "Brookvoice/Diarization/ModelOutputReader.h"

#include <cstring>

#include "Brookvoice/Diarization/OfflineDiarizationError.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::vector<float> readModelFloats(const MLMultiArray& array, std::int64_t count, const std::string& what) {
    if (!array) throw OfflineDiarizationError::processingFailed(what + " output is missing");
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16 &&
        type != MLMultiArrayDataType::float64)
        throw OfflineDiarizationError::processingFailed(what + " output has element type " +
                                                        platform::ml::dataTypeName(type) + ", expected float32");
    const std::int64_t available = array.count();
    // Checked before the allocation, so a negative count is never turned into a huge size.
    if (count < 0 || available < count)
        throw OfflineDiarizationError::processingFailed(what + " output holds " + std::to_string(available) +
                                                        " values, expected " + std::to_string(count));
    std::vector<float> out(static_cast<std::size_t>(count));
    if (count == 0) return out;
    // A raw copy is right only for packed float32. Other types and strided layouts go element by
    // element through `value`, which takes a logical index.
    if (type == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(out.data(), array.dataPointer(), static_cast<std::size_t>(count) * sizeof(float));
        return out;
    }
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return out;
}

std::vector<float> readModelFloats(const MLMultiArray& array, const std::string& what) {
    // Needed here as well, because `array.count()` below is evaluated before the other overload
    // can test the array.
    if (!array) throw OfflineDiarizationError::processingFailed(what + " output is missing");
    return readModelFloats(array, array.count(), what);
}

}  // namespace brookvoice
