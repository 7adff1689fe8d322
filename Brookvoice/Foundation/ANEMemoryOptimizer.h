#pragma once
// A pool of reusable aligned model-input arrays by key, with a bulk copy of
// samples and bounded views. Each key belongs to one user at a time: the lock
// guards the pool's map, not the arrays' contents.
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "Brookvoice/Foundation/ANEMemoryUtils.h"

namespace brookvoice {

class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;

    // A zeroed aligned array; failures become DiarizerError(memoryAllocationFailed).
    MLMultiArray createAlignedArray(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType);
    // The pooled array under `key` when its shape and type match, else a new
    // zeroed one stored under the key.
    MLMultiArray getPooledBuffer(const std::string& key, const MLMultiArray::Shape& shape,
                                 MLMultiArrayDataType dataType);
    void initializePooledBuffer(const std::string& key, const MLMultiArray::Shape& shape,
                                MLMultiArrayDataType dataType);
    void clearBufferPool();
    std::size_t pooledBufferCount() const;

    // Copies samples into a float32 destination's storage from `offset`; with
    // `pad`, zeroes the rest of its element count. Other types are skipped.
    void optimizedCopy(std::span<const float> source, const MLMultiArray& destination, std::int64_t offset,
                       bool pad);
    // A view of `shape` (padded strides) over the source's memory from
    // `offset` elements. Throws DiarizerError(invalidArrayBounds) when it does
    // not fit inside the source.
    MLMultiArray createZeroCopyView(const MLMultiArray& source, const MLMultiArray::Shape& shape,
                                    std::int64_t offset);

private:
    std::map<std::string, MLMultiArray> bufferPool_;
    mutable std::mutex bufferLock_;
};

}  // namespace brookvoice
