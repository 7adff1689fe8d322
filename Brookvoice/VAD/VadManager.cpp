/*
 * Runs the voice-activity model over audio, chunk by chunk. The constructors load a model or take
 * one; the public processing calls lock operation_ and hand over to the Locked methods, which pad
 * or cut a chunk, fill the shared input arrays, run the model and return the probability with the
 * state for the next chunk. The padding buffer and the input arrays are reused between calls, so
 * the lock must be held whenever they are touched. The recurrent state is not kept here: it
 * arrives with a call and leaves in the result, so one manager can serve several signals in turn.
 */
#include "Brookvoice/VAD/VadManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Foundation/SystemInfo.h"
#include "Brookvoice/Foundation/ZeroCopyFeatureProvider.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/Repo.h"
#include "platform/dispatch/ErrorText.h"

namespace brookvoice {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

// 4096 chunk samples plus 64 of context give the 4160 values of the model's audio input.
constexpr std::int64_t audioInputLength = VadManager::chunkSize + static_cast<std::int64_t>(VadState::contextLength);

std::string lowercased(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The output of that name, else the first whose lower-cased name contains it.
MLMultiArray findOutput(const platform::ml::MLFeatureProvider& output, const std::string& name) {
    // An exact match that holds no array does not end the search; the lookup by part of the name
    // still runs.
    if (auto value = output.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    const std::string wanted = lowercased(name);
    for (const auto& candidate : output.featureNames()) {
        if (lowercased(candidate).find(wanted) == std::string::npos) continue;
        // The first name that contains the wanted text decides, even when its value holds no
        // array. The caller then gets an empty array and has to test for it.
        auto value = output.featureValue(candidate);
        return value ? value->multiArrayValue() : MLMultiArray();
    }
    return MLMultiArray();
}

// The first `count` values of a floating-point output into `into`, in place.
void readInto(const MLMultiArray& array, std::size_t count, float* into, const char* what) {
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16 &&
        type != MLMultiArrayDataType::float64)
        throw VadError::modelProcessingFailed(std::string(what) + " output is not a floating-point array");
    // Checked before any copying, since the copy below trusts count. A longer output is accepted
    // and its extra values are ignored.
    if (array.count() < static_cast<std::int64_t>(count))
        throw VadError::modelProcessingFailed(std::string(what) + " output holds " + std::to_string(array.count()) +
                                              " values, expected " + std::to_string(count));
    // A raw copy is right only for float32 values lying side by side; other float types or strided
    // layouts go element by element through value(), which is slower but converts.
    if (type == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(into, array.dataPointer(), count * sizeof(float));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
}

}  // namespace

VadManager::VadManager(VadConfig config, ProgressHandler progressHandler, std::stop_token stop)
    : logger("VadManager"),
      config_(config),
      audioConverter_(static_cast<double>(sampleRate)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    load(MLModelConfigurationUtils::defaultModelsDirectory(), progressHandler, stop);
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& baseDirectory, ProgressHandler progressHandler,
                       std::stop_token stop)
    : logger("VadManager"),
      config_(config),
      audioConverter_(static_cast<double>(sampleRate)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    load(baseDirectory / "Models", progressHandler, stop);
}

// Nothing is loaded or checked here, so a null pointer is accepted; isAvailable() then returns
// false and processing throws notInitialized.
VadManager::VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel)
    : logger("VadManager"),
      config_(config),
      audioConverter_(static_cast<double>(sampleRate)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      vadModel_(std::move(vadModel)) {
    logger.info("VAD initialized with provided model");
}

VadManager::~VadManager() = default;

void VadManager::load(const std::filesystem::path& modelsDirectory, const ProgressHandler& progressHandler,
                      std::stop_token stop) {
    const auto started = Clock::now();
    SystemInfo::logOnce(logger);
    const std::string file(ModelNames::VAD::sileroVadFile);
    // The hub deletes the "silero-vad" folder and loads once more after a
    // first failure that is neither a cancellation nor in offline mode.
    auto models = ModelHub::loadModels(Repo::vad, {file}, modelsDirectory, config_.computeUnits, std::nullopt,
                                       progressHandler, stop);
    auto it = models.find(file);
    // A missing entry and a null model are treated alike, so a constructor that loads either ends
    // with a usable pointer or throws.
    if (it == models.end() || !it->second) {
        logger.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = it->second;
    logger.info("VAD model loaded successfully");
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", std::chrono::duration<double>(Clock::now() - started).count());
    logger.info(std::string("VAD system initialized in ") + elapsed + "s");
}

bool VadManager::isAvailable() const { return vadModel_ != nullptr; }

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    // The mutex is not recursive: code that already holds it must call processChunkLocked, as
    // calling this method again would deadlock.
    std::lock_guard guard(operation_);
    return processChunkLocked(chunk, inputState ? *inputState : VadState::initial());
}

// The caller must hold operation_, because paddedChunk_ and the input arrays are shared by all
// calls. No state is stored in the manager; the returned outputState is what the next chunk of the
// same signal needs.
VadResult VadManager::processChunkLocked(std::span<const float> chunk, const VadState& state) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto started = Clock::now();
    // Exactly one chunk: cut, or extended with its own last sample.
    std::span<const float> exact = chunk;
    if (static_cast<std::int64_t>(chunk.size()) >= chunkSize) {
        exact = chunk.first(static_cast<std::size_t>(chunkSize));
    } else {
        paddedChunk_.assign(chunk.begin(), chunk.end());
        // A chunk of 1000 samples gets 3096 copies of its last sample. An empty chunk has no last
        // sample and becomes 4096 zeros.
        paddedChunk_.resize(static_cast<std::size_t>(chunkSize), chunk.empty() ? 0.0f : chunk.back());
        exact = paddedChunk_;
    }
    VadResult result;
    result.probability = runModel(exact, state, result.outputState);
    // The threshold itself counts as speech: with the default settings a probability of exactly
    // 0.85f is active.
    result.isVoiceActive = result.probability >= config_.defaultThreshold;
    // The last 64 samples of the chunk as the model saw it, so padding is included after a short
    // chunk and cut samples are not. runModel fills only the hidden and cell parts of outputState,
    // which leaves the context to be set here.
    result.outputState.context.assign(exact.end() - static_cast<std::ptrdiff_t>(VadState::contextLength), exact.end());
    result.processingTime = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

// Copies context, chunk and state into the shared arrays, runs the model and writes the new hidden
// and cell state into next. If it throws, next may be partly written, so its content must not be
// used.
float VadManager::runModel(std::span<const float> chunk, const VadState& state, VadState& next) {
    try {
        // The pool hands out the same three arrays every time; they are taken
        // from it once, with the model input over them.
        if (!input_) {
            MLMultiArray audio = memoryOptimizer_->getPooledBuffer("vad_audio_input", {1, audioInputLength},
                                                                   MLMultiArrayDataType::float32);
            MLMultiArray hidden = memoryOptimizer_->getPooledBuffer(
                "vad_hidden_state", {1, static_cast<std::int64_t>(VadState::stateSize)}, MLMultiArrayDataType::float32);
            MLMultiArray cell = memoryOptimizer_->getPooledBuffer(
                "vad_cell_state", {1, static_cast<std::int64_t>(VadState::stateSize)}, MLMultiArrayDataType::float32);
            input_ = std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, MLFeatureValue>{
                {"audio_input", MLFeatureValue(audio)},
                {"hidden_state", MLFeatureValue(hidden)},
                {"cell_state", MLFeatureValue(cell)}});
            // These handles refer to the same storage as input_, so writing through them on later
            // calls changes what the model reads without building a new input.
            inputArrays_ = {audio, hidden, cell};
        }
        const MLMultiArray& audio = inputArrays_[0];
        const MLMultiArray& hidden = inputArrays_[1];
        const MLMultiArray& cell = inputArrays_[2];
        // The pooled arrays are single rows: their storage is contiguous.
        // Context then chunk; whatever they leave uncovered is zero.
        auto* audioData = static_cast<float*>(audio.dataPointer());
        // Both lengths are capped, so an oversized context cannot run into the chunk's place at
        // index 64 and an oversized chunk cannot pass the end of the array.
        const std::size_t context = std::min(state.context.size(), VadState::contextLength);
        const std::size_t samples = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(chunkSize));
        std::memcpy(audioData, state.context.data(), context * sizeof(float));
        std::fill(audioData + context, audioData + VadState::contextLength, 0.0f);
        std::memcpy(audioData + VadState::contextLength, chunk.data(), samples * sizeof(float));
        std::fill(audioData + VadState::contextLength + samples, audioData + audioInputLength, 0.0f);
        for (auto [array, values] : {std::pair{&hidden, &state.hiddenState}, std::pair{&cell, &state.cellState}}) {
            auto* data = static_cast<float*>(array->dataPointer());
            // Cleared first because the array still holds the previous call's values; a state
            // vector shorter than 128 would otherwise be completed with leftovers from another
            // chunk.
            std::fill(data, data + VadState::stateSize, 0.0f);
            std::memcpy(data, values->data(), std::min(values->size(), VadState::stateSize) * sizeof(float));
        }

        const auto output = vadModel_->prediction(*input_);
        const MLMultiArray speech = findOutput(*output, "vad_output");
        if (!speech) {
            logger.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const MLMultiArray nextHidden = findOutput(*output, "new_hidden_state");
        if (!nextHidden) {
            logger.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const MLMultiArray nextCell = findOutput(*output, "new_cell_state");
        if (!nextCell) {
            logger.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        float probability = 0;
        readInto(speech, 1, &probability, "VAD");
        // readInto writes through a bare pointer, so both vectors must have their full 128 places
        // before it runs.
        next.hiddenState.resize(VadState::stateSize);
        next.cellState.resize(VadState::stateSize);
        readInto(nextHidden, VadState::stateSize, next.hiddenState.data(), "Hidden state");
        readInto(nextCell, VadState::stateSize, next.cellState.data(), "Cell state");
        return probability;
    } catch (const VadError& error) {
        // Already a processing failure: logged and passed on as it is.
        logger.error(error.what());
        // Rethrown here so that it does not reach the handler below, which would wrap it and put
        // "Model processing failed: " in front a second time.
        throw;
    } catch (...) {
        const std::string description = platform::errorText(std::current_exception());
        logger.error("Model processing failed: " + description);
        // The description goes in bare, since the factory adds the prefix that the log line above
        // adds by hand.
        throw VadError::modelProcessingFailed(description);
    }
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard guard(operation_);
    return processSamplesLocked(samples);
}

// The caller must hold operation_. Chunks run strictly in order, as each one needs the state its
// predecessor returned; the first starts from the initial state.
std::vector<VadResult> VadManager::processSamplesLocked(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    // Rounds up to whole chunks: 10000 samples give (10000 + 4095) / 4096 = 3, for pieces of 4096,
    // 4096 and 1808 samples.
    results.reserve((samples.size() + static_cast<std::size_t>(chunkSize) - 1) / static_cast<std::size_t>(chunkSize));
    const VadState initial = VadState::initial();
    for (std::size_t start = 0; start < samples.size(); start += static_cast<std::size_t>(chunkSize)) {
        const std::size_t length = std::min(samples.size() - start, static_cast<std::size_t>(chunkSize));
        // The previous result's state is read in place (the list never moves:
        // its room was reserved).
        const VadState& state = results.empty() ? initial : results.back().outputState;
        // The last piece may be short; processChunkLocked pads it, so its probability covers the
        // padding as well.
        results.push_back(processChunkLocked(samples.subspan(start, length), state));
    }
    return results;
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& audioFile) {
    // Conversion comes before operation_ is taken, so the lock is held only while the model runs
    // over the converted samples.
    const auto samples = audioConverter_.resampleAudioFile(audioFile);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const PCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamples(samples);
}

}  // namespace brookvoice
