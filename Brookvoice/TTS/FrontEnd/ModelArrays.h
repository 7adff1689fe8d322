#pragma once
// Multi-array helpers the front end's models share.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace brookvoice::model_arrays {

// A new int32 array of the given shape holding the values in order; throws
// std::invalid_argument when their count does not fill the shape.
platform::ml::MLMultiArray int32Array(const std::vector<std::int32_t>& values, platform::ml::MLMultiArray::Shape shape);

// The index j of the largest score at (0, row, j) of a [1, T, V] score array
// (the first of equal scores; 0 when V is 0), or nothing when the array does
// not have that form or is too short for `row`.
std::optional<std::int64_t> argmaxAtRow(const platform::ml::MLMultiArray& logits, std::int64_t row);

// The elements as single-precision floats in row-major order.
std::vector<float> flattened(const platform::ml::MLMultiArray& array);

}  // namespace brookvoice::model_arrays
