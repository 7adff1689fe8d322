/*
 * Loads an LS-EEND model and runs it one chunk at a time. Construction loads the model first and
 * then parses its metadata, whose chunkSize and maxSpeakers later tell predict how much of the
 * output buffer to read. The results arrive in arrays reached through the caller's input, and
 * predict copies the wanted rows out of them before it gives up the lock. The hub loader makes
 * sure the model is on disk, then goes through the same constructor.
 */
#include "Brookvoice/StreamingDiarization/LSEENDModel.h"

#include <algorithm>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/StreamingDiarization/LSEENDError.h"

namespace brookvoice {

namespace {

const AppLogger& lseendModelLogger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

LSEENDMetadata readMetadata(const platform::ml::MLModel& model) {
    const auto entries = model.modelDescription().creatorDefinedMetadata();
    // Without entries the iterator is only a placeholder; the test below checks entries first, so
    // it is not compared in that case.
    const auto config = entries ? entries->find("config") : std::map<std::string, std::string>::const_iterator();
    if (!entries || config == entries->end())
        throw LSEENDError::initializationFailed("No `config` found in model metadata");
    return LSEENDMetadata::fromJsonText(config->second);
}

std::string stridesText(const MLMultiArray::Shape& strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i) text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

}  // namespace

LSEENDModel::LSEENDModel(const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    model_ = platform::ml::MLModel::load(modelURL, configuration);
    metadata_ = readMetadata(*model_);
}

std::vector<float> LSEENDModel::predict(const LSEENDInput& input) const {
    // Held until the rows are copied, so a second call with the same input cannot overwrite the
    // probabilities while they are being read.
    std::lock_guard guard(lock_);
    model_->prediction(input, input.predictionOptions());
    const std::int64_t chunk = metadata_.chunkSize, speakers = metadata_.maxSpeakers;
    // Warm-up frames sit at the front of the chunk. With a chunk of 10 and 3 warm-up frames, rows
    // 3 to 9 are returned, 7 in all; a negative count is treated as 0.
    const std::int64_t warmup = std::max<std::int64_t>(0, input.warmupFrames());
    const std::int64_t valid = chunk - warmup;
    // A chunk that is all warm-up gives no rows, yet the prediction has already run by now, so the
    // caches have still moved on.
    if (valid < 1 || speakers < 1) return {};
    const MLMultiArray& probs = input.outputProbs();
    const auto& strides = probs.strides();
    // Each row is copied as one run of floats below, which needs a frame's speaker values to lie
    // next to each other.
    if (strides.empty() || strides.back() != 1)
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. The model produced strides: " +
                                           stridesText(strides) + ".");
    // Rows may be padded. With 4 speakers and a row stride of 16, frame 3 starts at float 48, and
    // the 12 padding floats after its values are left out of the result.
    const std::int64_t rowStride = strides.size() >= 2 ? strides[1] : speakers;
    const auto* data = static_cast<const float*>(probs.dataPointer());
    std::vector<float> rows(static_cast<std::size_t>(valid * speakers));
    for (std::int64_t r = 0; r < valid; ++r)
        std::copy_n(data + (warmup + r) * rowStride, speakers, rows.begin() + r * speakers);
    return rows;
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<std::filesystem::path>& cacheDirectory,
                                                              platform::ml::MLComputeUnits computeUnits,
                                                              ProgressHandler progressHandler, std::stop_token stop) {
    const std::filesystem::path base =
        cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    std::filesystem::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const std::filesystem::path repoFolder = base / repo.folderName();
    const std::string file = ModelNames::LSEEND::fileName(variant, stepSize);
    const auto subPath = repo.subPath();
    const std::string relative = subPath ? *subPath + "/" + file : file;
    const std::filesystem::path modelPath = repoFolder / relative;
    std::error_code ec;
    // The error_code form makes a failed lookup count as a missing model instead of throwing, so
    // it leads to a download.
    if (!std::filesystem::exists(modelPath, ec)) {
        lseendModelLogger().info("Models not found in cache at " + modelPath.string() + "; downloading " + relative +
                                 "\u2026");
        ModelHub::downloadSubdirectory(repo, relative, repoFolder, progressHandler, {}, stop);
    }
    // Checked again because a download that returns normally may still not have put the model at
    // this exact path.
    if (!std::filesystem::exists(modelPath, ec))
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelPath.string() +
                                                ". " + "Expected HF path: " + file);
    return std::make_shared<LSEENDModel>(modelPath, computeUnits);
}

}  // namespace brookvoice
