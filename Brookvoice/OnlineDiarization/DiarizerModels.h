#pragma once
// The segmentation and embedding models of the chunked online diarizer,
// fetched from the hub's "speaker-diarization" repository into the model
// cache and loaded (one purge and retry after a first failure), or loaded
// from two local model folders.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "Brookvoice/Hub/DownloadProgress.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct DiarizerModels {
    std::shared_ptr<platform::ml::MLModel> segmentationModel;
    std::shared_ptr<platform::ml::MLModel> embeddingModel;
    // Seconds spent obtaining and loading both, downloads included.
    double compilationDuration = 0;

    // `to` names the repository's own folder (default: the one in the model
    // cache); its parent is the models root handed to the hub. Throws the
    // hub's error or DiarizerError(modelDownloadFailed).
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                   ProgressHandler progressHandler = {}, std::stop_token stop = {});
    // The same road; the hub fetches only missing files.
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        ProgressHandler progressHandler = {}, std::stop_token stop = {});
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                               ProgressHandler progressHandler = {}, std::stop_token stop = {});
    // Two local compiled model folders, no hub; the runtime's error unchanged.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration);

    // "<models>/speaker-diarization" in the package's model cache.
    static std::filesystem::path defaultModelsDirectory();
    static const std::set<std::string>& requiredModelNames();
    // Low-precision accumulation allowed; CPU and neural engine when the
    // environment has "CI", else all compute units.
    static platform::ml::MLModelConfiguration defaultConfiguration();
};

}  // namespace brookvoice
