// One model folder loaded once and shared by several recognisers, and the
// binding of one recogniser to such a set.
#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/fs/Existence.h"
#include "platform/ml/MLModelCompiler.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace calls = streaming;

namespace {

using Model = std::shared_ptr<InferenceModel>;

// Loads a required model and throws if neither packaging exists. Unlike locateModelBundle, it does
// not store the compiled result beside the package, so a folder with packages alone is compiled
// again at each preload.
Model loadShared(const fs::path& folder, const std::string& compiledName, const std::string& packageName,
                 const MLModelConfiguration& configuration) {
    if (platform::pathExists(folder / compiledName)) return InferenceModel::load(folder / compiledName, configuration);
    if (!platform::pathExists(folder / packageName))
        throw ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " + folder.string());
    return InferenceModel::load(platform::ml::MLModelCompiler::compileModel(folder / packageName), configuration);
}

// A missing model gives a null pointer, which the caller takes as "not provided". An exception
// from a bundle that does exist is not caught here and ends the preload.
Model loadOptional(const fs::path& folder, const std::string& name, const MLModelConfiguration& configuration,
                   const AppLogger& logger) {
    const std::string compiled = name + ".mlmodelc";
    const std::string package = name + ".mlpackage";
    if (platform::pathExists(folder / compiled)) {
        auto model = InferenceModel::load(folder / compiled, configuration);
        logger.info("Loaded shared " + compiled);
        return model;
    }
    if (platform::pathExists(folder / package)) {
        auto model = InferenceModel::load(platform::ml::MLModelCompiler::compileModel(folder / package), configuration);
        logger.info("Compiled + loaded shared " + package);
        return model;
    }
    return nullptr;
}

}  // namespace

// Builds the whole set from local values without touching any recogniser, so it needs no lock.
// Missing files and unusable combinations throw here, before a recogniser is bound to the set
// through loadFromShared.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, std::optional<MLModelConfiguration> configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    MLModelConfiguration base;
    if (configuration) {
        base = *configuration;
    } else {
        // Defaults used when the caller passes no configuration.
        base.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        base.allowLowPrecisionAccumulationOnGPU = true;
    }
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    if (!platform::pathExists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");

    SharedNemotronMultilingualModels set;
    set.config = NemotronMultilingualStreamingConfig(metadata);
    // Checked once for the set; loadFromShared casts the same ids to 32 bits without a check of
    // its own.
    set.config.requireIdsFitInt32();
    logger.info("Loaded multilingual config: " + std::to_string(set.config.chunkMs()) + "ms chunks, vocab=" +
                std::to_string(set.config.vocabSize()) + ", " + std::to_string(set.config.numPrompts()) + " prompts");

    set.encoder = loadShared(folder, "encoder.mlmodelc", "encoder.mlpackage", base);
    // Only the fact is recorded. The state holds the running cache of one stream, so sharing one
    // object would mix the audio of several; each recogniser makes its own in loadFromShared.
    if (const auto* d = calls::description(set.encoder); d && !d->stateDescriptionsByName.empty()) {
        set.encoderIsStateful = true;
        logger.info("Encoder has MLState \xE2\x80\x94 per-stream state will be allocated on consumer init");
    }
    set.decoder = loadOptional(folder, "decoder", base, logger);
    set.joint = loadOptional(folder, "joint", base, logger);
    // Each condition loads and tests in one go, so a later model is tried only when the earlier
    // one is absent. At most one of the three fused pointers is set.
    if ((set.decoderJointArgmax = loadOptional(folder, "decoder_joint_argmax", base, logger))) {
    } else if ((set.decoderJointNoEncProj = loadOptional(folder, "decoder_joint_noencproj", base, logger))) {
    } else {
        set.decoderJoint = loadOptional(folder, "decoder_joint", base, logger);
    }
    // The batched joint alone honours an environment override here; the other models use base,
    // which is also what the set hands on as its configuration.
    const auto batchedConfiguration = computeUnitOverride("BROOKVOICE_JOINT_BATCHED_CU", base, logger);
    set.jointNoEncProjBatched = loadOptional(folder, "joint_noencproj_batched", batchedConfiguration, logger);

    const bool fused = set.decoderJointArgmax || set.decoderJointNoEncProj || set.decoderJoint;
    // Decoding needs either one fused model or both bare ones. A folder with a decoder but no
    // joint and no fused model is refused.
    if (!fused && (!set.decoder || !set.joint))
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    // The batched joint does not replace the bare pair, so its presence makes both of them
    // required, even when a fused model was found.
    if (set.jointNoEncProjBatched && (!set.decoder || !set.joint))
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \xE2\x80\x94 K=4 needs both. "
            "Either add them or remove the smart-spec asset.");
    if (!set.jointNoEncProjBatched && fused && !set.decoder && !set.joint)
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");

    std::vector<std::int64_t> tags(set.config.langTagTokenIds().begin(), set.config.langTagTokenIds().end());
    set.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", std::move(tags));
    logger.info("Shared models preload complete \xE2\x80\x94 ready for N consumers");
    set.mlConfiguration = base;
    return set;
}

// Binds this recogniser to a set by copying pointers, so the models and the tokenizer are shared
// while the extractors, states, options and step buffers are its own. Null entries in the set
// overwrite earlier pointers, so no model from a previous load stays behind. No warm-up run takes
// place here.
void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = shared.mlConfiguration;
    config_ = shared.config;
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId());
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures());
    prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures());
    encoder_ = shared.encoder;
    decoder_ = shared.decoder;
    joint_ = shared.joint;
    decoderJoint_ = shared.decoderJoint;
    decoderJointArgmax_ = shared.decoderJointArgmax;
    decoderJointNoEncProj_ = shared.decoderJointNoEncProj;
    jointNoEncProjBatched_ = shared.jointNoEncProjBatched;
    tokenizer_ = shared.tokenizer;
    if (const auto* d = calls::description(jointNoEncProjBatched_)) {
        auto it = d->inputDescriptionsByName.find("encoder_proj");
        if (it != d->inputDescriptionsByName.end()) {
            const auto& shape = it->second.multiArrayConstraint.shape;
            // K is read from the model again, as the set does not carry it. Without a usable shape
            // the present value stays.
            if (shape.size() >= 2 && shape[1] >= 1) jointNoEncProjBatchedK_ = shape[1];
        }
    }
    // Cleared first, so that moving from a stateful encoder to a stateless one leaves no old
    // state.
    encoderState_.reset();
    if (shared.encoderIsStateful && encoder_ && encoder_->runtimeModel()) encoderState_ = encoder_->runtimeModel()->makeState();
    // Needs the lock taken above. The options and buffers follow because they depend on the models
    // and the configuration just assigned.
    resetStatesLocked();
    makeAllPredictionOptions();
    allocateStepBuffers();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs()) +
                 "ms chunks).");
}

}  // namespace brookvoice
