#pragma once
// The models both unified engines hold, and how they are found, downloaded
// and loaded: one folder "parakeet-unified-en-0.6b" under the models root,
// the engine's encoder file (streaming or offline, by precision), the
// prediction and joint networks on the CPU, and "vocab.json".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/StreamingASR/UnifiedConfig.h"
#include "Brookvoice/StreamingASR/UnifiedRnntDecoder.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class Tokenizer;

struct UnifiedModelSet {
    // What differs between the streaming and the offline engine.
    struct Flavour {
        bool offline = false;
        std::string encoderFile;
        std::int64_t melWindowSamples = 0;
        std::optional<std::string> hubVariant;
        std::set<std::string> extraFiles;
        std::string loadingMessage, loadedMessage, cachedMessage, downloadMessage;  // before the path
    };

    std::shared_ptr<InferenceModel> encoder, decoder, jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::shared_ptr<UnifiedRnntDecoder> rnntDecoder;
    std::optional<UnifiedMelExtractor> unifiedMel;

    static constexpr const char* folderName = "parakeet-unified-en-0.6b";
    static constexpr const char* decoderFile = "parakeet_unified_decoder.mlmodelc";
    static constexpr const char* jointFile = "parakeet_unified_joint_decision_single_step.mlmodelc";

    static std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const UnifiedConfig& config);
    static std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
    static Flavour streamingFlavour(UnifiedEncoderPrecision precision, const UnifiedConfig& config);
    static Flavour offlineFlavour(UnifiedEncoderPrecision precision, const UnifiedConfig& config);
    // CPU and Neural Engine for an int8 encoder asked to use all units; else as given.
    static platform::ml::MLModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                                   const platform::ml::MLModelConfiguration& given);
    static platform::ml::MLModelConfiguration defaultConfiguration() {
        return {platform::ml::MLComputeUnits::cpuAndNeuralEngine, true};
    }

    // Loads every model of `folder` in order, each kept as it loads.
    void loadFolder(const std::filesystem::path& folder, const Flavour& flavour, const UnifiedConfig& config,
                    UnifiedEncoderPrecision precision, const platform::ml::MLModelConfiguration& configuration,
                    const AppLogger& logger, std::int64_t latencyMs);
    // The folder under `root` (default: the package's model cache); downloads
    // it when the encoder file is missing, then loads it.
    void findOrDownload(const std::optional<std::filesystem::path>& root, const Flavour& flavour,
                        const UnifiedConfig& config, UnifiedEncoderPrecision precision,
                        const platform::ml::MLModelConfiguration& configuration, const AppLogger& logger,
                        ProgressHandler progressHandler);
    void drop();
};

}  // namespace brookvoice
