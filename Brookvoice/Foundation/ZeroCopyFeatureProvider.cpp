/*
 * Answers feature queries from a map that is filled at construction and that no method here
 * changes afterwards. Each chain function asks another provider for one output and wraps it in a
 * new provider under the name the next model expects. The two classes share the lookup helpers and
 * differ in that the diarizer one can carry further features and build a list of providers from
 * paired arrays.
 */
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"

#include <algorithm>

namespace brookvoice {

namespace {

std::set<std::string> keysOf(const std::map<std::string, MLFeatureValue>& features) {
    std::set<std::string> names;
    for (const auto& entry : features) names.insert(entry.first);
    return names;
}

// An unknown name gives an empty optional instead of an exception, and the lookup adds no entry to
// the map.
std::optional<MLFeatureValue> lookup(const std::map<std::string, MLFeatureValue>& features, const std::string& name) {
    auto it = features.find(name);
    if (it == features.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const { return keysOf(features_); }
std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
    return lookup(features_, name);
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const MLFeatureProvider& from,
                                                                        const std::string& outputName,
                                                                        const std::string& inputName) {
    auto value = from.featureValue(outputName);
    // Callers must check for a null pointer: it means the output was absent, and no provider is
    // built.
    if (!value) return nullptr;
    return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, MLFeatureValue>{{inputName, *value}});
}

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const { return keysOf(features_); }
std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    return lookup(features_, name);
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const MLFeatureProvider& from, const std::string& outputName, const std::string& inputName,
    std::map<std::string, MLFeatureValue> additionalFeatures) {
    auto value = from.featureValue(outputName);
    if (!value) return nullptr;
    // insert_or_assign lets the chained value win; a plain insert would keep the caller's entry
    // when additionalFeatures already holds inputName.
    additionalFeatures.insert_or_assign(inputName, *value);
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<platform::ml::MLMultiArray>& waveforms, const std::vector<platform::ml::MLMultiArray>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // Pairs go by index: three waveforms and two masks give two providers, and the third waveform
    // is left out without an error. If either list is empty, so is the result.
    const std::size_t n = std::min(waveforms.size(), masks.size());
    for (std::size_t i = 0; i < n; ++i)
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
            {"waveform", MLFeatureValue(waveforms[i])}, {"mask", MLFeatureValue(masks[i])}}));
    return providers;
}

}  // namespace brookvoice
