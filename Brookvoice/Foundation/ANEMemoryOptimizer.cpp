/*
 * Hands out aligned arrays, either fresh or kept in a pool by key, and copies samples into them or
 * opens views on them. Allocation and stride rules come from ANEMemoryUtils. The pool map is the
 * only state, and the methods that touch it take the same lock; createAlignedArray takes none,
 * which lets them call it while holding theirs.
 */
#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"

#include <algorithm>
#include <cstring>

#include "Brookvoice/Foundation/DiarizerError.h"

namespace brookvoice {

MLMultiArray ANEMemoryOptimizer::createAlignedArray(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception&) {
        // A negative dimension ends up here too, so the caller sees the same code for a bad shape
        // as for exhausted memory.
        throw DiarizerError(DiarizerError::Code::memoryAllocationFailed);
    }
}

MLMultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const MLMultiArray::Shape& shape,
                                                 MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    auto it = bufferPool_.find(key);
    // Nothing is cleared on a hit, so the caller must expect the contents of the previous use.
    // Another shape or type under the same key replaces the entry below.
    if (it != bufferPool_.end() && it->second.shape() == shape && it->second.dataType() == dataType)
        return it->second;
    MLMultiArray array = createAlignedArray(shape, dataType);
    bufferPool_.insert_or_assign(key, array);
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const MLMultiArray::Shape& shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    // Allocates even when a matching entry exists. Since the pool is changed only afterwards, a
    // failed allocation leaves the old entry in place.
    MLMultiArray array = createAlignedArray(shape, dataType);
    bufferPool_.insert_or_assign(key, array);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() const {
    std::lock_guard lock(bufferLock_);
    return bufferPool_.size();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, const MLMultiArray& destination,
                                       std::int64_t offset, bool pad) {
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t count = destination.count();
    // An offset outside the array writes nothing rather than outside memory.
    if (offset < 0 || offset > count) return;
    // Clamped to the room left: 100 samples at offset 950 of 1000 elements copy 50.
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(source.size()), count - offset);
    auto* storage = static_cast<float*>(destination.dataPointer());
    if (n > 0) std::memcpy(storage + offset, source.data(), static_cast<std::size_t>(n) * sizeof(float));
    // Elements before the offset keep their values, even with pad set.
    if (pad && offset + n < count) std::fill(storage + offset + n, storage + count, 0.0f);
}

MLMultiArray ANEMemoryOptimizer::createZeroCopyView(const MLMultiArray& source, const MLMultiArray::Shape& shape,
                                                    std::int64_t offset) {
    std::int64_t viewElements = 1;
    for (auto d : shape) {
        if (d < 0) throw DiarizerError(DiarizerError::Code::invalidArrayBounds);
        viewElements *= d;
    }
    const auto strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    // With padded rows a view reaches further than its element count; check
    // the storage it really touches as well, so it stays inside the source.
    std::int64_t reach = viewElements == 0 ? 0 : 1;
    // Shape {2, 20} gets strides {32, 1}, so the view reaches 1 + 1 * 32 + 19 * 1 = 52 elements
    // although it holds only 40.
    for (std::size_t i = 0; i < shape.size() && viewElements > 0; ++i) reach += (shape[i] - 1) * strides[i];
    if (offset < 0 || offset + viewElements > source.count() || offset + reach > source.storageExtent())
        throw DiarizerError(DiarizerError::Code::invalidArrayBounds);
    auto* base = static_cast<std::uint8_t*>(source.dataPointer()) +
                 static_cast<std::size_t>(offset) * ANEMemoryUtils::getElementSize(source.dataType());
    // The deleter stays empty because the memory belongs to the source, whose retainer is passed
    // along instead.
    return MLMultiArray(base, shape, source.dataType(), strides, {}, source.retainer());
}

}  // namespace brookvoice
