/*
 * Gathers the models and vocabulary of one language into a bundle, fetching them first when they
 * are absent. The usual path is downloadAndLoad, which runs download and hands the folder it
 * returns to load; load then wraps each runtime model and reads the vocabulary from the same
 * folder. File names come from the LanguageConfig parameter, and chosenEncoder settles the encoder
 * for both steps, so both need the same useInt8Encoder value. Failures to load surface as
 * exceptions, so a returned bundle has its preprocessor, encoder and decoder set.
 */
#pragma once
// The models and vocabulary of a transducer recogniser for one language,
// described by a configuration type that names its repository, model files,
// blank id and log texts. The configuration type provides, as static
// members: blankId, repo, displayName, logCategory, preprocessorFile,
// encoderFile, decoderFile, vocabularyFile, jointFile (optional),
// hasBothEncoders and fp32EncoderFile (optional).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

// A default-constructed bundle holds null models; load fills them. Everything else is static and
// keeps no state besides the logger.
template <class LanguageConfig>
struct ParakeetLanguageModels {
    using Model = std::shared_ptr<InferenceModel>;

    Model preprocessor;
    Model encoder;
    Model decoder;
    Model joint;  // none when the configuration names no joint model
    platform::ml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    std::int64_t blankId = LanguageConfig::blankId;

    // Each LanguageConfig gets its own logger, built on first use because it is a function-local
    // static in a template.
    static const AppLogger& logger() {
        static const AppLogger value(std::string(LanguageConfig::logCategory));
        return value;
    }

    static platform::ml::MLModelConfiguration defaultConfiguration() { return AsrModels::defaultConfiguration(); }

    static std::filesystem::path defaultCacheDirectory() {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo(LanguageConfig::repo).folderName());
    }

    // Full precision needs three things at once: the configuration has both encoders, int8 was not
    // asked for, and an fp32 file is named. In every other case the result is encoderFile, even
    // when useInt8Encoder is false.
    static std::string chosenEncoder(bool useInt8Encoder) {
        const std::optional<std::string> fp32 = LanguageConfig::fp32EncoderFile;
        if (LanguageConfig::hasBothEncoders && !useInt8Encoder && fp32) return *fp32;
        return std::string(LanguageConfig::encoderFile);
    }

    // Checks for file presence only and opens nothing. The vocabulary counts as required too, so a
    // folder with all models but no vocabulary is reported as incomplete.
    static bool modelsExist(const std::filesystem::path& folder) {
        auto present = [&](const std::string& name) { return platform::pathExists(folder / name); };
        std::vector<std::string> required = {std::string(LanguageConfig::preprocessorFile),
                                             std::string(LanguageConfig::decoderFile)};
        const std::optional<std::string> fp32 = LanguageConfig::fp32EncoderFile;
        // Where two encoders are on offer, either one is enough, so a true result does not tell
        // which precision is there.
        if (LanguageConfig::hasBothEncoders && fp32) {
            if (!present(std::string(LanguageConfig::encoderFile)) && !present(*fp32)) return false;
        } else {
            required.push_back(std::string(LanguageConfig::encoderFile));
        }
        const std::optional<std::string> jointFile = LanguageConfig::jointFile;
        if (jointFile) required.push_back(*jointFile);
        for (const auto& name : required)
            if (!present(name)) return false;
        return present(std::string(LanguageConfig::vocabularyFile));
    }

    // The path names the model folder itself, while the hub is given its parent. Pass it without a
    // trailing separator: the parent of a/b is a, but the parent of a/b/ is a/b.
    static ParakeetLanguageModels load(const std::filesystem::path& from, bool useInt8Encoder,
                                       const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                       ProgressHandler progressHandler = {}, std::stop_token stop = {}) {
        const std::string name(LanguageConfig::displayName);
        logger().info("Loading " + name + " models from: " + from.string());
        ParakeetLanguageModels bundle;
        bundle.configuration = configuration.value_or(defaultConfiguration());
        const std::string encoderName = chosenEncoder(useInt8Encoder);
        const std::optional<std::string> jointFile = LanguageConfig::jointFile;
        // The order matters: names[0] and names[2] are used below to look up the preprocessor and
        // the decoder. Optional names therefore go at the end.
        std::vector<std::string> names = {std::string(LanguageConfig::preprocessorFile), encoderName,
                                          std::string(LanguageConfig::decoderFile)};
        if (jointFile) names.push_back(*jointFile);
        const auto models = ModelHub::loadModels(Repo(LanguageConfig::repo), names, from.parent_path(),
                                                 bundle.configuration.computeUnits, std::nullopt, progressHandler, stop);
        // A file missing from the hub's result becomes a null model, which the checks below turn
        // into an exception.
        auto take = [&](const std::string& file) -> Model {
            const auto it = models.find(file);
            return it == models.end() ? nullptr : InferenceModel::fromModel(it->second);
        };
        bundle.preprocessor = take(names[0]);
        bundle.encoder = take(encoderName);
        bundle.decoder = take(names[2]);
        if (!bundle.preprocessor || !bundle.encoder || !bundle.decoder)
            throw AsrModelsError::loadingFailed("Failed to load " + name +
                                                " models (preprocessor, encoder, or decoder missing)");
        // A missing joint is an error only when the configuration names one; otherwise
        // bundle.joint stays null and callers must expect that.
        if (jointFile) {
            bundle.joint = take(*jointFile);
            if (!bundle.joint) throw AsrModelsError::loadingFailed("Failed to load " + name + " joint model");
        }
        // Used for the log line only; it has no effect on which encoder is loaded.
        const char* precision = !LanguageConfig::hasBothEncoders ? "default" : useInt8Encoder ? "int8" : "fp32";
        logger().info(std::string("Loaded preprocessor, encoder (") + precision + "), decoder" +
                      (bundle.joint ? ", and joint" : ""));
        // Read after the models, so a model failure is reported before any vocabulary failure.
        bundle.vocabulary = loadVocabulary(from);
        logger().info("Successfully loaded " + name + " models with " + std::to_string(bundle.vocabulary.size()) +
                      " tokens");
        return bundle;
    }

    // Returns the target folder. Without force, a folder that passes modelsExist is returned at
    // once and the hub is not called.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                                          bool downloadBothEncoders, bool force, ProgressHandler progressHandler = {},
                                          std::stop_token stop = {}) {
        const std::string name(LanguageConfig::displayName);
        const std::filesystem::path target = to.value_or(defaultCacheDirectory());
        logger().info("Preparing " + name + " models at: " + target.string());
        if (force) {
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link is found as well, and
            // remove_all then deletes the link and not what it points to.
            if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) std::filesystem::remove_all(target);
        } else if (modelsExist(target)) {
            logger().info(name + " models already present at: " + target.string());
            return target;
        }
        std::vector<std::string> names = {std::string(LanguageConfig::preprocessorFile),
                                          std::string(LanguageConfig::decoderFile), chosenEncoder(useInt8Encoder)};
        const std::optional<std::string> fp32 = LanguageConfig::fp32EncoderFile;
        // Adds whichever encoder chosenEncoder did not pick: with int8 chosen this is the fp32
        // file, otherwise encoderFile.
        if (downloadBothEncoders && LanguageConfig::hasBothEncoders && fp32)
            names.push_back(useInt8Encoder ? *fp32 : std::string(LanguageConfig::encoderFile));
        const std::optional<std::string> jointFile = LanguageConfig::jointFile;
        if (jointFile) names.push_back(*jointFile);
        // The loaded models are dropped, since the caller wants only the folder; load obtains its
        // own with the configuration it is given.
        ModelHub::loadModels(Repo(LanguageConfig::repo), names, target.parent_path(),
                             platform::ml::MLComputeUnits::cpuAndNeuralEngine, std::nullopt, progressHandler, stop);
        logger().info("Successfully downloaded " + name + " models");
        return target;
    }

    static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                                                  const std::optional<platform::ml::MLModelConfiguration>& configuration =
                                                      std::nullopt,
                                                  ProgressHandler progressHandler = {}, std::stop_token stop = {}) {
        // The two false arguments ask for the chosen encoder alone and keep files that already
        // exist. Both steps share the progress handler and the stop token.
        const auto folder = download(to, useInt8Encoder, false, false, progressHandler, stop);
        return load(folder, useInt8Encoder, configuration, progressHandler, stop);
    }

    // Separates three failures: a missing file throws modelNotFound, one that cannot be opened
    // throws filesystem_error, and content that does not parse throws loadingFailed.
    static Vocabulary loadVocabulary(const std::filesystem::path& folder) {
        const std::filesystem::path file = folder / std::string(LanguageConfig::vocabularyFile);
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) throw AsrModelsError::modelNotFound("vocab.json", file);
        std::ifstream stream(file, std::ios::binary);
        if (!stream) throw std::filesystem::filesystem_error("cannot read vocabulary", file,
                                                             std::make_error_code(std::errc::io_error));
        std::stringstream buffer;
        buffer << stream.rdbuf();
        // The parser may throw or return nothing; both end as an empty optional, so callers see a
        // single error for bad content.
        std::optional<Vocabulary> vocabulary;
        try {
            vocabulary = parseVocabularyDocument(buffer.str());
        } catch (const std::exception&) {
            vocabulary.reset();
        }
        if (!vocabulary)
            throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
        logger().info("Loaded " + std::string(LanguageConfig::displayName) + " vocabulary with " +
                      std::to_string(vocabulary->size()) + " tokens from " + file.string());
        return *vocabulary;
    }
};

}  // namespace brookvoice
