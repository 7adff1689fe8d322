// The session of one stream: set-up, audio intake and chunking, finishing a
// segment, reset and clean-up, statistics.
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/EncoderCacheManager.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"

namespace brookvoice {

using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArrayDataType;
namespace calls = streaming;

namespace {

MLModelConfiguration defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

}  // namespace

// Token and prompt id start from a default-constructed config because no model folder is bound
// yet. resetStatesLocked later replaces lastToken_ with the blank of the config then in force. The
// decoder arrays stay empty until that call, which keeps the forced prefix from being seeded too
// early.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<MLModelConfiguration> configuration)
    : audioConverter_(16000),
      lastToken_(static_cast<std::int32_t>(NemotronMultilingualStreamingConfig().blankIdx())),
      currentPromptId_(static_cast<std::int32_t>(NemotronMultilingualStreamingConfig().defaultPromptId())),
      mlConfiguration_(configuration.value_or(defaultConfiguration())) {}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// Operations hold mutex_ while they decode, so this waits for a running one to end and the
// callback never changes halfway through a chunk.
void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// The prompt id is looked up once, against the config held at this moment; setConfig alone does
// not look it up again. With the forced prefix on, the decoder is seeded at once, even in the
// middle of a stream.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& language) {
    std::lock_guard lock(mutex_);
    const std::int64_t id = config_.promptId(language);
    currentPromptId_ = static_cast<std::int32_t>(id);
    currentLanguageCode_ = language;
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " + language.value_or("auto"));
    if (useForcedPrefix_) seedForcedPrefixLogged();
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    std::lock_guard lock(mutex_);
    useForcedPrefix_ = enabled;
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) seedForcedPrefixLogged();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

// Overrides the prompt id alone. The language code stays as it was, so a forced prefix still uses
// the tag of the last setLanguage call.
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int32_t promptId) {
    std::lock_guard lock(mutex_);
    currentPromptId_ = promptId;
}

std::int32_t StreamingNemotronMultilingualAsrManager::promptId() const {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

// A failed seeding is logged and not passed on, so choosing a language or resetting still
// succeeds. The decoder state is then unchanged, because the new arrays are stored after the
// prediction has returned.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefixLogged() {
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& e) {
        logger_.error("Forced prefix seeding failed: " + std::string(e.what()));
    }
}

// Feeds the language's tag token through the decoder once, as if the model had just emitted it, so
// that decoding goes on from that context. Does nothing until a language, a tokenizer, a separate
// decoder and the state arrays are all present; a fused decoder-joint model alone is not enough.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
    const std::string& code = *currentLanguageCode_;
    const auto tag = tokenizer_->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    // The step starts from the current h and c, not from zeros, so seeding during a stream builds
    // on what was decoded before.
    const auto result = calls::predict(*decoder_,
                                       {{"token", calls::int32Array({1, 1}, static_cast<std::int32_t>(*tag))},
                                        {"token_length", calls::int32Array({1}, 1)},
                                        {"h_in", hState_},
                                        {"c_in", cState_}},
                                       std::nullopt);
    auto h = calls::output(*result, "h_out");
    auto c = calls::output(*result, "c_out");
    // Both halves of the state must come from the same step, so neither is stored when one is
    // missing.
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = *h;
    cState_ = *c;
    // The tag becomes the previous token but is not added to accumulatedTokenIds_, so it appears
    // neither in the text nor in the token count.
    lastToken_ = static_cast<std::int32_t>(*tag);
    // A language already recorded for this stream is kept, even when the seed is for another one.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
}

// Any one fused decoder-joint model is enough, while the bare decoder and joint count only as a
// pair. The batched joint is not a path by itself.
bool StreamingNemotronMultilingualAsrManager::hasDecodePath() const {
    return decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
}

// Decoding a chunk needs the front end, the encoder and a decode path; the tokenizer is demanded
// only by finish, which must turn ids into text.
void StreamingNemotronMultilingualAsrManager::requireDecodeReady(bool needTokenizer) const {
    if ((needTokenizer && !tokenizer_) || !melExtractor_ || !encoder_ || !hasDecodePath())
        throw ASRError::notInitialized();
}

// There is no readiness check here: samples wait in audioBuffer_ until process or finish takes
// them, or a reset drops them. Conversion happens under the lock because the one converter serves
// the stream buffer after buffer.
void StreamingNemotronMultilingualAsrManager::appendAudio(const PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    auto samples = audioConverter_.convert(buffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

// The lock is released before the other overload is called, since that one takes it again and a
// std::mutex cannot be locked twice by the same thread.
std::string StreamingNemotronMultilingualAsrManager::process(const PCMBuffer& audioBuffer) {
    std::vector<float> samples;
    {
        std::lock_guard lock(mutex_);
        samples = audioConverter_.convert(audioBuffer);
    }
    return process(std::span<const float>(samples));
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    // Checked before the samples are stored, so a refused call leaves the buffer as it was.
    requireDecodeReady(false);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    consumeWholeChunks();
    return {};
}

// Takes chunks from audioBuffer_ at audioBufferOffset_ and leaves less than one chunk behind. With
// a length of 100 and 250 samples waiting, the first chunk gets samples 100 to 199 as its
// look-ahead, the second gets none because only 150 remain, and 50 stay buffered.
void StreamingNemotronMultilingualAsrManager::consumeWholeChunks() {
    // At least 1, because a length of zero would keep the loop below running for ever.
    const std::size_t length = static_cast<std::size_t>(std::max<std::int64_t>(config_.chunkSamples(), 1));
    while (audioBuffer_.size() - audioBufferOffset_ >= length) {
        const std::span<const float> chunk(audioBuffer_.data() + audioBufferOffset_, length);
        std::optional<std::span<const float>> next;
        if (audioBuffer_.size() - audioBufferOffset_ >= 2 * length)
            next = std::span<const float>(audioBuffer_.data() + audioBufferOffset_ + length, length);
        // The buffer does not change while the chunk (and its look-ahead) is
        // in work, so both are views into it.
        processChunkLocked(chunk, next);
        // Moved on after the chunk is done, so a chunk that throws stays at the front of the
        // buffer.
        audioBufferOffset_ += length;
        // Erasing shifts all remaining samples, so it waits until more than 16 chunks are used up:
        // with a length of 100, at offset 1700.
        if (audioBufferOffset_ > 16 * length) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
            audioBufferOffset_ = 0;
        }
    }
}

// Works on the caller's samples directly and bypasses audioBuffer_, so audio already waiting there
// is not decoded first.
void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> samples,
                                                           std::optional<std::span<const float>> nextChunkSamples) {
    std::lock_guard lock(mutex_);
    processChunkLocked(samples, nextChunkSamples);
}

std::string StreamingNemotronMultilingualAsrManager::finish() {
    std::lock_guard lock(mutex_);
    return finishLocked();
}

// Closes a segment but not the stream: the encoder caches, decoder state and detected language
// carry over into the next segment. The caller holds the lock.
std::string StreamingNemotronMultilingualAsrManager::finishLocked() {
    requireDecodeReady(true);
    const std::size_t length = static_cast<std::size_t>(std::max<std::int64_t>(config_.chunkSamples(), 1));
    // Every whole chunk first, then the rest padded to one chunk: nothing
    // buffered is left out of the segment.
    const bool hadAudio = audioBuffer_.size() > audioBufferOffset_;
    consumeWholeChunks();
    const std::size_t rest = audioBuffer_.size() - audioBufferOffset_;
    // With a length of 100 and 50 samples left, 50 zeros are added. When the audio ends exactly on
    // a chunk border nothing is left, and no chunk of pure silence is decoded.
    if (rest >= 1) {
        std::vector<float> tail(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_), audioBuffer_.end());
        tail.resize(length, 0.0f);
        processChunkLocked(tail, std::nullopt);
    }
    // The tail was copied without moving the offset, so clearing the buffer is what removes it.
    // Both values change together, since the offset is an index into the buffer.
    if (hadAudio) {
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    // Counts language-tag tokens too, although decode leaves them out of the text.
    lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = firstDetectedLanguage_;
    // finish does not zero processedChunks_, so this number runs on over the segments since the
    // last reset.
    lastFinishProcessedChunks_ = processedChunks_;
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    if (appendTerminalPunctuation_) return tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage_);
    return decoded.text;
}

// Text and timings are taken under one lock, so another thread's finish cannot slip in between.
// The timings come from the saved copy because finishLocked has already cleared the running list.
std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    std::string text = finishLocked();
    return {std::move(text), lastFinishTokenTimings_};
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(mutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

// Decodes the whole segment so far on each call. Without a tokenizer it returns an empty string
// where finish would throw. It may also record the detected language, which is why it is not
// const.
std::string StreamingNemotronMultilingualAsrManager::decodedText() {
    if (!tokenizer_) return {};
    const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return decodedText();
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

void StreamingNemotronMultilingualAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Models, language, prompt id, callback and the forced-prefix switch survive a reset. So do the
// last finish's token count, language and chunk count; its timings do not.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    audioBufferOffset_ = 0;
    // The other counters behind the statistics getters are left alone here.
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    firstDetectedLanguage_.reset();
    try {
        resetStatesLocked();
    } catch (const std::exception& e) {
        logger_.error("Failed to reset states: " + std::string(e.what()));
    }
    // Must follow resetStatesLocked, which zeroes h and c and puts the blank back into lastToken_;
    // seeding earlier would be wiped out.
    if (useForcedPrefix_) seedForcedPrefixLogged();
}

// Renews the model state alone: buffered audio, collected tokens and the detected language stay.
void StreamingNemotronMultilingualAsrManager::resetStates() {
    std::lock_guard lock(mutex_);
    resetStatesLocked();
}

// The array shapes come from config_, so the config must already match the bound models when this
// runs.
void StreamingNemotronMultilingualAsrManager::resetStatesLocked() {
    auto caches = EncoderCacheManager::createInitialCaches(
        {config_.cacheChannelShape(), config_.cacheTimeShape(), std::vector<std::int64_t>{1}});
    cacheChannel_ = caches.channel;
    cacheTime_ = caches.time;
    cacheLen_ = caches.len;
    if (encoder_) {
        auto runtime = encoder_->runtimeModel();
        // A state object is made only when the encoder's description lists states; otherwise
        // encoderState_ is left untouched.
        if (runtime && !runtime->modelDescription().stateDescriptionsByName.empty()) encoderState_ = runtime->makeState();
    }
    // A fresh stream starts with a length cache of 1.
    if (cacheLen_.count() > 0) static_cast<std::int32_t*>(cacheLen_.dataPointer())[0] = 1;
    // The mel cache and the prefetched results belong to the audio before the reset; kept, they
    // would be joined to the first chunk of the new stream.
    melCache_ = {};
    prefetchedMel_ = {};
    prefetchedEncoded_ = {};
    prefetchedEncoderProj_ = {};
    // One h and one c vector per decoder layer for a batch of one: 2 layers with 640 hidden units
    // would give [2, 1, 640], or 1280 zeros.
    const std::vector<std::int64_t> stateShape{config_.decoderLayers(), 1, config_.decoderHidden()};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

// The reset comes first and may still run the decoder for a forced prefix; the arrays it makes are
// dropped again below. Afterwards requireDecodeReady throws until models are bound. The config and
// the language settings are kept.
void StreamingNemotronMultilingualAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    resetLocked();
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    // Every model goes, the fused and batched packagings too, with what was
    // made for them: nothing of a model set outlives its clean-up here.
    encoder_ = decoder_ = joint_ = decoderJoint_ = decoderJointArgmax_ = decoderJointNoEncProj_ = jointNoEncProjBatched_ =
        nullptr;
    // Releases this recogniser's share; others bound to the same set keep the tokenizer alive.
    tokenizer_.reset();
    encoderState_.reset();
    // The options hold output arrays made for the models just released, so they must not be used
    // with the next ones.
    encoderPredictionOptions_ = decoderPredictionOptions_ = jointPredictionOptions_ = decoderJointPredictionOptions_ =
        decoderJointArgmaxPredictionOptions_ = decoderJointNoEncProjPredictionOptions_ =
            jointNoEncProjBatchedPredictionOptions_ = std::nullopt;
    cacheChannel_ = cacheTime_ = cacheLen_ = melCache_ = hState_ = cState_ = {};
    encoderStepBuf_ = encoderProjStepBuf_ = encProjBatchReusable_ = tokenInputBuf_ = tokenLenBuf_ = {};
    prefetchedEncoded_ = prefetchedEncoderProj_ = prefetchedMel_ = {};
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}
// Replaces the values only. Caches and decoder arrays keep their old shapes until the states are
// reset, while the chunk length changes with the next process or finish.
void StreamingNemotronMultilingualAsrManager::setConfig(const NemotronMultilingualStreamingConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
}
bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}
void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = on;
}
MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}
std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    std::lock_guard lock(mutex_);
    return jointNoEncProjBatchedK_;
}

// Builds one getter per counter by pasting an underscore onto the name, so prepNanos returns
// prepNanos_. Each getter locks separately: values read one after another may come from different
// chunks, and a read waits while an operation is running.
#define BROOKVOICE_STAT(type, name)                                   \
    type StreamingNemotronMultilingualAsrManager::name() const {      \
        std::lock_guard lock(mutex_);                                 \
        return name##_;                                               \
    }
BROOKVOICE_STAT(std::uint64_t, prepNanos)
BROOKVOICE_STAT(std::uint64_t, encNanos)
BROOKVOICE_STAT(std::uint64_t, decNanos)
BROOKVOICE_STAT(std::int64_t, chunkCount)
BROOKVOICE_STAT(std::int64_t, vadSkipCount)
BROOKVOICE_STAT(std::int64_t, specWindowsTotal)
BROOKVOICE_STAT(std::int64_t, specWindowsAllBlank)
BROOKVOICE_STAT(std::int64_t, specWindowsHitNonBlank)
BROOKVOICE_STAT(std::int64_t, processedChunks)
#undef BROOKVOICE_STAT

}  // namespace brookvoice
