/*
 * Obtains the segmentation and embedding models and measures how long that took. Calls that name
 * at most a repository folder share one helper, which asks the hub for the required files under
 * that folder's parent and then picks both models out of the returned map by file name. The
 * overload with two local paths bypasses the hub and has the runtime load each one directly. On
 * the hub road a missing model ends in an exception, so no half-filled struct is returned.
 */
#include "Brookvoice/OnlineDiarization/DiarizerModels.h"

#include <chrono>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/DiarizerError.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Foundation/SystemInfo.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/Repo.h"
#include "platform/env/Environment.h"

namespace brookvoice {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

// The function-local static is built on first use, and its initialization is thread-safe, so the
// logger does not depend on the order in which global objects are constructed.
const AppLogger& diarizerModelsLogger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}

// The steady clock never runs backwards, so a change of the system time during a long download
// cannot distort the result.
double elapsedSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

DiarizerModels downloadRoad(const std::optional<std::filesystem::path>& to,
                            const std::optional<MLModelConfiguration>& configuration,
                            const ProgressHandler& progressHandler, std::stop_token stop) {
    diarizerModelsLogger().info("Checking for diarizer models...");
    const auto started = std::chrono::steady_clock::now();
    const std::filesystem::path folder = to ? *to : DiarizerModels::defaultModelsDirectory();
    const MLModelConfiguration config = configuration ? *configuration : DiarizerModels::defaultConfiguration();
    const auto& required = DiarizerModels::requiredModelNames();
    const std::vector<std::string> names(required.begin(), required.end());
    // The hub gets the parent, so "/cache/speaker-diarization" becomes the root "/cache". Pass the
    // folder without a trailing separator: the parent of "/cache/x/" is "/cache/x", one level too
    // deep.
    const std::filesystem::path root = folder.parent_path();
    SystemInfo::logOnce(diarizerModelsLogger());
    // The hub purges the repository folder under the root and loads once more
    // after a first failure that is neither a cancellation nor offline.
    auto loaded = ModelHub::loadModels(Repo::diarizer, names, root, config.computeUnits, std::nullopt,
                                       progressHandler, stop);
    // A name absent from the map and a name with a null model count as the same failure, so the
    // two assignments below need no checks of their own.
    auto take = [&](std::string_view name) {
        auto it = loaded.find(std::string(name));
        if (it == loaded.end() || !it->second) throw DiarizerError(DiarizerError::Code::modelDownloadFailed);
        return it->second;
    };
    DiarizerModels models;
    models.segmentationModel = take(ModelNames::Diarizer::segmentationFile);
    models.embeddingModel = take(ModelNames::Diarizer::embeddingFile);
    // The clock started before the hub call, so download time, retry included, is part of this
    // figure.
    models.compilationDuration = elapsedSecondsSince(started);
    return models;
}

}  // namespace

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path>& to,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        ProgressHandler progressHandler, std::stop_token stop) {
    return downloadRoad(to, configuration, progressHandler, stop);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<std::filesystem::path>& to,
                                                const std::optional<MLModelConfiguration>& configuration,
                                                ProgressHandler progressHandler, std::stop_token stop) {
    return downloadRoad(to, configuration, progressHandler, stop);
}

// Differs from the overload below in its first two parameters: a single folder or none comes here
// and uses the hub, while two model paths plus a configuration argument go to the local one.
DiarizerModels DiarizerModels::load(const std::optional<std::filesystem::path>& from,
                                    const std::optional<MLModelConfiguration>& configuration,
                                    ProgressHandler progressHandler, std::stop_token stop) {
    return downloadRoad(from, configuration, progressHandler, stop);
}

DiarizerModels DiarizerModels::load(const std::filesystem::path& localSegmentationModel,
                                    const std::filesystem::path& localEmbeddingModel,
                                    const std::optional<MLModelConfiguration>& configuration) {
    diarizerModelsLogger().info("Loading predownloaded models");
    const MLModelConfiguration config = configuration ? *configuration : defaultConfiguration();
    // Started after the configuration is settled, so the duration covers just the two model loads.
    const auto started = std::chrono::steady_clock::now();
    DiarizerModels models;
    models.segmentationModel = platform::ml::MLModel::load(localSegmentationModel, config);
    models.embeddingModel = platform::ml::MLModel::load(localEmbeddingModel, config);
    models.compilationDuration = elapsedSecondsSince(started);
    return models;
}

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo(Repo::diarizer).folderName());
}

const std::set<std::string>& DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

MLModelConfiguration DiarizerModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // With "CI" set, the chosen value leaves the GPU out.
    configuration.computeUnits =
        platform::Environment::get("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

}  // namespace brookvoice
