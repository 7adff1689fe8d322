#pragma once
// Named inputs and outputs of a model.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLMultiArray.h"

namespace platform::ml {

// One feature value: a multi-array (the only kind the speech models use).
class MLFeatureValue {
public:
    explicit MLFeatureValue(MLMultiArray array) : array_(std::move(array)) {}
    const MLMultiArray& multiArrayValue() const { return array_; }

private:
    MLMultiArray array_;
};

// A source of named feature values.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> features)
        : features_(std::move(features)) {}
    // Convenience: arrays by name.
    explicit MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArray>& arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    const std::map<std::string, MLFeatureValue>& dictionary() const { return features_; }

private:
    std::map<std::string, MLFeatureValue> features_;
};

}  // namespace platform::ml
