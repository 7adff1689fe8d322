/*
 * Builds the zeroed arrays a streaming encoder starts from and picks the updated ones out of each
 * prediction. createInitialCaches supplies the first step, and extractCachesFromOutput yields what
 * a caller can carry into the next.
 */
#include "Brookvoice/Streaming/EncoderCacheManager.h"

#include "Brookvoice/Foundation/MLModelUtils.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

MLMultiArray EncoderCacheManager::createZeroArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    MLMultiArray array(shape, dataType);
    // Written explicitly, so the result does not depend on what a new array holds.
    resetMultiArray(array, 0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const Config& config) {
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    return caches;
}

EncoderCacheManager::OptionalCaches EncoderCacheManager::extractCachesFromOutput(
    const platform::ml::MLFeatureProvider& output, const std::string& channelKey, const std::string& timeKey,
    const std::string& lenKey) {
    // Each key is looked up on its own: one missing output leaves the other two filled, so callers
    // must test all three.
    auto read = [&](const std::string& key) -> std::optional<MLMultiArray> {
        auto value = output.featureValue(key);
        if (!value || !value->multiArrayValue()) return std::nullopt;
        return value->multiArrayValue();
    };
    return {read(channelKey), read(timeKey), read(lenKey)};
}

}  // namespace brookvoice
