/*
 * Builds and reads a sorted map from names to arrays; looking up an absent name gives an empty
 * optional, not an exception, and MLModel::run treats that as a missing input.
 */
#include "platform/ml/MLFeatureValue.h"

namespace platform::ml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArray>& arrays) {
    for (const auto& [name, array] : arrays) features_.emplace(name, MLFeatureValue(array));
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : features_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = features_.find(name);
    if (it == features_.end()) return std::nullopt;
    return it->second;
}

}  // namespace platform::ml
