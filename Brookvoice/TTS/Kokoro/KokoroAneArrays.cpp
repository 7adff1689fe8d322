/*
 * Builds model input arrays of a given shape and element type from vectors or other arrays, and
 * reads arrays back into float vectors. The array overloads and readFloats first ask isContiguous
 * whether memory order equals element order; if so they copy or convert straight from the buffer,
 * otherwise they go element by element through value. Elements keep their linear order, so a new
 * shape regroups the values without transposing them.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneArrays.h"

#include <cstring>

namespace brookvoice {

namespace {

using platform::ml::MLMultiArrayDataType;

// An empty shape gives 1, and any zero dimension gives 0.
std::int64_t countOf(const KokoroAneArrays::Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

// The slow path for padded layouts and other element types; indexed access leaves strides and
// conversion to the array, at the cost of a call per element.
void genericCopy(const KokoroAneArrays::Array& source, KokoroAneArrays::Array& destination, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) destination.setValue(i, float(source.value(i)));
}

}  // namespace

KokoroAneArrays::Array KokoroAneArrays::int32Array(const Shape& shape, const std::vector<std::int32_t>& values) {
    Array array(shape, MLMultiArrayDataType::int32);
    // The length comes from values, not from shape, so the shape has to provide room for at least
    // values.size() elements.
    std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

KokoroAneArrays::Array KokoroAneArrays::float16Array(const Shape& shape, const std::vector<float>& values) {
    Array array(shape, MLMultiArrayDataType::float16);
    // Half floats are handled as raw 16-bit patterns, so each value is converted before it is
    // stored.
    auto* out = static_cast<std::uint16_t*>(array.dataPointer());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = platform::ml::floatToHalf(values[i]);
    return array;
}

KokoroAneArrays::Array KokoroAneArrays::float32Array(const Shape& shape, const std::vector<float>& values) {
    Array array(shape, MLMultiArrayDataType::float32);
    std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

KokoroAneArrays::Array KokoroAneArrays::float16Array(const Shape& shape, const Array& source) {
    Array array(shape, MLMultiArrayDataType::float16);
    // Taken from the requested shape, so source must hold at least this many elements.
    const std::int64_t count = countOf(shape);
    // Both sides are checked, because a new array may have padded strides as well.
    if (isContiguous(source) && isContiguous(array)) {
        if (source.dataType() == MLMultiArrayDataType::float16) {
            std::memcpy(array.dataPointer(), source.dataPointer(), std::size_t(count) * 2);
            return array;
        }
        if (source.dataType() == MLMultiArrayDataType::float32) {
            const auto* in = static_cast<const float*>(source.dataPointer());
            auto* out = static_cast<std::uint16_t*>(array.dataPointer());
            for (std::int64_t i = 0; i < count; ++i) out[i] = platform::ml::floatToHalf(in[i]);
            return array;
        }
    }
    genericCopy(source, array, count);
    return array;
}

KokoroAneArrays::Array KokoroAneArrays::float32Array(const Shape& shape, const Array& source) {
    Array array(shape, MLMultiArrayDataType::float32);
    const std::int64_t count = countOf(shape);
    // Mirrors the float16 overload: equal types are copied as bytes, half floats are widened one
    // by one, and the rest takes the generic path.
    if (isContiguous(source) && isContiguous(array)) {
        if (source.dataType() == MLMultiArrayDataType::float32) {
            std::memcpy(array.dataPointer(), source.dataPointer(), std::size_t(count) * 4);
            return array;
        }
        if (source.dataType() == MLMultiArrayDataType::float16) {
            const auto* in = static_cast<const std::uint16_t*>(source.dataPointer());
            auto* out = static_cast<float*>(array.dataPointer());
            for (std::int64_t i = 0; i < count; ++i) out[i] = platform::ml::halfToFloat(in[i]);
            return array;
        }
    }
    genericCopy(source, array, count);
    return array;
}

std::vector<float> KokoroAneArrays::readFloats(const Array& array) {
    const std::int64_t count = array.count();
    // A negative count is treated as zero, and the early return leaves the data pointer of an
    // empty array untouched.
    std::vector<float> out(std::size_t(count < 0 ? 0 : count));
    if (out.empty()) return out;
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), array.dataPointer(), out.size() * 4);
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        const auto* in = static_cast<const std::uint16_t*>(array.dataPointer());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = platform::ml::halfToFloat(in[i]);
    } else {
        // Reached for padded arrays and for element types such as int32, whose values are
        // converted to float.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(array.value(std::int64_t(i)));
    }
    return out;
}

// Walks from the last dimension to the first, comparing each stride with the product of the sizes
// after it. Shape {2, 3} needs strides {3, 1}; {4, 1} means padded rows and gives false.
bool KokoroAneArrays::isContiguous(const Array& array) {
    const Shape& shape = array.shape();
    const Shape& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        // A dimension of size 0 or 1 is never stepped along, so its stride is ignored and it
        // leaves expected unchanged.
        if (shape[i] >= 2 && strides[i] != expected) return false;
        expected *= shape[i] <= 1 ? 1 : shape[i];
    }
    return true;
}

}  // namespace brookvoice
