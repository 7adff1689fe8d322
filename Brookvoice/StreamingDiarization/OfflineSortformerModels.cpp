/*
 * Loads the offline Sortformer model from a folder or the model hub and runs it on single windows.
 * Both loaders time their work and end in the same constructor, which allocates the two input
 * arrays once. Every runOffline call refills those arrays, hands them to the model by name and
 * returns a separate vector of probabilities. Because the arrays are shared between calls, runs on
 * one object must not overlap, even though the method is const; the diarizer ensures this with its
 * lock.
 */
#include "Brookvoice/StreamingDiarization/OfflineSortformerModels.h"

#include <algorithm>
#include <chrono>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/StreamingDiarization/ModelArrays.h"
#include "Brookvoice/StreamingDiarization/SortformerError.h"

namespace brookvoice {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

const AppLogger& offlineSortformerLogger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

// The steady clock is used so that a change of the system time cannot distort the duration.
double elapsedSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Members are initialised in the order of their declaration, so memoryOptimizer has to be declared
// ahead of the two arrays it creates.
OfflineSortformerModels::OfflineSortformerModels(std::shared_ptr<MLModel> mainModel, double compilationDuration,
                                                 const OfflineSortformerConfig& config)
    : mainModel(std::move(mainModel)),
      compilationDuration(compilationDuration),
      config(config),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      melArray(memoryOptimizer->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                   MLMultiArrayDataType::float32)),
      melLengthArray(memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32)) {}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const std::filesystem::path& modelPath,
                                                      MLComputeUnits computeUnits) {
    const auto started = std::chrono::steady_clock::now();
    // A model folder loads as it is, whatever its extension: there is no
    // separate compilation step.
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto model = MLModel::load(modelPath, configuration);
    const double duration = elapsedSecondsSince(started);
    offlineSortformerLogger().info("Loaded offline Sortformer model in " + number_text::format("%.2f", duration) +
                                   "s (computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(std::move(model), duration, config);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
    MLComputeUnits computeUnits, ProgressHandler progressHandler, std::stop_token stop) {
    // The clock starts before the hub call, so the duration kept here includes any download,
    // whereas load times only the loading from disk.
    const auto started = std::chrono::steady_clock::now();
    const std::filesystem::path base =
        cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    offlineSortformerLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, base, computeUnits, bundle, progressHandler, stop);
    auto found = loaded.find(bundle);
    // A missing entry and a null model are treated alike, so the constructor below gets a model
    // that is not null.
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double duration = elapsedSecondsSince(started);
    offlineSortformerLogger().info("Offline Sortformer model loaded from HuggingFace in " +
                                   number_text::format("%.2f", duration) + "s");
    return OfflineSortformerModels(found->second, duration, config);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
    const std::int64_t W = config.windowMelFrames(), F = config.melFeatures;
    // Limits the frame count to the window and to the whole frames present in the span, so a
    // validMelFrames that is too large cannot cause a read past its end. The test of F avoids a
    // division by zero.
    const std::int64_t n = std::clamp<std::int64_t>(
        std::min(W, validMelFrames), 0, F > 0 ? static_cast<std::int64_t>(melTimeMajor.size()) / F : 0);
    auto* data = static_cast<float*>(melArray.dataPointer());
    // The array's real strides are used, since an aligned array may have padding between its rows.
    const std::int64_t binStride = melArray.strides()[1], frameStride = melArray.strides()[2];
    for (std::int64_t f = 0; f < F; ++f) {
        float* row = data + f * binStride;
        // Transposes while copying: the source keeps the bins of one frame together, while the
        // model's input keeps the frames of one bin together. Bin 5 of frame 2 comes from index 2
        // * 128 + 5 = 261.
        for (std::int64_t t = 0; t < n; ++t) row[t * frameStride] = melTimeMajor[static_cast<std::size_t>(t * F + f)];
        // The array still holds the previous window. With 2728 valid frames, columns 2728 to 3071
        // must be cleared, or old audio would remain behind the new.
        for (std::int64_t t = n; t < W; ++t) row[t * frameStride] = 0.0f;
    }
    // Tells the model how many frames are real, so it has to be the limited count n and not the
    // caller's figure.
    static_cast<std::int32_t*>(melLengthArray.dataPointer())[0] = static_cast<std::int32_t>(n);
    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"mel", melArray}, {"mel_length", melLengthArray}});
    const auto result = mainModel->prediction(input);
    const auto preds = model_arrays::output(*result, "speaker_preds", MLMultiArrayDataType::float32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds");
    // The optional holds a value here because output has already checked for a non-null float32
    // array. Rows for padded frames are not removed; the caller decides how many to use.
    return *model_arrays::readFloat32(*preds);
}

}  // namespace brookvoice
