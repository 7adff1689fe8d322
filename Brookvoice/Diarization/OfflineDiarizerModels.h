#pragma once
// The four compiled models of the offline diarizer and its PLDA psi vector,
// fetched into the speech package's models folder when missing, or loaded
// only from what is there.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct OfflineDiarizerModels {
    using Model = std::shared_ptr<platform::ml::MLModel>;

    Model segmentationModel;
    Model fbankModel;
    Model embeddingModel;
    Model pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;

    static std::filesystem::path defaultModelsDirectory();

    // `from` is the models root (the parent of "speaker-diarization").
    // Throws the hub's download or load error, or OfflineDiarizationError.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                                      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                      ProgressHandler progressHandler = {}, std::stop_token stop = {});

    // Whether every file of the models is in `directory` (the models root):
    // loading them then fetches nothing.
    static bool onDisk(const std::filesystem::path& directory);
    // The models in `directory` as they are: nothing is fetched and nothing
    // deleted, whatever is missing or does not load. Throws the model
    // runtime's error, or OfflineDiarizationError.
    static OfflineDiarizerModels loadFromDisk(const std::filesystem::path& directory,
                                              const std::optional<platform::ml::MLModelConfiguration>& configuration =
                                                  std::nullopt);

    // Throws OfflineDiarizationError::processingFailed, or the JSON parser's
    // or the file reader's error.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);

    static const AppLogger& logger();
};

}  // namespace brookvoice
