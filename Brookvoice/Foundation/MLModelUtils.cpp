/*
 * Fills model arrays with a constant, forwards predictions to the runtime's asynchronous call, and
 * supplies the default model configuration and the folders for stored models. The folder lookups
 * read the environment on each call and keep no cached result, so a changed variable takes effect
 * at the next call.
 */
#include "Brookvoice/Foundation/MLModelUtils.h"

#include <algorithm>
#include <cstdint>

#include "platform/env/Environment.h"

namespace brookvoice {

using namespace platform::ml;

void resetMultiArray(const MLMultiArray& array, double value) {
    const std::int64_t count = array.count();
    // Never write past what the strides reach.
    const std::int64_t slots = std::min(count, array.storageExtent());
    if (array.dataType() == MLMultiArrayDataType::float32) {
        auto* p = static_cast<float*>(array.dataPointer());
        std::fill(p, p + slots, static_cast<float>(value));
    } else if (array.dataType() == MLMultiArrayDataType::int32) {
        auto* p = static_cast<std::int32_t*>(array.dataPointer());
        // The cast drops the fraction, so 1.9 fills with 1; the value must fit in 32 bits.
        std::fill(p, p + slots, static_cast<std::int32_t>(value));
    }
}

std::future<std::shared_ptr<MLFeatureProvider>> compatPrediction(const MLModel& model,
                                                                 std::shared_ptr<const MLFeatureProvider> input,
                                                                 MLPredictionOptions options) {
    return model.predictionAsync(std::move(input), std::move(options));
}

MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits computeUnits) {
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::userDataDirectory() {
    // A relative or empty XDG_DATA_HOME counts as unset: "data" would make the folder depend on
    // the working directory.
    if (auto xdg = platform::Environment::get("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return *xdg;
    const auto home = platform::Environment::get("HOME");
    // Without a HOME the result is /.local/share.
    return std::filesystem::path(home && !home->empty() ? *home : "/") / ".local" / "share";
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(const std::optional<std::string>& repoFolderName) {
    auto path = userDataDirectory() / "Brookvoice" / "Models";
    // The name must be relative, since appending an absolute path replaces everything built so
    // far.
    if (repoFolderName) path /= *repoFolderName;
    return path;
}

}  // namespace brookvoice
