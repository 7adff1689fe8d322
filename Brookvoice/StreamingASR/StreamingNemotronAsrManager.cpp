/*
 * Runs a cache-aware streaming transducer over live audio. Samples are converted into one buffer
 * and cut into whole chunks; each chunk becomes mel frames, passes through the encoder with the
 * caches of the chunk before, and is decoded greedily into tokens with times. Encoder caches, mel
 * cache, decoder state and last token carry over from chunk to chunk, so chunks must be processed
 * in order. Models must be loaded or supplied before processing, and `finish` flushes the tail and
 * hands over the text. Public methods take the mutex, while the private helpers that touch the
 * stream expect it to be held.
 */
#include "Brookvoice/StreamingASR/StreamingNemotronAsrManager.h"

#include <algorithm>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Streaming/EncoderCacheManager.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/StreamingTensors.h"
#include "Brookvoice/Streaming/Tokenizer.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr const char* allZeroProbeMessage =
    "Nemotron int8 encoder returned all-zero output on a load-time probe: the encoder loaded but computes nothing. "
    "Re-download or update the encoder model.";

}  // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(
    std::optional<platform::ml::MLModelConfiguration> configuration, std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(
          platform::ml::MLModelConfiguration{platform::ml::MLComputeUnits::cpuAndNeuralEngine, true})) {
    // Uses the blank index of the default config; `resetStatesLocked` sets it again once the real
    // config is known.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

// The duration comes from the active config, so it can change when a model folder brings its own
// metadata.
std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

// With no requested size the 2240 ms repository is used, the same choice that the download step
// makes.
fs::path StreamingNemotronAsrManager::modelFolder(const fs::path& base,
                                                  std::optional<NemotronChunkSize> requestedChunkSize) {
    const Repo repo = requestedChunkSize ? NemotronChunkSizes::repo(*requestedChunkSize) : Repo(Repo::nemotronStreaming2240);
    return base / repo.folderName();
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::optional<fs::path>{}); }

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& base,
                                             const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                             ProgressHandler progressHandler) {
    {
        // The lock covers just this assignment. The download runs without it, and the folder
        // overload called at the end takes it itself.
        std::lock_guard lock(mutex_);
        if (configuration) mlConfiguration_ = *configuration;
    }
    const fs::path root = base.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = modelFolder(root, requestedChunkSize_);
    // A folder that already holds the encoder file is loaded as it stands, with no download.
    if (!platform::pathExists(folder / encoderFile)) {
        logger_.info("Downloading Nemotron models to " + root.string() + "...");
        const Repo repo = requestedChunkSize_ ? NemotronChunkSizes::repo(*requestedChunkSize_)
                                              : Repo(Repo::nemotronStreaming2240);
        ModelHub::download(repo, root, std::nullopt, {}, std::move(progressHandler));
    } else {
        logger_.info("Using cached Nemotron models at " + folder.string());
    }
    loadModels(folder);
}

void StreamingNemotronAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    // The config must be settled first, since the mel extractor and the shapes of the caches and
    // decoder state are built from it. Without a metadata file the current config stays in force.
    if (platform::pathExists(folder / "metadata.json")) {
        config_ = NemotronStreamingConfig::from(folder / "metadata.json");
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    }
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    encoder_ = InferenceModel::load(folder / encoderFile, mlConfiguration_);
    decoder_ = InferenceModel::load(folder / "decoder.mlmodelc", mlConfiguration_);
    joint_ = InferenceModel::load(folder / "joint.mlmodelc", mlConfiguration_);
    // The fused model is optional and is used in preference when present. The separate decoder and
    // joint are loaded regardless, and `requireReady` insists on them.
    if (platform::pathExists(folder / "decoder_joint.mlmodelc")) {
        decoderJoint_ = InferenceModel::load(folder / "decoder_joint.mlmodelc", mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    }
    tokenizer_ = std::make_shared<const Tokenizer>(folder / "tokenizer.json");
    // The probe feeds the caches to the encoder, so they have to exist before it runs.
    resetStatesLocked();
    if (!probeEncoder()) throw ASRError::encoderInstantiationFailed(allZeroProbeMessage);
    // Starts the stream on fresh arrays, not on those handed to the probe.
    resetStatesLocked();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

// Takes models that the caller has already loaded and does not probe the encoder. A null
// `decoderJoint` selects the separate decoder and joint; a null in any of the other three models
// makes processing throw notInitialized, while a null tokenizer does so at `finish`.
void StreamingNemotronAsrManager::useModels(const NemotronStreamingConfig& config,
                                            std::shared_ptr<InferenceModel> encoder,
                                            std::shared_ptr<InferenceModel> decoder,
                                            std::shared_ptr<InferenceModel> joint,
                                            std::shared_ptr<InferenceModel> decoderJoint,
                                            std::shared_ptr<const Tokenizer> tokenizer) {
    std::lock_guard lock(mutex_);
    config_ = config;
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    encoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    joint_ = std::move(joint);
    decoderJoint_ = std::move(decoderJoint);
    tokenizer_ = std::move(tokenizer);
    resetStatesLocked();
}

// Runs the encoder once on made-up input and reports whether it computed anything. The returned
// caches are ignored, so the stream does not advance.
bool StreamingNemotronAsrManager::probeEncoder() {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
    MLMultiArray mel({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32);
    auto* values = static_cast<float*>(mel.dataPointer());
    // A repeating ramp from 0.10 (i = 0) to 0.26 (i = 16), back to 0.10 at i = 17. No input value
    // is zero, so an all-zero result cannot be blamed on silent input.
    for (std::int64_t i = 0; i < mel.count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    auto result = streaming::predict(*encoder_,
                                     {{"mel", mel},
                                      {"mel_length", streaming::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
                                      {"cache_channel", cacheChannel_},
                                      {"cache_time", cacheTime_},
                                      {"cache_len", cacheLen_}},
                                     std::nullopt);
    const auto encoded = streaming::output(*result, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    // One non-zero value is enough to pass, so a working encoder usually leaves this loop early.
    for (std::int64_t i = 0; i < encoded->count(); ++i)
        if (encoded->value(i) != 0.0) return true;
    return false;
}

void StreamingNemotronAsrManager::resetStates() {
    std::lock_guard lock(mutex_);
    resetStatesLocked();
}

// Rebuilds everything that carries over between chunks, in the shapes of the current config, so it
// must run again whenever the config changes. Buffered audio, tokens and the frame clock are left
// alone; `resetLocked` handles those. The caller holds the mutex.
void StreamingNemotronAsrManager::resetStatesLocked() {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = caches.channel;
    cacheTime_ = caches.time;
    cacheLen_ = caches.len;
    // The length starts at 1 whatever the cache factory put there, so `cacheLength` reports 1
    // after a reset.
    static_cast<std::int32_t*>(cacheLen_.dataPointer())[0] = 1;
    melCache_ = {};
    hState_ = MLMultiArray({config_.decoderLayers, 1, config_.decoderHidden}, MLMultiArrayDataType::float32);
    cState_ = MLMultiArray({config_.decoderLayers, 1, config_.decoderHidden}, MLMultiArrayDataType::float32);
    // Blank stands in for the previous token at the start of a stream, when nothing has been
    // emitted yet.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

// Decoding needs no tokenizer, since token ids can be gathered without one; only `finish` asks for
// it, to produce text. The fused model is not checked because the separate pair can do its work.
void StreamingNemotronAsrManager::requireReady(bool needTokenizer) const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || (needTokenizer && !tokenizer_))
        throw ASRError::notInitialized();
}

// Only converts and buffers, so audio may arrive before the models are loaded; nothing is decoded
// until a processing call.
void StreamingNemotronAsrManager::appendAudio(const PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// The returned string is empty in all cases. Text reaches the caller through the partial callback,
// `getPartialTranscript` or `finish`.
std::string StreamingNemotronAsrManager::process(const PCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    requireReady(false);
    StreamingAsrUtils::appendAudio(audioBuffer, audioConverter_, audioBuffer_);
    drain();
    return {};
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    requireReady(false);
    drain();
}

// Decodes whole chunks and keeps the remainder for the next call: with chunks of 100 samples, a
// buffer of 250 gives two chunks and leaves 50.
void StreamingNemotronAsrManager::drain() {
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    // A zero chunk size would never advance the offset, and the loop below would not end.
    if (chunk == 0) return;
    // Consumed samples are counted here and erased once at the end, which avoids shifting the
    // buffer after each chunk.
    std::size_t offset = 0;
    try {
        while (audioBuffer_.size() - offset >= chunk) {
            processChunk(std::span<const float>(audioBuffer_.data() + offset, chunk));
            offset += chunk;
        }
    } catch (...) {
        // Drops the chunks that were completed, so they are not decoded twice. The chunk that
        // threw stays at the front with the audio after it.
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(offset));
        throw;
    }
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Takes one chunk from samples to tokens. The mutex is held by the caller, and the chunk must
// directly follow the previous one, because the caches and decoder state describe the audio just
// before it.
void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_)
        throw ASRError::notInitialized();
    const auto mel = melExtractor_->melSpectrogram(samples);
    // The encoder sees the last mel frames of the previous chunk ahead of the new ones, which
    // gives it context across the cut.
    const auto input = StreamingTensors::prependMelCachePure(melCache_, mel, config_.totalMelFrames,
                                                             config_.melFeatures, config_.preEncodeCache);
    auto result = streaming::predict(*encoder_,
                                     {{"mel", input},
                                      {"mel_length", streaming::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
                                      {"cache_channel", cacheChannel_},
                                      {"cache_time", cacheTime_},
                                      {"cache_len", cacheLen_}},
                                     std::nullopt);
    // A cache is replaced only when the encoder returned a new one; otherwise the old array is
    // used again for the next chunk.
    if (auto next = streaming::output(*result, "cache_channel_out")) cacheChannel_ = *next;
    if (auto next = streaming::output(*result, "cache_time_out")) cacheTime_ = *next;
    if (auto next = streaming::output(*result, "cache_len_out")) cacheLen_ = *next;
    const auto encoded = streaming::output(*result, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    // Taken from this chunk's own mel frames, not from the joined input, and only after the old
    // cache has been used above.
    melCache_ = StreamingTensors::extractMelCachePure(mel, config_.melFeatures, config_.preEncodeCache);

    // Time is the third dimension of the encoder output. An output with fewer dimensions counts as
    // zero frames and yields no tokens.
    const std::int64_t frames = encoded->shape().size() > 2 ? encoded->shape()[2] : 0;
    // The decoder works on local copies of the token and state handles. They go back into the
    // members after the last frame, so an exception in the loop leaves the members pointing at the
    // earlier state.
    std::int32_t token = lastToken_;
    MLMultiArray h = hState_, c = cState_;
    std::int64_t emitted = 0;
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto encoderStep = StreamingTensors::extractEncoderStep(*encoded, t);
        // One frame may emit several tokens, and the cap stops a model that never predicts blank
        // from looping forever. The counter moves only when a token is emitted.
        for (std::int64_t symbols = 0; symbols < maxSymbolsPerFrame;) {
            streaming::Inputs inputs{{"token", streaming::int32Array({1, 1}, token)},
                                     {"token_length", streaming::int32Array({1}, 1)},
                                     {"h_in", h},
                                     {"c_in", c}};
            MLMultiArray logits, hOut, cOut;
            // Both branches end with the same three values. The fused model takes the encoder
            // frame along with the decoder inputs in one call; otherwise the decoder runs first
            // and its output goes to the joint.
            if (decoderJoint_) {
                inputs.emplace("encoder", encoderStep);
                auto out = streaming::predict(*decoderJoint_, inputs, std::nullopt);
                auto l = streaming::output(*out, "logits");
                auto hh = streaming::output(*out, "h_out");
                auto cc = streaming::output(*out, "c_out");
                if (!l || !hh || !cc) throw ASRError::processingFailed("Fused decoder_joint failed");
                logits = *l, hOut = *hh, cOut = *cc;
            } else {
                auto out = streaming::predict(*decoder_, inputs, std::nullopt);
                auto d = streaming::output(*out, "decoder_out");
                auto hh = streaming::output(*out, "h_out");
                auto cc = streaming::output(*out, "c_out");
                if (!d || !hh || !cc) throw ASRError::processingFailed("Decoder failed");
                auto joint = streaming::predict(
                    *joint_, {{"encoder", encoderStep}, {"decoder", StreamingTensors::sliceDecoderOutput(*d)}},
                    std::nullopt);
                auto l = streaming::output(*joint, "logits");
                if (!l) throw ASRError::processingFailed("Joint failed");
                logits = *l, hOut = *hh, cOut = *cc;
            }
            const std::int64_t k = StreamingTensors::findMaxIndex(logits);
            // Blank ends the frame and discards the new decoder state. The next frame therefore
            // starts from the state and token of the last real emission.
            if (k == config_.blankIdx) break;
            accumulatedTokenIds_.push_back(k);
            // Each encoder frame lasts 0.08 s, counted from the last reset. With a base of 14 and
            // t = 3, the token starts at 17 x 0.08 = 1.36 s and ends at 1.44 s.
            const double start = static_cast<double>(absoluteFrameBase_ + t) * 0.08;
            // The piece is empty when there is no tokenizer or it does not know the id; the id is
            // still recorded.
            std::string piece = tokenizer_ ? tokenizer_->rawToken(k).value_or("") : std::string();
            accumulatedTokenTimings_.push_back({std::move(piece), k, start, start + 0.08, 1.0f});
            token = static_cast<std::int32_t>(k);
            h = hOut;
            c = cOut;
            ++emitted;
            ++symbols;
        }
    }
    // Advances by all frames, including those that gave only blanks, so that silence still moves
    // later timestamps forward.
    absoluteFrameBase_ += frames;
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    // Called at most once per chunk, and only if it added tokens. The callback receives the whole
    // running text, not just the new part, and runs while the mutex is held.
    if (emitted > 0 && partialCallback_ && tokenizer_) partialCallback_(textLocked());
    ++processedChunks_;
}

std::string StreamingNemotronAsrManager::textLocked() const {
    return tokenizer_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_) : std::string();
}

std::string StreamingNemotronAsrManager::finish() { return finishWithTokenTimings().first; }

// Flushes the buffered audio through `processChunk`, then returns the text and timings and empties
// the running lists. Encoder caches, decoder state and the frame clock are not touched here; call
// `reset` before starting an unrelated stream.
std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    requireReady(true);
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, config_.chunkSamples(),
                                             [&](std::span<const float> chunk) { processChunk(chunk); });
    // Text and timings must be taken before the lists are cleared; the saved copy of the timings
    // stays readable until the next finish or reset.
    auto text = textLocked();
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return {text, lastFinishTokenTimings_};
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Returns the stream to its start but keeps the models, the config and the partial callback, so
// new audio can follow without loading again.
void StreamingNemotronAsrManager::resetLocked() {
    audioConverter_.reset();
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    // A failure to allocate new state is logged and not passed on, which lets `cleanup` carry on
    // and release the models.
    try {
        resetStatesLocked();
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset states: ") + e.what());
    }
}

// After this, processing and `finish` throw notInitialized until models are loaded or supplied
// again. The config and the partial callback are kept.
void StreamingNemotronAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    resetLocked();
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    // Must come after `resetLocked`, which creates new arrays that would otherwise stay allocated.
    cacheChannel_ = cacheTime_ = cacheLen_ = melCache_ = hState_ = cState_ = {};
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(PartialCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingNemotronAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return textLocked();
}

// Covers tokens since the last finish or reset. Once `finish` has run this is empty, and
// `lastFinishTokenTimings` has the finished set.
std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

std::vector<TokenTiming> StreamingNemotronAsrManager::lastFinishTokenTimings() const {
    std::lock_guard lock(mutex_);
    return lastFinishTokenTimings_;
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

platform::ml::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::int32_t StreamingNemotronAsrManager::lastToken() const {
    std::lock_guard lock(mutex_);
    return lastToken_;
}

// Flattens the state into one list in index order; `hiddenStateShape` gives the dimensions needed
// to read it. Both are empty when no state exists.
std::vector<double> StreamingNemotronAsrManager::hiddenState() const {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    if (hState_)
        for (std::int64_t i = 0; i < hState_.count(); ++i) out.push_back(hState_.value(i));
    return out;
}

std::vector<std::int64_t> StreamingNemotronAsrManager::hiddenStateShape() const {
    std::lock_guard lock(mutex_);
    return hState_ ? hState_.shape() : std::vector<std::int64_t>{};
}

// Gives 0 when there is no cache array, as after `cleanup`.
std::int64_t StreamingNemotronAsrManager::cacheLength() const {
    std::lock_guard lock(mutex_);
    return cacheLen_ ? static_cast<std::int64_t>(cacheLen_.value(0)) : 0;
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

std::size_t StreamingNemotronAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

// Tells which branch of `processChunk` will run.
bool StreamingNemotronAsrManager::usesFusedDecoder() const {
    std::lock_guard lock(mutex_);
    return decoderJoint_ != nullptr;
}

}  // namespace brookvoice
