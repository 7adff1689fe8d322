#pragma once
// How the streaming recogniser talks to its models: one prediction from
// named arrays with optional prediction options, output lookup by name, and
// the description of a model where it has one.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Brookvoice/ASR/InferenceModel.h"
#include "platform/ml/MLModel.h"

namespace brookvoice::streaming {

using Inputs = std::map<std::string, platform::ml::MLMultiArray>;

inline std::shared_ptr<platform::ml::MLFeatureProvider> predict(
    const InferenceModel& model, const Inputs& inputs,
    const std::optional<platform::ml::MLPredictionOptions>& options) {
    static const platform::ml::MLPredictionOptions defaults;
    return model.prediction(platform::ml::MLDictionaryFeatureProvider(inputs), options ? *options : defaults);
}

// The named output when it is a multi-array.
inline std::optional<platform::ml::MLMultiArray> output(const platform::ml::MLFeatureProvider& result,
                                                        const std::string& name) {
    auto value = result.featureValue(name);
    if (!value || !value->multiArrayValue()) return std::nullopt;
    return value->multiArrayValue();
}

// The model's description, when the model runs on the runtime.
inline const platform::ml::MLModelDescription* description(const std::shared_ptr<InferenceModel>& model) {
    if (!model) return nullptr;
    auto runtime = model->runtimeModel();
    return runtime ? &runtime->modelDescription() : nullptr;
}

// A [1, 1] or [1] 32-bit integer array holding one value.
inline platform::ml::MLMultiArray int32Array(platform::ml::MLMultiArray::Shape shape, std::int32_t value) {
    platform::ml::MLMultiArray array(std::move(shape), platform::ml::MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(array.dataPointer())[0] = value;
    return array;
}

}  // namespace brookvoice::streaming
