/*
 * Turns duration logits into per-token frame counts, and those counts into a 0/1 matrix that
 * stretches token features over frames. The usual chain is roundDurations, buildAlignmentMatrix,
 * then matmulAligned, where the frame total returned by the second is the row width the third
 * needs. Matrix sizes travel as separate arguments and are not checked against the vectors, so
 * callers must keep them in step. The functions hold no state; the second group copies between
 * flat vectors and model arrays.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2GlueOps.h"

#include <cmath>
#include <cstring>
#include <string>

#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Five logits of 0 give sigmoids of 0.5 each, a sum of 2.5 and a duration of 3, as std::round
// takes halves away from zero. Only index 0 of the first axis is read.
std::vector<std::int64_t> StyleTTS2GlueOps::roundDurations(const MLMultiArray& logits) {
    const auto& shape = logits.shape();
    if (shape.size() != 3)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", StyleTTS2MultiArray::shapeText(shape));
    const std::int64_t T = shape[1], C = shape[2];
    std::vector<std::int64_t> durations;
    durations.reserve(std::size_t(T > 0 ? T : 0));
    for (std::int64_t t = 0; t < T; ++t) {
        float sum = 0.0f;
        for (std::int64_t c = 0; c < C; ++c) {
            const float x = float(logits.valueAt({0, t, c}));
            sum += 1.0f / (std::exp(-x) + 1.0f);
        }
        const double rounded = std::round(double(sum));
        // A NaN in the logits ends up as duration 1 instead of reaching the integer cast, which is
        // undefined for NaN. The floor of 1 keeps every token on at least one frame.
        std::int64_t d = std::isfinite(rounded) ? std::int64_t(rounded) : 1;
        durations.push_back(d < 1 ? 1 : d);
    }
    return durations;
}

// Durations {2, 1, 3} give 6 frames: row 0 is set in columns 0 and 1, row 1 in column 2, row 2 in
// columns 3 to 5. Durations must not be negative, or the cursor would run backwards.
std::pair<std::vector<float>, std::int64_t> StyleTTS2GlueOps::buildAlignmentMatrix(
    const std::vector<std::int64_t>& durations) {
    std::int64_t frames = 0;
    for (auto d : durations) frames += d;
    std::vector<float> matrix(durations.size() * std::size_t(frames), 0.0f);
    std::int64_t cursor = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        for (std::int64_t j = 0; j < durations[i]; ++j) matrix[i * std::size_t(frames) + std::size_t(cursor + j)] = 1.0f;
        cursor += durations[i];
    }
    return {std::move(matrix), frames};
}

// Multiplies channels x realN features by a realN x totalFrames alignment. With the 0/1 matrix
// above, each token's value is repeated over its frames: a channel {5, 7} with durations {2, 1}
// becomes {5, 5, 7}.
std::vector<float> StyleTTS2GlueOps::matmulAligned(const std::vector<float>& features, std::int64_t channels,
                                                   std::int64_t realN, const std::vector<float>& alignment,
                                                   std::int64_t totalFrames) {
    std::vector<float> out(std::size_t(channels * totalFrames), 0.0f);
    for (std::int64_t c = 0; c < channels; ++c) {
        float* row = out.data() + c * totalFrames;
        for (std::int64_t k = 0; k < realN; ++k) {
            const float a = features[std::size_t(c * realN + k)];
            if (a == 0.0f) continue;
            const float* b = alignment.data() + k * totalFrames;
            // Adding whole alignment rows keeps both pointers moving through adjacent memory.
            for (std::int64_t f = 0; f < totalFrames; ++f) row[f] += a * b[f];
        }
    }
    return out;
}

// A 2 x 3 matrix {1, 2, 3, 4, 5, 6} becomes the 3 x 2 matrix {1, 4, 2, 5, 3, 6}.
std::vector<float> StyleTTS2GlueOps::transposeLast2D(const std::vector<float>& matrix, std::int64_t rows,
                                                     std::int64_t cols) {
    std::vector<float> out(std::size_t(rows * cols));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) out[std::size_t(c * rows + r)] = matrix[std::size_t(r * cols + c)];
    return out;
}

// A row {1, 2, 3} becomes {1, 1, 2}, so the frame count does not change.
std::vector<float> StyleTTS2GlueOps::hifiganShift(const std::vector<float>& matrix, std::int64_t channels,
                                                  std::int64_t frames) {
    std::vector<float> out(std::size_t(channels * frames));
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* in = matrix.data() + c * frames;
        float* o = out.data() + c * frames;
        // With zero frames there is no first value to repeat.
        if (frames > 0) o[0] = in[0];
        for (std::int64_t t = 1; t < frames; ++t) o[t] = in[t - 1];
    }
    return out;
}

// alpha and beta weigh the prediction against the reference: 0 keeps the reference, 1 the
// prediction. alpha acts on values 0 to 127 and beta on 128 to 255, so both inputs need at least
// 256 values.
std::pair<std::vector<float>, std::vector<float>> StyleTTS2GlueOps::blendStyle(const std::vector<float>& sPred,
                                                                               const std::vector<float>& refS,
                                                                               float alpha, float beta) {
    std::vector<float> ref128(128), s128(128);
    for (std::size_t i = 0; i < 128; ++i) {
        ref128[i] = alpha * sPred[i] + (1.0f - alpha) * refS[i];
        s128[i] = beta * sPred[128 + i] + (1.0f - beta) * refS[128 + i];
    }
    return {std::move(ref128), std::move(s128)};
}

MLMultiArray StyleTTS2MultiArray::makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    MLMultiArray array(shape, MLMultiArrayDataType::float32);
    // Copies the smaller of the two sizes, so neither buffer is overrun; when values is shorter,
    // the remaining elements are not written here. The 4 is the byte size of a float32 element.
    std::memcpy(array.dataPointer(), values.data(), std::min<std::size_t>(values.size(), std::size_t(array.count())) * 4);
    return array;
}

MLMultiArray StyleTTS2MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                            const std::vector<std::int64_t>& shape) {
    MLMultiArray array(shape, MLMultiArrayDataType::int32);
    std::memcpy(array.dataPointer(), values.data(), std::min<std::size_t>(values.size(), std::size_t(array.count())) * 4);
    return array;
}

std::vector<float> StyleTTS2MultiArray::extractFloats(const MLMultiArray& array) {
    const std::int64_t count = array.count();
    std::vector<float> out(std::size_t(count > 0 ? count : 0));
    // A raw copy would follow memory order and pick up any gaps between rows, so such arrays are
    // read one element at a time by logical index.
    if (!array.isContiguous()) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(array.value(std::int64_t(i)));
        return out;
    }
    const void* data = array.dataPointer();
    switch (array.dataType()) {
        case MLMultiArrayDataType::float32: std::memcpy(out.data(), data, out.size() * 4); break;
        case MLMultiArrayDataType::float16:
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = platform::ml::halfToFloat(static_cast<const std::uint16_t*>(data)[i]);
            break;
        case MLMultiArrayDataType::float64:
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(static_cast<const double*>(data)[i]);
            break;
        case MLMultiArrayDataType::int32:
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(static_cast<const std::int32_t*>(data)[i]);
            break;
    }
    return out;
}

std::vector<std::int64_t> StyleTTS2MultiArray::shape(const MLMultiArray& array) { return array.shape(); }

std::string StyleTTS2MultiArray::shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    // The separator precedes each entry but the first; an empty shape gives "[]".
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace brookvoice
