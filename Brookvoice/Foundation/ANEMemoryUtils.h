#pragma once
// Model input arrays laid out for the accelerator: memory on a 64-byte
// boundary and the innermost dimension padded to a multiple of 16 elements.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

class ANEMemoryError : public std::runtime_error {
public:
    enum class Code { allocationFailed, invalidShape, unsupportedDataType };
    explicit ANEMemoryError(Code code);
    Code code() const { return code_; }

private:
    Code code_;
};

struct ANEMemoryUtils {
    static constexpr std::size_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    // Innermost stride 1, the next the innermost dimension rounded up to 16,
    // each further one the product of the next inner stride and dimension.
    static MLMultiArray::Shape calculateOptimalStrides(const MLMultiArray::Shape& shape);
    // A new array with padded strides over 64-byte aligned memory (at least
    // 64 bytes), freed with the array. Throws ANEMemoryError.
    static MLMultiArray createAlignedArray(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType,
                                           bool zeroClear);
    // A view sharing the source's memory from `offset` elements in, with the
    // given strides (or the padded ones). Throws invalidShape when it would
    // reach past the source's storage.
    static MLMultiArray createZeroCopyView(const MLMultiArray& source, std::int64_t offset,
                                           const MLMultiArray::Shape& shape,
                                           const std::optional<MLMultiArray::Shape>& strides = std::nullopt);
    // Copies between two arrays of the same shape and type whose innermost
    // stride is 1, row by row when their strides differ. Throws invalidShape
    // when the arrays do not meet those conditions.
    static void strideAwareCopy(const MLMultiArray& source, const MLMultiArray& destination);
    // A float16 aligned copy of a float32 array. Throws unsupportedDataType
    // for other element types.
    static MLMultiArray convertToFloat16(const MLMultiArray& input);
    static std::size_t getElementSize(MLMultiArrayDataType dataType);
};

}  // namespace brookvoice
