/*
 * Keeps returned arrays in one list per shape and element type. getArray() takes from the list or
 * allocates, and returnArray() zeroes an array before storing it, so a pooled one can be handed
 * out as it is. One mutex guards the lists and the allocator.
 */
#include "Brookvoice/Foundation/MLArrayCache.h"

#include <algorithm>
#include <cstring>

namespace brookvoice {

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const {
    std::size_t h = std::hash<std::size_t>()(key.shape.size());
    auto combine = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    for (auto d : key.shape) combine(std::hash<std::int64_t>()(d));
    combine(std::hash<int>()(static_cast<int>(key.dataType)));
    return h;
}

// Runs with mutex_ held, so a replacement allocator must not call back into this cache: the mutex
// is not recursive.
MLMultiArray MLArrayCache::allocate(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType) {
    if (allocator_) return allocator_(shape, dataType);
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::setAllocatorForTesting(Allocator allocator) {
    std::lock_guard lock(mutex_);
    allocator_ = std::move(allocator);
}

MLMultiArray MLArrayCache::getArray(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(CacheKey{shape, dataType});
    if (it != cache_.end() && !it->second.empty()) {
        // Taking the last array leaves an empty list behind, and that key still counts in
        // returnArray()'s division until clear().
        MLMultiArray array = it->second.back();
        it->second.pop_back();
        return array;
    }
    return allocate(shape, dataType);
}

void MLArrayCache::returnArray(const MLMultiArray& array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    CacheKey key{array.shape(), array.dataType()};
    // Counts this key even if it is new, then splits the limit evenly: 100 over 3 keys allows 33
    // each, and at least 1. Longer lists from earlier are not trimmed when keys are added.
    const std::size_t keys = cache_.size() + (cache_.count(key) ? 0 : 1);
    const std::size_t perKey = std::max<std::size_t>(maxCacheSize_ / std::max<std::size_t>(keys, 1), 1);
    auto& list = cache_[key];
    if (list.size() >= perKey) {
        if (list.empty()) cache_.erase(key);
        return;
    }
    MLMultiArray pooled = array;
    if (pooled.isContiguous()) {
        std::memset(pooled.dataPointer(), 0,
                    static_cast<std::size_t>(pooled.count()) * ANEMemoryUtils::getElementSize(pooled.dataType()));
    } else {
        // Only the logical elements: gaps between rows may belong to others.
        for (std::int64_t i = 0; i < pooled.count(); ++i) pooled.setValue(i, 0.0);
    }
    list.push_back(std::move(pooled));
}

void MLArrayCache::prewarm(const std::vector<std::pair<MLMultiArray::Shape, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    std::lock_guard lock(mutex_);
    // With a limit of 100, 30 shapes get 3 arrays each.
    const std::size_t perShape = std::min<std::size_t>(5, maxCacheSize_ / shapes.size());
    for (const auto& [shape, dataType] : shapes) {
        std::vector<MLMultiArray> arrays;
        try {
            for (std::size_t i = 0; i < perShape; ++i) arrays.push_back(allocate(shape, dataType));
        } catch (...) {
            continue;  // this pair keeps what it had
        }
        // Replaces the key's list only once all its arrays exist.
        cache_[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::pooledCount(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(CacheKey{shape, dataType});
    return it == cache_.end() ? 0 : it->second.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

}  // namespace brookvoice
