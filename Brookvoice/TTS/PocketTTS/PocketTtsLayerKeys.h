#pragma once
// The tensor names of the PocketTTS transformer models' per-layer caches and
// positions and of their outputs, found in a loaded model's description by
// shape and by the numbers in the names, or fixed for the split layout.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/MLModel.h"

namespace brookvoice {

struct PocketTtsLayerKeys {
    enum class ModelKind { cond, flowlm };

    class DiscoveryError : public std::runtime_error {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        DiscoveryError(Kind kind, std::string description) : std::runtime_error(std::move(description)), kind_(kind) {}
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    static PocketTtsLayerKeys discover(const platform::ml::MLModel& model, ModelKind kind, std::int64_t expectedLayers,
                                       const std::string& modelName);
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);
    // The decimal number that ends a name ("…12" gives 12), or nothing.
    static std::optional<std::int64_t> trailingNumber(const std::string& name);
    // "new_cache_<n>_…" gives (n − 1) / 2, or nothing.
    static std::optional<std::int64_t> cacheLayerIndex(const std::string& name);
    // Sorts names by a key (names without one last, then by text).
    static void sortByKey(std::vector<std::string>& names, std::optional<std::int64_t> (*key)(const std::string&));
};

}  // namespace brookvoice
