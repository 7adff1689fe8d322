/*
 * Finds, fetches and loads the model files that the manager runs. `downloadAndLoad` chains the two
 * halves: `download` returns a folder, either found complete or filled by the hub, and `load`
 * opens the models and the vocabulary from it. The precision must be the same in both halves,
 * since it selects the encoder and decoder names that are looked for.
 */
#include "Brookvoice/Paraformer/ParaformerModels.h"

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

namespace fs = std::filesystem;

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger logger("ParaformerModels");
    return logger;
}

}  // namespace

fs::path ParaformerModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    // The preprocessor, the CIF predictor and the vocabulary are shared by both precisions. A
    // folder complete for fp16 is therefore still incomplete for int8 until the two int8 models
    // are there too.
    for (const auto& name : {std::string("ParaformerPreprocessor.mlmodelc"),
                             ParaformerPrecisions::encoderName(precision) + ".mlmodelc",
                             std::string("ParaformerCifAlphas.mlmodelc"),
                             ParaformerPrecisions::decoderName(precision) + ".mlmodelc", std::string("vocab.json")})
        if (!platform::pathExists(folder / name)) return false;
    return true;
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, ProgressHandler progressHandler) {
    const fs::path root = modelsRootDirectory();
    const fs::path folder = root / Repo(Repo::paraformerLargeZh).folderName();
    if (force) {
        // The error_code overload keeps a failed removal from throwing; the download then goes
        // ahead over whatever is left.
        std::error_code ec;
        fs::remove_all(folder, ec);
    } else if (modelsExist(folder, precision)) {
        modelsLogger().info("Paraformer models already present at: " + folder.string());
        // This early return leaves the progress handler uncalled, so a caller must not wait for a
        // final progress report.
        return folder;
    }
    modelsLogger().info("Downloading Paraformer models from the model hub...");
    // The hub is given the root, not the model folder, while the returned path is the repository's
    // own folder below that root.
    ModelHub::download(Repo::paraformerLargeZh, root, std::nullopt, {}, std::move(progressHandler));
    modelsLogger().info("Successfully downloaded Paraformer models");
    return folder;
}

CtcVocabulary ParaformerModels::loadVocabulary(const fs::path& folder) {
    const fs::path path = folder / "vocab.json";
    // A failed read without an error number is reported as EIO, because an error code of 0 would
    // mean success.
    const auto read = platform::readRegularFile(path);
    if (!read)
        throw fs::filesystem_error("Cannot read vocab.json: " + read.reason, path,
                                   std::error_code(read.errorNumber ? read.errorNumber : EIO, std::generic_category()));
    // Text that is not JSON, a scalar document and an array or object with
    // other values than texts all end in the same error.
    std::optional<CtcVocabulary> parsed;
    try {
        parsed = parseVocabularyDocument(*read.bytes);
    } catch (const std::exception&) {
    }
    if (!parsed) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*parsed);
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    using platform::ml::MLComputeUnits;
    // The preprocessor runs on the CPU alone; the other three models may also use the Neural
    // Engine.
    const platform::ml::MLModelConfiguration cpuOnly{MLComputeUnits::cpuOnly, false, std::nullopt};
    const platform::ml::MLModelConfiguration neural{MLComputeUnits::cpuAndNeuralEngine, false, std::nullopt};
    ParaformerModels models;
    models.preprocessor = InferenceModel::loadNamed("Paraformer", "ParaformerPreprocessor", folder, cpuOnly);
    models.encoder = InferenceModel::loadNamed("Paraformer", ParaformerPrecisions::encoderName(precision), folder, neural);
    models.cifAlphas = InferenceModel::loadNamed("Paraformer", "ParaformerCifAlphas", folder, neural);
    models.decoder = InferenceModel::loadNamed("Paraformer", ParaformerPrecisions::decoderName(precision), folder, neural);
    // The vocabulary is read last, so a bad vocab.json is reported only after all four models have
    // loaded. An exception at any step discards the partly filled struct, and its shared pointers
    // release the models loaded so far.
    models.vocabulary = loadVocabulary(folder);
    modelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(ParaformerPrecisions::rawValue(precision)) +
                        ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision, ProgressHandler progressHandler) {
    // Passing false reuses a folder that is already complete, so repeated calls do not fetch it
    // again.
    return load(download(precision, false, std::move(progressHandler)), precision);
}

}  // namespace brookvoice
