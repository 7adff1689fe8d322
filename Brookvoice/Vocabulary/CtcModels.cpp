/*
 * Gets the mel-spectrogram and encoder models onto disk and into memory, together with the
 * vocabulary for the encoder's tokens. download and load go through ModelHub, which works from the
 * parent of the given folder, while modelsExist and loadVocabulary look inside the folder itself.
 * The two views meet only when the folder carries the variant's cache folder name, as the default
 * one does. loadDirect leaves the hub out and needs the files to be in place already.
 */
#include "Brookvoice/Vocabulary/CtcModels.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& ctcModelsLogger() {
    static const AppLogger value("CtcModels");
    return value;
}

const std::string melName(ModelNames::CTC::melSpectrogramPath);
const std::string encoderName(ModelNames::CTC::audioEncoderPath);
const std::string vocabularyName(ModelNames::CTC::vocabularyPath);

// The directory is the parent that holds the cache folders, not the variant's own folder. Passing
// the latter would make the hub look one level too deep.
std::map<std::string, ModelHub::Model> managedLoad(CtcModelVariant variant, const std::vector<std::string>& names,
                                                   const fs::path& directory, MLComputeUnits units,
                                                   std::stop_token stop) {
    return ModelHub::loadModels(repo(variant), names, directory, units, std::nullopt, {}, stop);
}

// Loads one compiled model of the folder. A failing load is followed by one
// more attempt: the runtime's compiled folders need no compile step, so the
// second load stands in for compiling the location again.
CtcModels::Model loadOneDirect(const fs::path& folder, const std::string& fileName, const std::string& name,
                               const MLModelConfiguration& configuration) {
    const fs::path location = folder / fileName;
    // Checked before the first attempt so that a missing model is reported by name as
    // modelNotFound and does not go through two failing loads.
    if (!platform::entryExists(location)) throw AsrModelsError::modelNotFound(name, location);
    try {
        auto model = platform::ml::MLModel::load(location, configuration);
        ctcModelsLogger().info("Loaded " + name + " directly from: " + location.string());
        return model;
    } catch (const std::exception&) {
        ctcModelsLogger().info("Direct load failed, attempting compilation...");
    }
    // This attempt stands outside the try block, so its exception is the one the caller sees; the
    // first one is dropped.
    return platform::ml::MLModel::load(location, configuration);
}

}  // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant).folderName());
}

// Tests presence only, not whether the files can be loaded. download relies on this answer to skip
// the fetch, so a file that load needs must be covered here.
bool CtcModels::modelsExist(const fs::path& folder) {
    for (const auto& name : ModelNames::CTC::requiredModels())
        if (!platform::entryExists(folder / name)) return false;
    return platform::entryExists(folder / vocabularyName);
}

MLModelConfiguration CtcModels::modelConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force,
                             std::stop_token stop) {
    const fs::path target = to ? *to : defaultCacheDirectory(variant);
    ctcModelsLogger().info("Preparing CTC models (" + displayName(variant) + ") at: " + target.string());
    const fs::path parent = target.parent_path();
    if (force) {
        // The whole folder goes, vocabulary and unrelated files included, before anything is
        // fetched. If the fetch then fails, the old copy is no longer there to fall back on.
        if (platform::entryExists(target)) fs::remove_all(target);
    } else if (modelsExist(target)) {
        ctcModelsLogger().info("CTC models already present at: " + target.string());
        return target;
    }
    // The loaded models are thrown away; the calls matter only for the files the hub leaves on
    // disk. load therefore loads the models again afterwards.
    for (const auto& name : {melName, encoderName})
        managedLoad(variant, {name}, parent, MLComputeUnits::cpuAndNeuralEngine, stop);
    ctcModelsLogger().info("Successfully downloaded CTC models (" + displayName(variant) + ")");
    return target;
}

CtcModels CtcModels::load(const fs::path& from, CtcModelVariant variant, std::stop_token stop) {
    ctcModelsLogger().info("Loading CTC models (" + displayName(variant) + ") from: " + from.string());
    const fs::path directory = from.parent_path();
    const MLModelConfiguration configuration = modelConfiguration();
    // Only the compute units reach the hub, whereas loadDirect hands the whole configuration to
    // the runtime. The configuration stored in the result is the same in both cases.
    auto loaded = managedLoad(variant, {melName, encoderName}, directory, configuration.computeUnits, stop);
    const auto mel = loaded.find(melName);
    const auto encoder = loaded.find(encoderName);
    // A name can be absent from the map or present with a null pointer, and both count as a failed
    // load. Past this check neither model pointer is null.
    if (mel == loaded.end() || encoder == loaded.end() || !mel->second || !encoder->second)
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    CtcModels models;
    models.melSpectrogram = mel->second;
    models.encoder = encoder->second;
    models.configuration = configuration;
    // Read from the given folder, not from the one the hub used. With /data/x for the 110M
    // variant, the models come from /data/parakeet-ctc-110m-coreml and the vocabulary from
    // /data/x.
    models.vocabulary = loadVocabulary(from);
    models.variant = variant;
    ctcModelsLogger().info("Successfully loaded CTC models (" + displayName(variant) + ") and vocabulary");
    return models;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant,
                                     std::stop_token stop) {
    // Not forced, so files already present are kept. The returned folder has to be the one passed
    // on, because load takes the hub directory from its parent.
    const fs::path folder = download(to, variant, false, stop);
    return load(folder, variant, stop);
}

CtcModels CtcModels::loadDirect(const fs::path& from, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + from.string());
    const MLModelConfiguration configuration = modelConfiguration();
    CtcModels models;
    models.melSpectrogram = loadOneDirect(from, melName, "MelSpectrogram", configuration);
    models.encoder = loadOneDirect(from, encoderName, "AudioEncoder", configuration);
    ctcModelsLogger().info("CTC models loaded with computeUnits: " + platform::ml::computeUnitsName(configuration.computeUnits));
    models.configuration = configuration;
    models.vocabulary = loadVocabulary(from);
    models.variant = variant;
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(models.vocabulary.size()) +
                           " vocab tokens)");
    return models;
}

Vocabulary CtcModels::loadVocabulary(const fs::path& from) {
    const fs::path location = from / vocabularyName;
    if (!platform::entryExists(location)) throw AsrModelsError::modelNotFound(vocabularyName, location);
    std::ifstream stream(location, std::ios::binary);
    if (!stream) throw std::runtime_error("Cannot read " + location.string());
    std::stringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad()) throw std::runtime_error("Cannot read " + location.string());
    const std::string text = buffer.str();
    // This parse checks syntax and shape only; the entries are read from the same text by
    // parseVocabularyDocument. An empty file fails here with a parse error, while valid JSON of
    // another shape, such as an array, goes on to an empty vocabulary.
    const auto document = nlohmann::json::parse(text);
    Vocabulary vocabulary;
    // Only an object of strings is a vocabulary; another shape gives none.
    if (document.is_object()) {
        if (auto parsed = parseVocabularyDocument(text)) vocabulary = std::move(*parsed);
    }
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           location.string());
    return vocabulary;
}

}  // namespace brookvoice
