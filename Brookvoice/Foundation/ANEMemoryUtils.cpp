/*
 * Allocates, views, copies and converts arrays whose rows are padded for the accelerator.
 * calculateOptimalStrides sets the layout, and both the allocation and the default view build on
 * it. Because of the padding, an array's storage is larger than its element count, so sizes are
 * taken from strides and elements are reached through them. Failures are thrown as ANEMemoryError,
 * and no state is kept between calls.
 */
#include "Brookvoice/Foundation/ANEMemoryUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace brookvoice {

namespace {

std::string describe(ANEMemoryError::Code code) {
    switch (code) {
    case ANEMemoryError::Code::allocationFailed: return "Failed to allocate aligned memory.";
    case ANEMemoryError::Code::invalidShape: return "Invalid array shape.";
    case ANEMemoryError::Code::unsupportedDataType: return "Unsupported array data type.";
    }
    return "Array memory error.";
}

// Storage spanned by the outermost dimension, padding included: shape {3, 20} with strides {32, 1}
// gives 96 elements, not 60.
std::int64_t outerExtent(const MLMultiArray::Shape& shape, const MLMultiArray::Shape& strides) {
    return shape.empty() ? 0 : strides[0] * shape[0];
}

}  // namespace

ANEMemoryError::ANEMemoryError(Code code) : std::runtime_error(describe(code)), code_(code) {}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    // Types not listed above, float32 among them, count as 4 bytes.
    default: return 4;
    }
}

MLMultiArray::Shape ANEMemoryUtils::calculateOptimalStrides(const MLMultiArray::Shape& shape) {
    if (shape.empty()) return {};
    const std::size_t n = shape.size();
    // A one-dimensional shape keeps this stride of 1 and gets no padding.
    MLMultiArray::Shape strides(n, 1);
    if (n >= 2) {
        // Rounds up to whole tiles: 20 becomes (20 + 15) / 16 * 16 = 32, so shape {2, 3, 20} ends
        // with strides {96, 32, 1}.
        const std::int64_t row = ((shape[n - 1] + aneTileSize - 1) / aneTileSize) * aneTileSize;
        strides[n - 2] = row;
        // The test precedes the decrement, so the unsigned index stops after 0, and two dimensions
        // run no round at all.
        for (std::size_t i = n - 2; i-- > 0;) strides[i] = strides[i + 1] * shape[i + 1];
    }
    return strides;
}

MLMultiArray ANEMemoryUtils::createAlignedArray(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType,
                                                bool zeroClear) {
    for (auto d : shape)
        if (d < 0) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    const auto strides = calculateOptimalStrides(shape);
    const std::int64_t elements = outerExtent(shape, strides);
    const std::size_t size = getElementSize(dataType);
    // Half of the possible range is left free, so neither the byte product nor the rounding up
    // below can wrap.
    if (elements > static_cast<std::int64_t>(std::numeric_limits<std::size_t>::max() / size / 2))
        throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
    std::size_t bytes = static_cast<std::size_t>(elements) * size;
    // aligned_alloc expects a multiple of the alignment, and the minimum of one block keeps an
    // empty array from asking for 0 bytes. Five float32 values need 20 bytes and get 64; shape {3,
    // 20} needs 3 * 32 * 4 = 384, already six blocks.
    bytes = std::max<std::size_t>(((bytes + aneAlignment - 1) / aneAlignment) * aneAlignment, aneAlignment);
    void* memory = std::aligned_alloc(aneAlignment, bytes);
    if (!memory) throw ANEMemoryError(ANEMemoryError::Code::allocationFailed);
    if (zeroClear) std::memset(memory, 0, bytes);
    try {
        // Once the array is built, this deleter releases the memory; the catch below covers a
        // constructor that throws.
        return MLMultiArray(memory, shape, dataType, strides, [](void* p) { std::free(p); });
    } catch (...) {
        std::free(memory);
        throw;
    }
}

MLMultiArray ANEMemoryUtils::createZeroCopyView(const MLMultiArray& source, std::int64_t offset,
                                                const MLMultiArray::Shape& shape,
                                                const std::optional<MLMultiArray::Shape>& strides) {
    const auto viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    if (viewStrides.size() != shape.size() || offset < 0) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    for (auto d : shape)
        if (d < 0) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    const std::size_t size = getElementSize(source.dataType());
    const std::int64_t required = outerExtent(shape, viewStrides);
    // Measured with the source's own strides, so the padding after its last row counts as
    // available.
    const std::int64_t available = outerExtent(source.shape(), source.strides());
    // Caller strides need not be row-major: the element the view reaches last
    // may lie beyond stride(0) x d0, so the view's real reach is checked too.
    std::int64_t reach = 0;
    // A view with a zero dimension touches no element, so its reach stays 0.
    if (std::find(shape.begin(), shape.end(), 0) == shape.end()) {
        reach = 1;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (viewStrides[i] < 0) throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
            reach += (shape[i] - 1) * viewStrides[i];
        }
    }
    // A source of shape {4, 20} with padded rows has 4 * 32 = 128 elements. A {2, 20} view
    // requires 64: from offset 64 it just fits, from 65 it throws.
    if (static_cast<std::size_t>(offset + std::max(required, reach)) * size > static_cast<std::size_t>(available) * size)
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    auto* base = static_cast<std::uint8_t*>(source.dataPointer()) + static_cast<std::size_t>(offset) * size;
    return MLMultiArray(base, shape, source.dataType(), viewStrides, {}, source.retainer());
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& source, const MLMultiArray& destination) {
    const auto& shape = source.shape();
    if (shape != destination.shape() || source.dataType() != destination.dataType())
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    if (shape.empty()) return;
    // Rows are moved as whole blocks, which works only if the elements of a row lie next to each
    // other.
    if (source.strides().back() != 1 || destination.strides().back() != 1)
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape);
    const std::size_t size = getElementSize(source.dataType());
    const auto* from = static_cast<const std::uint8_t*>(source.dataPointer());
    auto* to = static_cast<std::uint8_t*>(destination.dataPointer());
    // Must come before the loop below, which copies a row before it tests any index against the
    // shape.
    if (source.count() == 0) return;
    if (source.strides() == destination.strides()) {
        // Both reach the same storage; copy only what the strides cover.
        std::memmove(to, from, static_cast<std::size_t>(source.storageExtent()) * size);
        return;
    }
    const std::size_t n = shape.size();
    const std::size_t rowBytes = static_cast<std::size_t>(shape[n - 1]) * size;
    if (n == 1) {
        std::memmove(to, from, rowBytes);
        return;
    }
    // Counts through all dimensions but the innermost like an odometer: the last index moves
    // fastest, and a full one returns to 0 and carries outward. Shape {2, 3, 20} takes six rounds,
    // from {0, 0} to {1, 2}.
    MLMultiArray::Shape index(n - 1, 0);
    while (true) {
        std::int64_t s = 0, d = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            s += index[i] * source.strides()[i];
            d += index[i] * destination.strides()[i];
        }
        // Only the row's own elements are copied, so padding in the destination keeps its old
        // contents.
        std::memmove(to + d * size, from + s * size, rowBytes);
        std::size_t i = n - 1;
        while (i-- > 0) {
            if (++index[i] < shape[i]) break;
            index[i] = 0;
        }
        // If every index has wrapped, the last i-- turns 0 into the largest size_t, which ends the
        // copy. After a break, i is still a valid dimension.
        if (i == static_cast<std::size_t>(-1)) break;
    }
}

MLMultiArray ANEMemoryUtils::convertToFloat16(const MLMultiArray& input) {
    if (input.dataType() != MLMultiArrayDataType::float32)
        throw ANEMemoryError(ANEMemoryError::Code::unsupportedDataType);
    // Clearing is skipped because the loop writes each element; padding between rows stays
    // uninitialised.
    MLMultiArray output = createAlignedArray(input.shape(), MLMultiArrayDataType::float16, false);
    const auto* from = static_cast<const float*>(input.dataPointer());
    auto* to = static_cast<std::uint16_t*>(output.dataPointer());
    // Element by element through both layouts, so padded rows convert too.
    const std::int64_t count = input.count();
    for (std::int64_t i = 0; i < count; ++i)
        to[output.storageOffset(i)] = platform::ml::floatToHalf(from[input.storageOffset(i)]);
    return output;
}

}  // namespace brookvoice
