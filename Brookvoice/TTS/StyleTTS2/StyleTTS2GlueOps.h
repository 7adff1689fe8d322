#pragma once
// The arithmetic between the StyleTTS2 stages: durations from logits, the
// token-to-frame alignment and its products, transposes, the one-frame
// decoder shift and the style blend; and the helpers that move flat lists
// into and out of model arrays. Matrices are flat, row-major.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

struct StyleTTS2GlueOps {
    // One duration per token of [1, T, C] logits: the rounded sum of the
    // sigmoids, at least 1. Throws invalidTensorShape for another rank.
    static std::vector<std::int64_t> roundDurations(const platform::ml::MLMultiArray& logits);
    // (N x F matrix, F) with F the sum of the durations.
    static std::pair<std::vector<float>, std::int64_t> buildAlignmentMatrix(const std::vector<std::int64_t>& durations);
    static std::vector<float> matmulAligned(const std::vector<float>& features, std::int64_t channels,
                                            std::int64_t realN, const std::vector<float>& alignment,
                                            std::int64_t totalFrames);
    static std::vector<float> transposeLast2D(const std::vector<float>& matrix, std::int64_t rows, std::int64_t cols);
    // Each row's frames moved on by one, the first repeated, the last dropped.
    static std::vector<float> hifiganShift(const std::vector<float>& matrix, std::int64_t channels,
                                           std::int64_t frames);
    // (ref128, s128).
    static std::pair<std::vector<float>, std::vector<float>> blendStyle(const std::vector<float>& sPred256,
                                                                        const std::vector<float>& refS256,
                                                                        float alpha, float beta);
};

struct StyleTTS2MultiArray {
    static platform::ml::MLMultiArray makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape);
    static platform::ml::MLMultiArray makeInt32(const std::vector<std::int32_t>& values,
                                                const std::vector<std::int64_t>& shape);
    // Every element as a float, in logical order.
    static std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);
    static std::vector<std::int64_t> shape(const platform::ml::MLMultiArray& array);
    // "[1, 40]".
    static std::string shapeText(const std::vector<std::int64_t>& shape);
};

}  // namespace brookvoice
