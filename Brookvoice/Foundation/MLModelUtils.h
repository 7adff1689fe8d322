#pragma once
// Small helpers the model families share when they talk to the runtime.
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/ml/MLModel.h"

namespace brookvoice {

// Fills a float32 or int32 array's first `count` storage slots with a value
// (the fast path for large state caches; strides are not consulted). Arrays
// of other element types are left unchanged.
void resetMultiArray(const platform::ml::MLMultiArray& array, double value);

// The prediction on another thread; errors come out of the future unchanged.
std::future<std::shared_ptr<platform::ml::MLFeatureProvider>> compatPrediction(
    const platform::ml::MLModel& model, std::shared_ptr<const platform::ml::MLFeatureProvider> input,
    platform::ml::MLPredictionOptions options = {});

struct MLModelConfigurationUtils {
    static platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits);
    // "<data folder>/Brookvoice/Models[/<repository folder>]", where the data
    // folder is $XDG_DATA_HOME or ~/.local/share. Creates nothing.
    static std::filesystem::path defaultModelsDirectory(const std::optional<std::string>& repoFolderName = std::nullopt);
    // The user's data folder: $XDG_DATA_HOME when set to an absolute path,
    // else $HOME/.local/share.
    static std::filesystem::path userDataDirectory();
};

}  // namespace brookvoice
