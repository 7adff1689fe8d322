/*
 * Gathers the networks, the vocabulary and the mel front end that a unified engine runs on. A
 * `Flavour` carries what differs between the streaming and the offline engine, so both share one
 * path: `findOrDownload` settles the folder, fetching it if needed, and hands over to
 * `loadFolder`, which fills the members. The token decoder is built from two of the loaded
 * networks and shares ownership of them, so it must come after them and go when they go.
 */
#include "Brookvoice/StreamingASR/UnifiedModelSet.h"

#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Streaming/Tokenizer.h"

namespace brookvoice {

namespace fs = std::filesystem;

std::string UnifiedModelSet::streamingEncoderFile(UnifiedEncoderPrecision precision, const UnifiedConfig& config) {
    return ModelNames::ParakeetUnified::streamingEncoderFile(precision, config.contextSuffix());
}

std::string UnifiedModelSet::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return ModelNames::ParakeetUnified::offlineEncoderFile(precision);
}

UnifiedModelSet::Flavour UnifiedModelSet::streamingFlavour(UnifiedEncoderPrecision precision,
                                                           const UnifiedConfig& config) {
    Flavour f;
    f.encoderFile = streamingEncoderFile(precision, config);
    f.melWindowSamples = config.windowSamples();
    // An int8 encoder leaves the hub variant unset. The encoder file is also listed by name,
    // because it depends on the frame context, such as "70_13_13", as well as on the precision.
    if (precision == UnifiedEncoderPrecision::fp16) f.hubVariant = "fp16";
    f.extraFiles = {f.encoderFile};
    f.loadingMessage = "Loading Parakeet Unified CoreML models from ";
    f.cachedMessage = "Using cached Parakeet Unified models at ";
    f.downloadMessage = "Downloading Parakeet Unified models to ";
    return f;
}

UnifiedModelSet::Flavour UnifiedModelSet::offlineFlavour(UnifiedEncoderPrecision precision,
                                                         const UnifiedConfig& config) {
    Flavour f;
    f.offline = true;
    f.encoderFile = offlineEncoderFile(precision);
    // At 16 kHz this is 240000 samples, which is 187.5 encoder frames. `UnifiedBatchLayout` rounds
    // its windows down to 187 frames, or 239360 samples, so each fits in the mel window.
    f.melWindowSamples = config.sampleRate * 15;
    f.hubVariant = precision == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
    f.loadingMessage = "Loading Parakeet Unified offline CoreML models from ";
    f.cachedMessage = "Using cached Parakeet Unified offline models at ";
    f.downloadMessage = "Downloading Parakeet Unified offline models to ";
    return f;
}

platform::ml::MLModelConfiguration UnifiedModelSet::encoderConfiguration(
    UnifiedEncoderPrecision precision, const platform::ml::MLModelConfiguration& given) {
    // Only the compute units change, and in a copy, so the caller's other settings carry over. Any
    // choice narrower than `all` is respected.
    if (precision == UnifiedEncoderPrecision::int8 && given.computeUnits == platform::ml::MLComputeUnits::all) {
        auto c = given;
        c.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        return c;
    }
    return given;
}

void UnifiedModelSet::loadFolder(const fs::path& folder, const Flavour& flavour, const UnifiedConfig& config,
                                 UnifiedEncoderPrecision precision,
                                 const platform::ml::MLModelConfiguration& configuration, const AppLogger& logger,
                                 std::int64_t latencyMs) {
    logger.info(flavour.loadingMessage + folder.string() + "...");
    // The caller's configuration reaches the encoder only; the prediction and joint networks,
    // which run step by step in the decoding loop, get this one.
    platform::ml::MLModelConfiguration cpuOnly{platform::ml::MLComputeUnits::cpuOnly, false};
    encoder = InferenceModel::load(folder / flavour.encoderFile, encoderConfiguration(precision, configuration));
    decoder = InferenceModel::load(folder / decoderFile, cpuOnly);
    jointDecision = InferenceModel::load(folder / jointFile, cpuOnly);
    tokenizer = std::make_shared<const Tokenizer>(folder / "vocab.json");
    // Takes the two networks loaded just above, so a reload must also rebuild this object or it
    // would go on using the earlier ones.
    rnntDecoder = std::make_shared<UnifiedRnntDecoder>(decoder, jointDecision, config);
    unifiedMel = UnifiedMelExtractor::make(config.melFeatures, flavour.melWindowSamples);
    logger.info(flavour.offline ? std::string("Parakeet Unified offline models loaded (15 s window, 2 s overlap).")
                                : "Parakeet Unified models loaded (latency " + std::to_string(latencyMs) + "ms).");
}

void UnifiedModelSet::findOrDownload(const std::optional<fs::path>& root, const Flavour& flavour,
                                     const UnifiedConfig& config, UnifiedEncoderPrecision precision,
                                     const platform::ml::MLModelConfiguration& configuration, const AppLogger& logger,
                                     ProgressHandler progressHandler) {
    const fs::path modelsRoot = root.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = modelsRoot / folderName;
    std::error_code ec;
    // With an error code the check does not throw, and a path that cannot be examined counts as
    // absent. Since the file name varies by flavour and precision, a folder that already serves
    // one engine can still need a download for the other.
    if (fs::exists(folder / flavour.encoderFile, ec)) {
        logger.info(flavour.cachedMessage + folder.string());
    } else {
        logger.info(flavour.downloadMessage + folder.string() + "...");
        ModelHub::download(Repo::parakeetUnified, modelsRoot, flavour.hubVariant, flavour.extraFiles,
                           std::move(progressHandler));
    }
    loadFolder(folder, flavour, config, precision, configuration, logger, config.latencyMs());
}

// `rnntDecoder` holds its own references to the prediction and joint networks, so resetting
// `decoder` and `jointDecision` alone would not free them.
void UnifiedModelSet::drop() {
    encoder.reset();
    decoder.reset();
    jointDecision.reset();
    rnntDecoder.reset();
    tokenizer.reset();
    unifiedMel.reset();
}

}  // namespace brookvoice
