/*
 * Loads the PocketTTS models of one language pack and hands them out under a lock. loadIfNeeded
 * makes sure the files exist, builds a complete Loaded object without holding the lock, and
 * publishes it in one assignment, so readers see either nothing or a full set. The placement
 * decides which models and key lists that set contains. The cloning encoder and the voices are
 * kept apart from it and are fetched when first needed.
 */
#include "Brookvoice/TTS/PocketTTS/PocketTtsModelStore.h"

#include <chrono>
#include <cstdio>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsResourceDownloader.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsVoiceCloner.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"

namespace fs = std::filesystem;

namespace brookvoice {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

// What is filled depends on the placement. With aneState, state is set while cond, flowlm, flow
// and their key lists stay empty; otherwise it is the reverse. mimi, mimiKeys and constants are
// set in both cases.
struct PocketTtsModelStore::Loaded {
    Model cond, flowlm, flow, mimi;
    std::optional<PocketTtsStateModels> state;
    std::optional<PocketTtsLayerKeys> condKeys, flowlmKeys;
    std::optional<PocketTtsMimiKeys> mimiKeys;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
};

namespace {

const AppLogger& logger() {
    static const AppLogger instance("com.brookvoice.tts", "PocketTtsModelStore");
    return instance;
}

// Uses the steady clock, so a change of the system time cannot distort the figure; 1.234 seconds
// gives "1.23".
std::string seconds(std::chrono::steady_clock::time_point since) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
    return buffer;
}

PocketTtsModelStore::Model load(const fs::path& root, const std::string& bundle, MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    auto model = MLModel::load(root / bundle, configuration);
    logger().info("Loaded " + bundle + " (computeUnits=" + std::to_string(int(units)) + ")");
    return model;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement)
    : language_(language), directory_(std::move(directory)), precision_(precision), placement_(placement) {}

bool PocketTtsModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_ != nullptr;
}

void PocketTtsModelStore::loadIfNeeded() {
    // The lock is free again after this test and during the load, so the getters go on reporting
    // "not loaded" instead of blocking.
    if (isLoaded()) return;
    const fs::path root =
        PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_);
    {
        std::lock_guard lock(mutex_);
        // Published before the models load: repoDir and voiceData need only the folder, and it
        // stays known even if a later step throws.
        languageRoot_ = root;
    }
    logger().info("Loading PocketTTS CoreML models (language=" + std::string(pocket_tts::rawValue(language_)) +
                  ", precision=" + std::string(pocket_tts::caseName(precision_)) + ")...");
    auto loaded = std::make_shared<Loaded>();
    if (placement_ == PocketTtsModelPlacement::aneState) {
        // The stateful pipeline: the two functions of one model share a
        // model state that holds the cache.
        const auto start = std::chrono::steady_clock::now();
        // One configuration serves both loads of the same bundle; only functionName changes
        // between them, so each handle runs its own function.
        MLModelConfiguration configuration;
        configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
        configuration.functionName = "prefill";
        PocketTtsStateModels state;
        state.prefill = MLModel::load(root / "pocket_state.mlmodelc", configuration);
        configuration.functionName = "generate";
        state.generate = MLModel::load(root / "pocket_state.mlmodelc", configuration);
        loaded->state = std::move(state);
        logger().info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
        loaded->mimi = load(root, "mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly);
        // Throws when the decoder's states cannot be paired. Nothing has been published by then,
        // so the store still counts as not loaded.
        loaded->mimiKeys = PocketTtsMimiKeys::discover(*loaded->mimi);
        logger().info("Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)");
        logger().info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
        loaded->constants = std::make_shared<PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
        logger().info("PocketTTS constants loaded");
        std::lock_guard lock(mutex_);
        loaded_ = std::move(loaded);
        // The rest of the function loads the separate models, which this placement does not use.
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    // From here the placement is either gpu or the split layout with its own "_ane" bundles.
    const bool gpu = placement_ == PocketTtsModelPlacement::gpu;
    loaded->cond = load(root, gpu ? "cond_prefill.mlmodelc" : "cond_prefill_ane.mlmodelc", MLComputeUnits::all);
    // Precision selects the file only for gpu: fp16 takes flowlm_step, any other value
    // flowlm_stepv2. The split layout has a single file and ignores it here.
    loaded->flowlm = gpu ? load(root, precision_ == PocketTtsPrecision::fp16 ? "flowlm_step.mlmodelc" : "flowlm_stepv2.mlmodelc",
                                MLComputeUnits::all)
                         : load(root, "flowlm_step_ane.mlmodelc", MLComputeUnits::cpuAndNeuralEngine);
    loaded->flow = load(root, "flow_decoder_fused.mlmodelc", MLComputeUnits::all);
    loaded->mimi = load(root, "mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly);
    const std::int64_t layers = pocket_tts::transformerLayers(language_);
    // For gpu the names are read from the models, and a layer count that differs from the
    // language's throws. The split layout's names are generated from that count without consulting
    // the model.
    if (gpu) {
        loaded->condKeys = PocketTtsLayerKeys::discover(*loaded->cond, PocketTtsLayerKeys::ModelKind::cond, layers, "cond_prefill");
        loaded->flowlmKeys =
            PocketTtsLayerKeys::discover(*loaded->flowlm, PocketTtsLayerKeys::ModelKind::flowlm, layers, "flowlm_step");
    } else {
        loaded->condKeys = PocketTtsLayerKeys::aneKeys(layers, PocketTtsLayerKeys::ModelKind::cond);
        loaded->flowlmKeys = PocketTtsLayerKeys::aneKeys(layers, PocketTtsLayerKeys::ModelKind::flowlm);
    }
    loaded->mimiKeys = PocketTtsMimiKeys::discover(*loaded->mimi);
    logger().info("All PocketTTS models loaded in " + seconds(start) + "s");
    loaded->constants = std::make_shared<PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    logger().info("PocketTTS constants loaded");
    std::lock_guard lock(mutex_);
    // Last step on purpose: an exception anywhere above leaves loaded_ empty, and the next call
    // starts again.
    loaded_ = std::move(loaded);
}

// Independent of loadIfNeeded, since it needs just the directory given at construction. The lock
// is taken once for the test and once for the assignment, so other calls are not held up by the
// download or the load.
void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (mimiEncoder_) return;
    }
    const fs::path url = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
    logger().info("Loading Mimi encoder for voice cloning...");
    const auto start = std::chrono::steady_clock::now();
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndGPU;
    auto encoder = MLModel::load(url, configuration);
    logger().info("Mimi encoder loaded in " + seconds(start) + "s");
    std::lock_guard lock(mutex_);
    mimiEncoder_ = std::move(encoder);
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!languageRoot_) return false;
    // The encoder is looked for two levels above the language folder: a root of "a/b/c" gives
    // "a/mimi_encoderv2.mlmodelc". This tests that the file exists, not that the encoder is
    // loaded.
    return platform::entryExists(languageRoot_->parent_path().parent_path() / "mimi_encoderv2.mlmodelc");
}

namespace {
// Returns a copy, so the caller can go on using the value after the lock is released.
template <class T>
T required(const T& value, const char* text) {
    if (!value) throw PocketTTSError::modelNotFound(text);
    return value;
}
}  // namespace

// Forms the whole body of a getter: it takes the lock, throws unless the field is set, and returns
// a copy made under the lock. The field must be testable as a condition, which is why the optional
// key lists have their own getters.
#define POCKET_LOADED_FIELD(field, text)                                                \
    std::lock_guard lock(mutex_);                                                       \
    if (!loaded_ || !loaded_->field) throw PocketTTSError::modelNotFound(text);         \
    return loaded_->field;

// Both cond getters return the same model and differ only in the error text. With aneState they
// throw even after a successful load, as do the flowlm and flow getters.
PocketTtsModelStore::Model PocketTtsModelStore::condStep() const { POCKET_LOADED_FIELD(cond, "PocketTTS cond_step model not loaded") }
PocketTtsModelStore::Model PocketTtsModelStore::condPrefill() const { POCKET_LOADED_FIELD(cond, "PocketTTS cond_prefill model not loaded") }
PocketTtsModelStore::Model PocketTtsModelStore::flowlmStep() const { POCKET_LOADED_FIELD(flowlm, "PocketTTS flowlm_step model not loaded") }
PocketTtsModelStore::Model PocketTtsModelStore::flowDecoder() const { POCKET_LOADED_FIELD(flow, "PocketTTS flow_decoder model not loaded") }
PocketTtsModelStore::Model PocketTtsModelStore::mimiDecoder() const { POCKET_LOADED_FIELD(mimi, "PocketTTS mimi_decoder model not loaded") }
std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    POCKET_LOADED_FIELD(constants, "PocketTTS constants not loaded")
}
#undef POCKET_LOADED_FIELD

PocketTtsModelStore::Model PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return required(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!languageRoot_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    return *languageRoot_;
}

// Also false after an aneState load, so it can be asked before condPrefill to avoid the exception.
bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return loaded_ && loaded_->cond;
}

// Empty has two meanings here: nothing is loaded yet, or the placement is aneState, which has no
// such keys.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condLayerKeys() const {
    std::lock_guard lock(mutex_);
    return loaded_ ? loaded_->condKeys : std::nullopt;
}
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillLayerKeys() const { return condLayerKeys(); }
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::flowlmLayerKeys() const {
    std::lock_guard lock(mutex_);
    return loaded_ ? loaded_->flowlmKeys : std::nullopt;
}
std::optional<PocketTtsMimiKeys> PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return loaded_ ? loaded_->mimiKeys : std::nullopt;
}
// Filled only for aneState, so a value here tells the caller to use the prefill and generate pair.
std::optional<PocketTtsStateModels> PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    return loaded_ ? loaded_->state : std::nullopt;
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& name) {
    fs::path root;
    {
        std::lock_guard lock(mutex_);
        // The cache is asked before the folder is checked, so a voice already fetched needs
        // nothing else.
        if (auto found = voiceCache_.find(name); found != voiceCache_.end()) return found->second;
        if (!languageRoot_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
        root = *languageRoot_;
    }
    // Runs unlocked because fetching can take long. Two callers asking for one new voice may both
    // fetch it, and the later result stays in the cache. If it throws, nothing is cached and the
    // next call tries again.
    PocketTtsVoiceData data = PocketTtsResourceDownloader::ensureVoice(name, language_, root);
    std::lock_guard lock(mutex_);
    voiceCache_[name] = data;
    return data;
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) const {
    // Taken first, so a missing encoder is reported before the audio file is read. The result is
    // returned without entering the voice cache, so it cannot be found by name through voiceData.
    const Model encoder = mimiEncoder();
    return PocketTtsVoiceCloner::cloneVoice(PocketTtsVoiceCloner::loadAudio(audioFile), *encoder);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const std::vector<float>& samples) const {
    const Model encoder = mimiEncoder();
    return PocketTtsVoiceCloner::cloneVoice(samples, *encoder);
}

}  // namespace brookvoice
