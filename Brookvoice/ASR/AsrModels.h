#pragma once
// The loaded model bundle of one batch recogniser (preprocessor, optional
// encoder, prediction network, joint network, optional CTC head, vocabulary)
// with its model versions, file names, cache layout and presence check, and
// the operations that download and load a bundle from the model hub.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/ASR/TdtDecoder.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Hub/ModelChoices.h"
#include "Brookvoice/Hub/Repo.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

// "v2", "v3", "tdtCtc110m", "tdtJa"
std::string_view caseName(AsrModelVersion version);
Repo repo(AsrModelVersion version);
std::int64_t blankId(AsrModelVersion version);
std::int64_t decoderLayers(AsrModelVersion version);
std::int64_t encoderHiddenSize(AsrModelVersion version);
bool hasFusedEncoder(AsrModelVersion version);

class AsrModelsError : public std::runtime_error {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };
    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& location) {
        return {Kind::modelNotFound, "ASR model '" + name + "' not found at: " + location.string(), name};
    }
    static AsrModelsError downloadFailed(const std::string& message) {
        return {Kind::downloadFailed, "Failed to download ASR models: " + message, message};
    }
    static AsrModelsError loadingFailed(const std::string& message) {
        return {Kind::loadingFailed, "Failed to load ASR models: " + message, message};
    }
    static AsrModelsError modelCompilationFailed(const std::string& message) {
        return {Kind::modelCompilationFailed,
                "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.", message};
    }
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    AsrModelsError(Kind kind, const std::string& description, std::string message)
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

struct AsrModels {
    using Model = std::shared_ptr<InferenceModel>;

    Model encoder;  // none for the fused version
    Model preprocessor;
    Model decoder;
    Model joint;
    Model ctcHead;
    platform::ml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    // File names of a version's bundle.
    static std::string preprocessorFile(AsrModelVersion version);
    static std::optional<std::string> encoderFile(AsrModelVersion version, ParakeetEncoderPrecision precision);
    static std::string decoderFile(AsrModelVersion version);
    static std::string jointFile(AsrModelVersion version);
    static std::string vocabularyFile(AsrModelVersion version);
    static std::string cacheFolderName(AsrModelVersion version);
    // The v2 set.
    static const std::set<std::string>& requiredModelNames();

    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    static platform::ml::MLModelConfiguration defaultConfiguration();
    // CPU only when the environment has a "CI" variable (any value).
    static platform::ml::MLModelConfiguration optimizedConfiguration(bool enableFP16);
    static platform::ml::MLPredictionOptions optimizedPredictionOptions() { return {}; }

    static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                            ParakeetEncoderPrecision precision);
    // The version guessed from the path (v3 when nothing matches).
    static bool modelsExist(const std::filesystem::path& folder);

    // Whether the cached bundle is present and every model loads; never throws.
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision);

    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, bool force,
                                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                                          ProgressHandler progressHandler = {}, std::stop_token stop = {});
    static AsrModels load(const std::filesystem::path& from,
                          const std::optional<platform::ml::MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                          ProgressHandler progressHandler = {}, std::stop_token stop = {});
    static AsrModels loadFromCache(const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                   AsrModelVersion version,
                                   std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   ProgressHandler progressHandler = {}, std::stop_token stop = {});
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& from,
                                          const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                          std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                          ProgressHandler progressHandler = {}, std::stop_token stop = {});
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                     const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     ProgressHandler progressHandler = {}, std::stop_token stop = {});

    // The vocabulary of the bundle folder (its parent plus the version's
    // cache folder). Throws AsrModelsError.
    static Vocabulary loadVocabulary(const std::filesystem::path& from, AsrModelVersion version);
};

// A vocabulary document: an array of strings (id = position) or an object
// of strings keyed by decimal ids (other keys skipped). Nothing for an array
// or object of another shape; throws for text that is not JSON or whose top
// level is neither an array nor an object.
std::optional<Vocabulary> parseVocabularyDocument(const std::string& text);

}  // namespace brookvoice
