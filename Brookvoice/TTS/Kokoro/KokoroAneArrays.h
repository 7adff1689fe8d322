#pragma once
// Dense model arrays for the Kokoro stages, and conversions between fp32
// and fp16 copies of stage outputs.
#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

struct KokoroAneArrays {
    using Array = platform::ml::MLMultiArray;
    using Shape = Array::Shape;

    // The value count must match the shape (the callers guarantee it).
    static Array int32Array(const Shape& shape, const std::vector<std::int32_t>& values);
    static Array float16Array(const Shape& shape, const std::vector<float>& values);
    static Array float32Array(const Shape& shape, const std::vector<float>& values);
    // A dense copy of the source's first count(shape) elements.
    static Array float16Array(const Shape& shape, const Array& source);
    static Array float32Array(const Shape& shape, const Array& source);
    // The elements in linear (row-major) order as floats.
    static std::vector<float> readFloats(const Array& array);
    // Whether the strides are those of a dense row-major layout; dimensions
    // of size 0 or 1 may have any stride.
    static bool isContiguous(const Array& array);
};

}  // namespace brookvoice
