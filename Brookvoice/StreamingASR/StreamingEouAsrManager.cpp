/*
 * Recognises speech while it arrives and reports when the speaker has stopped. Buffers are
 * converted and queued, and each full window goes through mel features, an encoder and a
 * transducer decoder, whose tokens are added to a growing transcript. The encoder's cache outputs
 * become its inputs for the next window, so windows must run in order and none may be skipped.
 * Models have to be loaded or supplied before audio is decoded, and a reset starts a new stream on
 * them. One mutex guards all of this; methods ending in Locked, and the two that process windows,
 * expect the caller to hold it.
 */
#include "Brookvoice/StreamingASR/StreamingEouAsrManager.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Streaming/EncoderCacheManager.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/Tokenizer.h"
#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Shared by the mel processor, the encoder input and the pre-cache, whose band axes must agree.
constexpr std::int64_t melBands = 128;
// Shapes of the channel cache, the time cache and the cache length, in that order. They have to
// match the encoder's inputs and do not depend on the window size.
const EncoderCacheManager::Config cacheConfig{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};

}  // namespace

// Sets up feature extraction and settings only. Until models are loaded, audio can be queued, but
// decoding a window throws notInitialized.
StreamingEouAsrManager::StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : melProcessor_(std::make_unique<AudioMelSpectrogram>(16000, melBands, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                                          AudioMelSpectrogram::LogFloorMode::additive, false)),
      chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(configuration),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(info(chunkSize_).durationMs) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(info(chunkSize_).durationMs) + "ms)";
}

// Each window size has its own repository, so the size chosen at construction also decides which
// model files are used.
Repo StreamingEouAsrManager::repo(StreamingChunkSize size) {
    switch (size) {
    case StreamingChunkSize::ms160: return Repo::parakeetEou160;
    case StreamingChunkSize::ms320: return Repo::parakeetEou320;
    case StreamingChunkSize::ms1280: break;
    }
    return Repo::parakeetEou1280;
}

fs::path StreamingEouAsrManager::defaultBaseFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
}

// The typed empty optional selects the overload that searches the cache and downloads, not the one
// that takes a finished model folder.
void StreamingEouAsrManager::loadModels() { loadModels(std::optional<fs::path>{}); }

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& base,
                                        const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                        ProgressHandler progressHandler) {
    {
        // The lock covers just this assignment. The download runs without it, and the folder
        // overload called at the end takes the lock itself.
        std::lock_guard lock(mutex_);
        if (configuration) configuration_ = *configuration;
    }
    const fs::path baseFolder = base.value_or(defaultBaseFolder());
    const Repo repository = repo(chunkSize_);
    const fs::path folder = baseFolder / repository.folderName();
    // The fused model is not among the required files, so its absence does not start a download.
    if (platform::pathExists(folder / encoderFile) && platform::pathExists(folder / decoderFile) &&
        platform::pathExists(folder / jointFile) && platform::pathExists(folder / vocabularyFile)) {
        logger_.info("Using cached Parakeet EOU models at " + folder.string());
    } else {
        logger_.info("Downloading Parakeet EOU models to " + baseFolder.string() + "...");
        ModelHub::download(repository, baseFolder, std::nullopt, {}, std::move(progressHandler));
    }
    // `folder` is a plain path, so this calls the overload that loads from a folder and does not
    // recurse.
    loadModels(folder);
}

void StreamingEouAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    streamingEncoder_ = InferenceModel::load(folder / encoderFile, configuration_);
    decoder_ = InferenceModel::load(folder / decoderFile, configuration_);
    joint_ = InferenceModel::load(folder / jointFile, configuration_);
    tokenizer_ = std::make_shared<const Tokenizer>(folder / vocabularyFile);
    std::shared_ptr<InferenceModel> fused;
    // Opt-in: only the exact value "1" turns it on. If the file is absent, `fused` stays null and
    // the separate decoder and joint models are used.
    if (platform::Environment::get("BROOK_EOU_FUSED") == std::optional<std::string>("1")) {
        if (platform::pathExists(folder / fusedFile)) {
            logger_.info("BROOK_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
            fused = InferenceModel::load(folder / fusedFile, configuration_);
        } else {
            logger_.warning(std::string("BROOK_EOU_FUSED=1 set but ") + fusedFile + " not found in " + folder.string() +
                            "; using reference decoder+joint path");
        }
    }
    // Built anew so that it works with the models just loaded. Encoder caches and queued audio
    // belong to the previous models and are discarded along with the old decoder.
    rnntDecoder_.emplace(decoder_, joint_, fused);
    resetStatesLocked();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

// Takes models that are already loaded and prepares them as loadModels does, without touching
// files or the environment variable. A null `fused` selects the separate decoder and joint.
void StreamingEouAsrManager::useModels(std::shared_ptr<InferenceModel> encoder, std::shared_ptr<InferenceModel> decoder,
                                       std::shared_ptr<InferenceModel> joint, std::shared_ptr<InferenceModel> fused,
                                       std::shared_ptr<const Tokenizer> tokenizer) {
    std::lock_guard lock(mutex_);
    streamingEncoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    joint_ = std::move(joint);
    tokenizer_ = std::move(tokenizer);
    rnntDecoder_.emplace(decoder_, joint_, std::move(fused));
    resetStatesLocked();
    audioBuffer_.clear();
}

void StreamingEouAsrManager::resetStates() {
    std::lock_guard lock(mutex_);
    resetStatesLocked();
}

// Gives the encoder the inputs of a stream's first window. The pre-cache's last axis follows the
// window size: 16 frames for ms160, 9 for ms320. Tokens, counters and queued audio are left alone.
void StreamingEouAsrManager::resetStatesLocked() {
    preCache_ = MLMultiArray({1, melBands, info(chunkSize_).preCacheSize}, MLMultiArrayDataType::float32);
    auto caches = EncoderCacheManager::createInitialCaches(cacheConfig);
    cacheLastChannel_ = caches.channel;
    cacheLastTime_ = caches.time;
    cacheLastChannelLen_ = caches.len;
}

void StreamingEouAsrManager::appendAudio(const PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// The returned string is always empty. Text is delivered through the partial callback,
// getPartialTranscript or finish.
std::string StreamingEouAsrManager::process(const PCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(audioBuffer, audioConverter_, audioBuffer_);
    drainWholeChunks();
    return {};
}

void StreamingEouAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    drainWholeChunks();
}

// Windows overlap when the shift is shorter than the window. For ms160 (window 2560, shift 1280),
// 6000 queued samples give windows at 0, 1280 and 2560. The next would start at 3840 with only
// 2160 samples left, so the loop stops and those 2160 wait for more audio.
void StreamingEouAsrManager::drainWholeChunks() {
    const auto& sizes = info(chunkSize_);
    const auto window = static_cast<std::size_t>(sizes.chunkSamples);
    const auto shift = static_cast<std::size_t>(sizes.shiftSamples);
    std::size_t offset = 0;
    try {
        // `offset` never passes the buffer's size, so the unsigned subtraction cannot wrap.
        while (audioBuffer_.size() - offset >= window) {
            // The span points straight into audioBuffer_, so the buffer must not change until the
            // call returns. This is why consumed samples are erased after the loop and not inside
            // it.
            processChunkAndDecode(std::span<const float>(audioBuffer_.data() + offset, window));
            offset += std::min(shift, audioBuffer_.size() - offset);
        }
    } catch (...) {
        // Drops only what finished windows have used up. The window that failed stays at the
        // front, and the next call starts with it.
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(offset));
        throw;
    }
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> window) {
    // The tokenizer is not required here: without one, ids and timestamps are still collected, but
    // no text is made and no callback runs.
    if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
        !rnntDecoder_)
        throw ASRError::notInitialized();
    const auto& sizes = info(chunkSize_);

    const auto mel = melProcessor_->computeFlat(window, 0.0f);
    MLMultiArray audioSignal({1, melBands, mel.numFrames}, MLMultiArrayDataType::float32);
    // Limited to the smaller of the two sizes, so neither array is overrun.
    std::copy_n(mel.mel.begin(), std::min<std::size_t>(mel.mel.size(), static_cast<std::size_t>(audioSignal.count())),
                static_cast<float*>(audioSignal.dataPointer()));
    // The length given to the encoder is the processor's own valid length, which is kept apart
    // from the width of the array.
    auto audioLength = streaming::int32Array({1}, static_cast<std::int32_t>(mel.melLength));
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());

    auto result = streaming::predict(*streamingEncoder_,
                                     {{"audio_signal", audioSignal},
                                      {"audio_length", audioLength},
                                      {"pre_cache", preCache_},
                                      {"cache_last_channel", cacheLastChannel_},
                                      {"cache_last_time", cacheLastTime_},
                                      {"cache_last_channel_len", cacheLastChannelLen_}},
                                     std::nullopt);
    // Each cache is replaced only if the encoder returned a new one; otherwise the old value
    // serves the next window too.
    if (auto next = streaming::output(*result, "new_pre_cache")) preCache_ = *next;
    if (auto next = streaming::output(*result, "new_cache_last_channel")) cacheLastChannel_ = *next;
    if (auto next = streaming::output(*result, "new_cache_last_time")) cacheLastTime_ = *next;
    if (auto next = streaming::output(*result, "new_cache_last_channel_len")) cacheLastChannelLen_ = *next;
    const auto encoded = streaming::output(*result, "encoded_output");
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");

    // Only the first `validOutputLen` encoder frames count, 2 for ms160. They cover exactly one
    // shift, so overlapping windows do not decode the same stretch twice.
    const auto decoded = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, sizes.validOutputLen);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_)
        for (auto id : decoded.tokenIds)
            accumulatedRawTokenStrings_.push_back(tokenizer_->rawToken(id).value_or("<id:" + std::to_string(id) + ">"));
    for (auto frame : decoded.tokenFrames)
        accumulatedTokenTimestampsMs_.push_back((processedChunks_ * sizes.validOutputLen + frame) *
                                                sizes.frameDurationMs);
    // Called only when this window added tokens, and with the whole transcript so far, not just
    // the new part. The mutex is held meanwhile.
    if (partialCallback_ && tokenizer_ && !decoded.tokenIds.empty()) partialCallback_(transcriptLocked());
    // Advances by the shift, because the overlap would otherwise be counted twice. For ms160 each
    // window adds 1280 samples, or 80 ms.
    totalSamplesProcessed_ += sizes.shiftSamples;

    // Debounce: a candidate lives while consecutive windows end on the
    // end-of-utterance token without tokens of their own.
    if (!decoded.eouDetected || !decoded.tokenIds.empty()) {
        eouFirstDetectedAt_.reset();
    } else {
        if (!eouFirstDetectedAt_) {
            // Stamped after the shift was added, so the window that opens a candidate has an
            // elapsed time of 0.
            eouFirstDetectedAt_ = totalSamplesProcessed_;
            logger_.debug("EOU candidate at chunk " + std::to_string(processedChunks_) + ", starting debounce timer");
        }
        const std::int64_t elapsed = (totalSamplesProcessed_ - *eouFirstDetectedAt_) * 1000 / 16000;
        // With ms160 and a debounce of 400 ms, confirmation comes on the fifth window after the
        // candidate's first (5 * 80 = 400). The flag then stays set until a reset, so a stream
        // confirms at most one end of utterance.
        if (elapsed >= eouDebounceMs_ && !eouDetected_) {
            eouDetected_ = true;
            logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " after " +
                         std::to_string(elapsed) + "ms silence");
            // Records the moment of confirmation, so it includes the debounce time; it is not the
            // moment the candidate began.
            accumulatedEouTimestampsMs_.push_back(totalSamplesProcessed_ * 1000 / 16000);
            if (eouCallback_ && tokenizer_) eouCallback_(transcriptLocked());
        }
    }
    // Counted last, so the timestamps and log lines above use a chunk index that starts at 0.
    ++processedChunks_;
}

// Decodes all ids again on every call, so that joins and spacing between pieces from different
// windows come out right.
std::string StreamingEouAsrManager::transcriptLocked() const {
    return tokenizer_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_) : std::string();
}

// Flushes the tail of the audio, then hands over the transcript and empties the result lists.
// Caches, decoder state, counters and the end-of-utterance flag carry on, so an unrelated stream
// needs reset() as well. If the last window throws, the lists are kept.
std::string StreamingEouAsrManager::finish() {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, info(chunkSize_).chunkSamples,
                                             [&](std::span<const float> window) { processChunkAndDecode(window); });
    if (!tokenizer_) return {};
    // Must be built before the ids are cleared.
    auto text = transcriptLocked();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Returns everything that belongs to a stream to its starting values and keeps the models, the
// callbacks and the debounce setting.
void StreamingEouAsrManager::resetLocked() {
    audioConverter_.reset();
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    // Failures are logged, not thrown, so a problem with the caches does not stop the decoder from
    // being reset below.
    try {
        resetStatesLocked();
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset encoder caches: ") + e.what());
    }
    if (rnntDecoder_) {
        try {
            rnntDecoder_->resetState();
        } catch (const std::exception& e) {
            logger_.error(std::string("Failed to reset the decoder state: ") + e.what());
        }
    }
}

void StreamingEouAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Runs first, while the decoder still exists. Once the pointers below are released, decoding a
    // window throws notInitialized until models are loaded again.
    resetLocked();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    preCache_ = {};
    cacheLastChannel_ = {};
    cacheLastTime_ = {};
    cacheLastChannelLen_ = {};
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    std::lock_guard lock(mutex_);
    // NaN, infinities and negative values are turned away because converting them to an unsigned
    // size is undefined.
    if (!std::isfinite(seconds) || seconds < 0) {
        logger_.warning("Ignoring silence of an invalid duration: " + std::to_string(seconds));
        return;
    }
    // 0.5 seconds adds 8000 zeros, and a fraction of a sample is cut off. The silence is only
    // queued; it is decoded when windows are next drained, and there it can help an end of
    // utterance to be confirmed.
    audioBuffer_.insert(audioBuffer_.end(), static_cast<std::size_t>(seconds * 16000), 0.0f);
}

// Writes the mel values of all windows since the last reset as one flat list, so "count" is the
// number of values, not of frames. The list is empty unless the manager was built with
// `debugFeatures`.
void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) {
    std::lock_guard lock(mutex_);
    nlohmann::json json;
    json["mel_features"] = debugFeatureBuffer_;
    json["count"] = debugFeatureBuffer_.size();
    // Written atomically, so a reader does not find a half-written file.
    platform::writeFileAtomically(file, json.dump(2));
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

void StreamingEouAsrManager::setEouCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Unlike finish(), this leaves the tokens in place and does not decode queued audio.
std::string StreamingEouAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return transcriptLocked();
}

// Returns a copy made under the lock, so the caller's list does not change as decoding goes on.
// finish() empties the original, so read it before then.
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

// Stays true after finish(); only a reset or cleanup clears it.
bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

// Takes effect from the next window, also for a candidate that is already being timed.
void StreamingEouAsrManager::setEouDebounceMs(std::int64_t value) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = value;
}

platform::ml::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

// False as well when no models are loaded.
bool StreamingEouAsrManager::usesFusedDecoder() const {
    std::lock_guard lock(mutex_);
    return rnntDecoder_ && rnntDecoder_->usesFusedModel();
}

// Counts samples not yet consumed, including the overlap that the next window will use again, so
// it is often above 0 right after a drain.
std::size_t StreamingEouAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

}  // namespace brookvoice
