#pragma once
// Zero-filled starting arrays for a streaming encoder's carried caches and a
// prediction network's recurrent state, and reading the updated caches out
// of an encoder prediction. No state; everything is static.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ml/MLFeatureValue.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

class EncoderCacheManager {
public:
    struct Config {
        std::vector<std::int64_t> channelShape;
        std::vector<std::int64_t> timeShape;
        std::vector<std::int64_t> lenShape;
    };
    struct Caches {
        platform::ml::MLMultiArray channel, time, len;
    };
    struct OptionalCaches {
        std::optional<platform::ml::MLMultiArray> channel, time, len;
    };

    // Throws the array's MLError for a shape it cannot make.
    static platform::ml::MLMultiArray createZeroArray(const std::vector<std::int64_t>& shape,
                                                      platform::ml::MLMultiArrayDataType dataType);
    // Channel and time as 32-bit floats, length as 32-bit integers, all zero.
    static Caches createInitialCaches(const Config& config);
    // Each named multi-array output, or nothing where it is missing.
    static OptionalCaches extractCachesFromOutput(const platform::ml::MLFeatureProvider& output,
                                                  const std::string& channelKey, const std::string& timeKey,
                                                  const std::string& lenKey);
};

}  // namespace brookvoice
