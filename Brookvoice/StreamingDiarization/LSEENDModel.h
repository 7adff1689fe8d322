#pragma once
// A loaded LS-EEND model with its metadata: one prediction at a time turns a
// filled LSEENDInput into the activity probabilities of the chunk's real
// output frames (warm-up frames dropped), while the model writes its new
// caches into the input's state arrays.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/StreamingDiarization/LSEENDInput.h"
#include "Brookvoice/StreamingDiarization/LSEENDMetadata.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class LSEENDModel {
public:
    // Loads a compiled model folder and reads the JSON text of its creator
    // metadata entry "config". Throws the runtime's error or
    // LSEENDError(initializationFailed).
    LSEENDModel(const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits);
    LSEENDModel(const LSEENDModel&) = delete;
    LSEENDModel& operator=(const LSEENDModel&) = delete;

    // The variant's model for a step size from the model hub, unless it is in
    // `cacheDirectory` (default: the package's model cache) already.
    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
        ProgressHandler progressHandler = {}, std::stop_token stop = {});

    const LSEENDMetadata& metadata() const { return metadata_; }
    const platform::ml::MLModel& model() const { return *model_; }

    // Rows of the frames after the warm-up ones, maxSpeakers values each.
    // Throws the runtime's error or LSEENDError(inferenceFailed).
    std::vector<float> predict(const LSEENDInput& input) const;

private:
    LSEENDMetadata metadata_;
    std::shared_ptr<platform::ml::MLModel> model_;
    mutable std::mutex lock_;
};

}  // namespace brookvoice
