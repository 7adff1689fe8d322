#pragma once
// Feature providers over a fixed map of values, for handing one model's
// output to the next model without copying the arrays.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureValue.h"

namespace brookvoice {

using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;

class ZeroCopyFeatureProvider : public MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features) : features_(std::move(features)) {}
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    // The provider's value named `outputName`, under `inputName`; nothing when
    // the provider has no such value.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const MLFeatureProvider& from, const std::string& outputName,
                                                          const std::string& inputName);

private:
    std::map<std::string, MLFeatureValue> features_;
};

class ZeroCopyDiarizerFeatureProvider : public MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, MLFeatureValue> features)
        : features_(std::move(features)) {}
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    // The further features with the provider's `outputName` value added under
    // `inputName` (replacing one of that name); nothing when it has no such value.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
        const MLFeatureProvider& from, const std::string& outputName, const std::string& inputName,
        std::map<std::string, MLFeatureValue> additionalFeatures = {});
    // One provider per ("waveform", "mask") pair, as far as the shorter list reaches.
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<platform::ml::MLMultiArray>& waveforms, const std::vector<platform::ml::MLMultiArray>& masks);

private:
    std::map<std::string, MLFeatureValue> features_;
};

}  // namespace brookvoice
