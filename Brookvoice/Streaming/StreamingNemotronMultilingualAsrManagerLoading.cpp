// Loading one recogniser from a model folder, locating (and compiling once)
// each packaging's bundle, and the warm-up run on neutral inputs.
#include <limits>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/EncoderCacheManager.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/env/Environment.h"
#include "platform/fs/Existence.h"
#include "platform/ml/MLModelCompiler.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace calls = streaming;

namespace {

// Moves a folder, across file systems too (copy beside the target, then rename).
void moveFolder(const fs::path& from, const fs::path& to, std::error_code& ec) {
    // Any outcome other than a cross-device error, success included, goes straight back to the
    // caller in ec.
    fs::rename(from, to, ec);
    if (ec != std::errc::cross_device_link) return;
    ec.clear();
    // The copy is built under a dotted name in the target's own folder, so the final rename stays
    // on one file system and the target name does not show a half-copied bundle. A staging folder
    // left by an interrupted run is cleared first.
    const fs::path staging = to.parent_path() / ("." + to.filename().string() + ".moving");
    fs::remove_all(staging, ec);
    fs::copy(from, staging, fs::copy_options::recursive, ec);
    if (!ec) fs::rename(staging, to, ec);
    std::error_code ignored;
    // On failure the partial copy goes and the source stays, so the caller can still use it. On
    // success the source goes, and an error in that clean-up does not turn the move into a
    // failure.
    if (ec)
        fs::remove_all(staging, ignored);
    else
        fs::remove_all(from, ignored);
}

}  // namespace

// Tries the compiled bundle first and compiles the package only if there is none. Presence alone
// decides: the age of the bundle is not compared with that of the package, so a replaced package
// takes effect only once the old .mlmodelc is gone. Throws when neither exists.
fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& folder, const std::string& compiled,
                                                                    const std::string& uncompiled) {
    if (platform::pathExists(folder / compiled)) return folder / compiled;
    if (!platform::pathExists(folder / uncompiled))
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + folder.string());
    // Derived from the stem: "encoder.mlmodelc" gives "encoder" and so the cache
    // "encoder.mlmodelc", the very name that the first check finds on the next load.
    const fs::path cache = folder / (fs::path(compiled).stem().string() + ".mlmodelc");
    if (platform::pathExists(cache)) return cache;
    logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    const fs::path temporary = platform::ml::MLModelCompiler::compileModel(folder / uncompiled);
    std::error_code ec;
    if (platform::pathExists(cache)) fs::remove_all(cache, ec);
    if (!ec) moveFolder(temporary, cache, ec);
    if (!ec) {
        fs::remove_all(temporary.parent_path(), ec);
        return cache;
    }
    // Failing to store the bundle, for instance in a read-only folder, does not stop the load. The
    // temporary bundle is still in place and is used directly, and the next load compiles again.
    logger_.warning("Could not cache compiled model next to .mlpackage (" + ec.message() + "); using temp path.");
    return temporary;
}

StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::locateAndLoad(
    const fs::path& folder, const std::string& name, const MLModelConfiguration& configuration) {
    const fs::path bundle = locateModelBundle(folder, name + ".mlmodelc", name + ".mlpackage");
    return InferenceModel::load(bundle, configuration);
}

// Holds mutex_ for the whole load, compiling and warm-up included, so other work that takes the
// lock waits until it ends. The configuration comes first because the extractors, the step buffers
// and the warm-up take their sizes from it.
void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    if (!platform::pathExists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    NemotronMultilingualStreamingConfig loaded(metadata);
    config_ = loaded;
    // Must come before the casts below, which would cut a larger id down without notice.
    config_.requireIdsFitInt32();
    // Decoding starts from the blank id as the previous token.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId());
    logger_.info("Loaded multilingual config: " + std::to_string(config_.chunkMs()) + "ms chunks, vocab=" +
                 std::to_string(config_.vocabSize()) + ", " + std::to_string(config_.numPrompts()) +
                 " prompts, default=" + std::to_string(config_.defaultPromptId()));
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures());
    prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures());

    encoder_ = locateAndLoad(folder, "encoder", computeUnitOverride("BROOKVOICE_ENCODER_CU", mlConfiguration_, logger_));
    // Only an encoder whose description lists states gets a state object. Other encoders carry
    // their cache through the cache_channel, cache_time and cache_len tensors.
    if (auto runtime = encoder_->runtimeModel(); runtime && !runtime->modelDescription().stateDescriptionsByName.empty()) {
        encoderState_ = runtime->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) \xE2\x80\x94 using ANE-resident cache path");
    }

    // locateModelBundle throws when a model is missing, so each optional model is looked for
    // before it is loaded. Either packaging counts as present.
    auto present = [&](const std::string& name) {
        return platform::pathExists(folder / (name + ".mlmodelc")) || platform::pathExists(folder / (name + ".mlpackage"));
    };
    if (present("decoder"))
        decoder_ = locateAndLoad(folder, "decoder", computeUnitOverride("BROOKVOICE_DECODER_CU", mlConfiguration_, logger_));
    if (present("joint"))
        joint_ = locateAndLoad(folder, "joint", computeUnitOverride("BROOKVOICE_JOINT_CU", mlConfiguration_, logger_));
    // The fused models are tried in order of preference: decoder_joint_argmax, then
    // decoder_joint_noencproj, then decoder_joint. In a first load from a folder holding all
    // three, just decoder_joint_argmax is loaded; the bare decoder and joint are loaded beside it
    // if present.
    if (present("decoder_joint_argmax")) {
        decoderJointArgmax_ = locateAndLoad(folder, "decoder_joint_argmax",
                                            computeUnitOverride("BROOKVOICE_DECODERJOINT_CU", mlConfiguration_, logger_));
        logger_.info("Loaded decoder_joint_argmax \xE2\x80\x94 using triple-fusion inner-loop path");
    }
    if (!decoderJointArgmax_ && present("decoder_joint_noencproj")) {
        // This model and decoder_joint take mlConfiguration_ as it is, without an environment
        // override.
        decoderJointNoEncProj_ = locateAndLoad(folder, "decoder_joint_noencproj", mlConfiguration_);
        logger_.info("Loaded decoder_joint_noencproj \xE2\x80\x94 using B3+B1 inner-loop path");
    }
    if (!decoderJointArgmax_ && !decoderJointNoEncProj_ && present("decoder_joint")) {
        decoderJoint_ = locateAndLoad(folder, "decoder_joint", mlConfiguration_);
        logger_.info("Loaded decoder_joint \xE2\x80\x94 using merged inner-loop path");
    }
    if (present("joint_noencproj_batched")) {
        jointNoEncProjBatched_ = locateAndLoad(
            folder, "joint_noencproj_batched", computeUnitOverride("BROOKVOICE_JOINT_BATCHED_CU", mlConfiguration_, logger_));
        logger_.info("Loaded joint_noencproj_batched \xE2\x80\x94 smart speculative-blank path available");
    }

    // K is the second dimension of the encoder_proj input, so a shape of {1, 4, 640} gives 4. If
    // the description, the input or a positive second dimension is missing,
    // jointNoEncProjBatchedK_ keeps the value it had.
    if (const auto* d = calls::description(jointNoEncProjBatched_)) {
        auto it = d->inputDescriptionsByName.find("encoder_proj");
        if (it != d->inputDescriptionsByName.end()) {
            const auto& shape = it->second.multiArrayConstraint.shape;
            if (shape.size() >= 2 && shape[1] >= 1) {
                jointNoEncProjBatchedK_ = shape[1];
                logger_.info("Smart-spec K = " + std::to_string(shape[1]) +
                             " (from joint_noencproj_batched encoder_proj input shape)");
            }
        }
    }

    // This block changes nothing but the log; the switch itself is answered by
    // smartSpeculativeEnabled. Missing assets are a warning when the variable was set, since
    // somebody then asked for a setting, and plain information otherwise.
    const auto switchValue = platform::Environment::get("BROOKVOICE_ENABLE_SMART_SPECULATIVE");
    std::string lowered = switchValue.value_or("");
    for (auto& ch : lowered)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (switchValue && (lowered == "0" || lowered == "false" || lowered == "no")) {
        logger_.info("Smart-spec: explicitly disabled via BROOKVOICE_ENABLE_SMART_SPECULATIVE=" + *switchValue);
    } else if (!jointNoEncProjBatched_) {
        const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (switchValue)
            logger_.warning(line);
        else
            logger_.info(line);
    } else {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK_) + ")");
    }

    std::vector<std::int64_t> tags(config_.langTagTokenIds().begin(), config_.langTagTokenIds().end());
    tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", std::move(tags));
    // The order matters from here on. The reset runs under the lock already held, as its name
    // asks, and warmupModels returns at once unless the cache and decoder state tensors exist. The
    // prediction options must also be ready, because the batched warm-up run uses them.
    resetStatesLocked();
    makeAllPredictionOptions();
    allocateStepBuffers();
    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs()) + "ms chunks).");
}

// Has to run again after any model member changes, since the backings take their shapes and data
// types from the loaded model. A slot whose model offers no description or no output fit for a
// backing ends up as nullopt.
void StreamingNemotronMultilingualAsrManager::makeAllPredictionOptions() {
    encoderPredictionOptions_ = makePredictionOptions(encoder_);
    decoderPredictionOptions_ = makePredictionOptions(decoder_);
    jointPredictionOptions_ = makePredictionOptions(joint_);
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_);
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_);
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_);
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_);
}

// Creates the small inputs that are refilled at each decoding step instead of being allocated
// anew. The two encoder buffers fall back to an empty array if allocation fails, while a failure
// of the token buffers reaches the caller. The width of 640 must agree with the projection inputs
// used in warmupModels.
void StreamingNemotronMultilingualAsrManager::allocateStepBuffers() {
    try {
        encoderStepBuf_ = MLMultiArray({1, config_.encoderDim(), 1}, MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        encoderStepBuf_ = {};
    }
    try {
        encoderProjStepBuf_ = MLMultiArray({1, 1, 640}, MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        encoderProjStepBuf_ = {};
    }
    tokenInputBuf_ = MLMultiArray({1, 1}, MLMultiArrayDataType::int32);
    // Each step feeds one token, so the length is written once as 1.
    tokenLenBuf_ = calls::int32Array({1}, 1);
}

// Runs the loaded models once before real audio arrives and throws the results away, so first-run
// costs are not paid during the first chunk. The states of the recogniser serve as inputs but are
// not replaced by the outputs.
void StreamingNemotronMultilingualAsrManager::warmupModels() {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
    // Wraps each run separately, so one model that throws does not keep the next from being
    // warmed. The closing log line therefore appears even if a run failed.
    auto attempt = [](auto&& run) {
        try {
            run();
        } catch (const std::exception&) {
            // A warm-up step that fails is skipped.
        }
    };
    attempt([&] {
        calls::Inputs inputs{{"mel", MLMultiArray({1, config_.melFeatures(), config_.totalMelFrames()}, MLMultiArrayDataType::float32)},
                             {"mel_length", calls::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames()))},
                             {"cache_channel", cacheChannel_},
                             {"cache_time", cacheTime_},
                             {"cache_len", cacheLen_},
                             {"prompt_id", calls::int32Array({1}, currentPromptId_)}};
        // Stateless on purpose, also for a stateful encoder: the warm-up
        // changes no state of the recogniser.
        if (auto runtime = encoder_->runtimeModel(); runtime && !runtime->modelDescription().stateDescriptionsByName.empty()) {
            // The scratch state takes the writes of this run and is then dropped, so encoderState_
            // still holds no audio.
            auto scratch = runtime->makeState();
            runtime->prediction(platform::ml::MLDictionaryFeatureProvider(inputs), scratch);
        } else {
            calls::predict(*encoder_, inputs, std::nullopt);
        }
    });
    MLMultiArray token, length, frame;
    try {
        token = calls::int32Array({1, 1}, static_cast<std::int32_t>(config_.blankIdx()));
        length = calls::int32Array({1}, 1);
        frame = MLMultiArray({1, config_.encoderDim(), 1}, MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        return;
    }
    const calls::Inputs decoderInputs{{"token", token}, {"token_length", length}, {"h_in", hState_}, {"c_in", cState_}};
    // The bare decoder takes four inputs and the fused models a fifth, so the encoder frame is
    // added to a copy.
    auto withEncoder = decoderInputs;
    withEncoder.emplace("encoder", frame);
    // The chain follows the order of preference used in loading. The bare decoder and joint are
    // run only when neither of these two fused models is loaded.
    if (decoderJointArgmax_) {
        attempt([&] { calls::predict(*decoderJointArgmax_, withEncoder, std::nullopt); });
    } else if (decoderJoint_) {
        attempt([&] { calls::predict(*decoderJoint_, withEncoder, std::nullopt); });
    } else if (decoder_ && joint_) {
        attempt([&] { calls::predict(*decoder_, decoderInputs, std::nullopt); });
        attempt([&] {
            calls::predict(*joint_, {{"encoder", frame}, {"decoder", MLMultiArray({1, 640, 1}, MLMultiArrayDataType::float32)}},
                           std::nullopt);
        });
    }
    if (jointNoEncProjBatched_) {
        attempt([&] {
            // The second dimension has to be the K read from the model description, as the input
            // shape would otherwise not match. Unlike the other warm-up runs this one passes the
            // prepared options, so it also writes to the preallocated outputs.
            calls::predict(*jointNoEncProjBatched_,
                           {{"encoder_proj", MLMultiArray({1, jointNoEncProjBatchedK_, 640}, MLMultiArrayDataType::float32)},
                            {"decoder", MLMultiArray({1, 640, 1}, MLMultiArrayDataType::float32)}},
                           jointNoEncProjBatchedPredictionOptions_);
        });
    }
    logger_.info("Model warm-up complete");
}

}  // namespace brookvoice
