#pragma once
// A pool of reusable zeroed multi-arrays by shape and element type, so that
// per-window model inputs are not allocated and aligned each time. Callers
// are served one at a time; an array handed out belongs to its caller until
// it is returned, and must not be returned twice.
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Brookvoice/Foundation/ANEMemoryUtils.h"

namespace brookvoice {

class MLArrayCache {
public:
    struct CacheKey {
        MLMultiArray::Shape shape;
        MLMultiArrayDataType dataType;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const;
    };

    explicit MLArrayCache(std::size_t maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

    // A zeroed array of the shape and type, from the pool when it has one.
    // Throws ANEMemoryError when a new one cannot be made.
    MLMultiArray getArray(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType);
    // Zeroes the array and keeps it, unless the key's share of the pool is full.
    void returnArray(const MLMultiArray& array);
    // Fills the pool for each pair (at most 5 arrays each); never throws.
    void prewarm(const std::vector<std::pair<MLMultiArray::Shape, MLMultiArrayDataType>>& shapes);
    void clear();

    std::size_t pooledCount(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType) const;
    std::size_t maxCacheSize() const { return maxCacheSize_; }

    // How new arrays are made (tests replace it to make allocation fail).
    using Allocator = std::function<MLMultiArray(const MLMultiArray::Shape&, MLMultiArrayDataType)>;
    void setAllocatorForTesting(Allocator allocator);

private:
    MLMultiArray allocate(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType);

    mutable std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<MLMultiArray>, CacheKeyHash> cache_;
    std::size_t maxCacheSize_;
    Allocator allocator_;
};

// The process-wide cache (limit 100).
MLArrayCache& sharedMLArrayCache();

}  // namespace brookvoice
