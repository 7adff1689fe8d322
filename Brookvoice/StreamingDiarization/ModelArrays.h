#pragma once
// Reading and writing model arrays in logical (row-major) order whatever
// their strides, for the streaming diarizers.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/MLFeatureValue.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice::model_arrays {

// Every element of a float32 array, or nothing for another element type.
std::optional<std::vector<float>> readFloat32(const platform::ml::MLMultiArray& array);
// Every element of a float16 array widened to float32, or nothing.
std::optional<std::vector<float>> readFloat16(const platform::ml::MLMultiArray& array);
// The float32 array of a named output, or nothing.
std::optional<platform::ml::MLMultiArray> output(const platform::ml::MLFeatureProvider& provider,
                                                 const std::string& name,
                                                 platform::ml::MLMultiArrayDataType type);

// Copies the first min(count, source size) values into a float32 array in
// logical order and zeroes the rest; other element types are left alone.
void fillFloat32(const platform::ml::MLMultiArray& array, std::span<const float> source);
// Zeroes the whole storage of an array.
void zeroStorage(const platform::ml::MLMultiArray& array);

}  // namespace brookvoice::model_arrays
