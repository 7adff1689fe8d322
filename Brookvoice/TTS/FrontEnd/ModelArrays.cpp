/*
 * Moves data between plain vectors and multi-arrays: token ids go in as int32 tensors, and model
 * output comes back as a best index or as floats. Reads use the raw buffer when the element type
 * allows it and otherwise fetch and convert one element at a time.
 */
#include "Brookvoice/TTS/FrontEnd/ModelArrays.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace brookvoice::model_arrays {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

MLMultiArray int32Array(const std::vector<std::int32_t>& values, MLMultiArray::Shape shape) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::int32);
    // The counts must agree before the copy below, which takes its length from the vector and
    // would overrun a smaller array.
    if (array.count() != static_cast<std::int64_t>(values.size()))
        throw std::invalid_argument("expected " + std::to_string(array.count()) + " values, got " +
                                    std::to_string(values.size()));
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::optional<std::int64_t> argmaxAtRow(const MLMultiArray& logits, std::int64_t row) {
    if (!logits) return std::nullopt;
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || row < 0 || shape[1] <= row) return std::nullopt;
    const std::int64_t width = shape[2];
    std::int64_t best = 0;
    // With a strict comparison from minus infinity, NaN never wins, so a row holding nothing but
    // NaN yields index 0.
    float bestScore = -std::numeric_limits<float>::infinity();
    const auto& strides = logits.strides();
    // Strides count elements here, because the buffer is indexed as floats. With strides[1] = 8
    // and strides[2] = 1, row 2 starts at element 16.
    const std::int64_t base = row * strides[1];
    if (logits.dataType() == MLMultiArrayDataType::float32) {
        const float* data = static_cast<const float*>(logits.dataPointer());
        for (std::int64_t j = 0; j < width; ++j) {
            const float score = data[base + j * strides[2]];
            if (score > bestScore) {
                bestScore = score;
                best = j;
            }
        }
        return best;
    }
    for (std::int64_t j = 0; j < width; ++j) {
        const float score = static_cast<float>(logits.valueAt({0, row, j}));
        if (score > bestScore) {
            bestScore = score;
            best = j;
        }
    }
    return best;
}

std::vector<float> flattened(const MLMultiArray& array) {
    std::vector<float> out(static_cast<std::size_t>(array.count()));
    // A block copy gives the right order only when the elements lie without gaps; a padded float32
    // array takes the loop below.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        if (!out.empty()) std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
        return out;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return out;
}

}  // namespace brookvoice::model_arrays
