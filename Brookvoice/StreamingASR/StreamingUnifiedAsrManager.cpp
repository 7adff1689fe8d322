/*
 * Turns audio into text while it is still arriving. Samples collect in samples_ until
 * processBufferedAudio or finish runs the windows: nextWindow picks a sample range, processWindow
 * takes it through mel features, encoder and decoder, and trimSamples drops audio that later
 * windows cannot reach. Positions count from the start of the stream, and samplesGlobalStart_ maps
 * them to indexes in samples_, so it must be cleared together with consumedSamples and
 * decodedFrames. Models have to be loaded before processing, and reset has to come between streams
 * because finish keeps the transcript and the stream state.
 */
#include "Brookvoice/StreamingASR/StreamingUnifiedAsrManager.h"

#include <algorithm>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/Tokenizer.h"
#include "Brookvoice/StreamingASR/UnifiedText.h"

namespace brookvoice {

namespace fs = std::filesystem;

// Returning a plan also advances consumedSamples, so each plan must be processed once and in
// order. With 10-sample frames, chunkFrames 4, rightFrames 2 and an 80-sample window, the first
// plan covers 0 to 60 and the second 20 to 100.
std::optional<UnifiedStreamingWindower::Plan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                   bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    const std::int64_t f = config.frameSamples;
    const std::int64_t w = config.windowSamples();
    std::int64_t need = config.chunkFrames * f;
    // The first window must also wait for the look-ahead. Later ones need just one chunk more,
    // since consumedSamples already includes the look-ahead.
    if (consumedSamples == 0) need += config.rightFrames * f;
    std::int64_t end = consumedSamples + need;
    if (totalSamples < end) {
        if (!isFinal) return std::nullopt;
        end = totalSamples;
        // Equality passes on purpose: when all audio is consumed, a final window is still needed
        // to decode the look-ahead frames skipped before.
        if (totalSamples < 1 || consumedSamples > totalSamples) return std::nullopt;
    }
    const bool last = isFinal && end >= totalSamples;
    if (last) finalFlushEmitted = true;
    std::int64_t start = std::max<std::int64_t>(0, end - w);
    // Rounds up to a frame boundary so that startFrame is exact. Rounding down could make the
    // range longer than the window buffer: with 10-sample frames, an end of 95 and an 80-sample
    // window, 15 becomes 20, not 10.
    if (f > 0) start = (start + f - 1) / f * f;
    consumedSamples = end;
    // The last window skips no frames on the right, as no later window will decode them.
    return Plan{start, end, f > 0 ? start / f : 0, last ? 0 : config.rightFrames};
}

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                       const UnifiedConfig& config,
                                                       UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      mlConfiguration_(configuration.value_or(UnifiedModelSet::defaultConfiguration())) {
    windower_.config = config_;
}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

// The typed empty optional selects the overload that finds or downloads the models, rather than
// the one that takes a folder.
void StreamingUnifiedAsrManager::loadModels() { loadModels(std::optional<fs::path>{}, std::nullopt); }

void StreamingUnifiedAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    models_.loadFolder(folder, UnifiedModelSet::streamingFlavour(encoderPrecision_, config_), config_,
                       encoderPrecision_, mlConfiguration_, logger_, config_.latencyMs());
}

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& root,
                                            const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                            ProgressHandler progressHandler) {
    std::lock_guard lock(mutex_);
    // A configuration given here replaces the stored one and so also applies to later loads.
    if (configuration) mlConfiguration_ = *configuration;
    models_.findOrDownload(root, UnifiedModelSet::streamingFlavour(encoderPrecision_, config_), config_,
                           encoderPrecision_, mlConfiguration_, logger_, std::move(progressHandler));
}

void StreamingUnifiedAsrManager::useModels(std::shared_ptr<InferenceModel> encoder,
                                           std::shared_ptr<InferenceModel> decoder,
                                           std::shared_ptr<InferenceModel> joint,
                                           std::shared_ptr<const Tokenizer> tokenizer) {
    std::lock_guard lock(mutex_);
    models_.encoder = std::move(encoder);
    models_.decoder = std::move(decoder);
    models_.jointDecision = std::move(joint);
    models_.tokenizer = std::move(tokenizer);
    // Built from the members because the parameters have been moved from by now.
    models_.rnntDecoder = std::make_shared<UnifiedRnntDecoder>(models_.decoder, models_.jointDecision, config_);
    // The extractor's length has to match the window buffer that processWindow allocates.
    models_.unifiedMel = UnifiedMelExtractor::make(config_.melFeatures, config_.windowSamples());
}

void StreamingUnifiedAsrManager::appendAudio(const PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    if (windower_.finalFlushEmitted) {
        // The stream is finished: nothing more would be decoded, so keeping
        // the audio would only grow memory until the next reset.
        if (!droppedAfterFinishLogged_)
            logger_.warning("Dropping audio appended after finish; call reset() to start a new stream");
        // Limits the warning to one per stream; resetLocked clears the flag.
        droppedAfterFinishLogged_ = true;
        return;
    }
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples_);
}

// The tokenizer is demanded by finish, which returns text, but not by processBufferedAudio.
void StreamingUnifiedAsrManager::requireReady(bool needTokenizer) const {
    if ((needTokenizer && !models_.tokenizer) || !models_.unifiedMel || !models_.encoder || !models_.decoder ||
        !models_.jointDecision)
        throw ASRError::notInitialized();
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    requireReady(false);
    runWindows(false);
}

// A second call without a reset finds finalFlushEmitted set, runs no window and returns the same
// transcript. With no audio at all the flag stays false, so the stream still accepts samples.
std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    requireReady(true);
    runWindows(true);
    return trimmedTranscript();
}

// Runs every window the buffered audio allows. Trimming moves samplesGlobalStart_ up by as much as
// samples_ shrinks, so the total is unaffected by it.
void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    while (true) {
        const std::int64_t total = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
        auto plan = windower_.nextWindow(total, isFinal);
        if (!plan) return;
        processWindow(*plan);
        trimSamples();
    }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Plan& plan) {
    if (!models_.unifiedMel || !models_.encoder) throw ASRError::notInitialized();
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    // Guards the copy below: a negative start means that trimSamples has already dropped audio
    // this window needs.
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()))
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    // Short ranges are padded with zeros to the fixed length, while the real length is passed on
    // beside them.
    std::vector<float> window(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
    std::copy(samples_.begin() + localStart, samples_.begin() + localEnd, window.begin());
    const auto [mel, melLength] = models_.unifiedMel->features(window, localEnd - localStart);
    auto out = streaming::predict(*models_.encoder, {{"mel", mel}, {"mel_length", melLength}}, std::nullopt);
    const auto encoded = streaming::output(*out, "encoder");
    const auto encodedLength = streaming::output(*out, "encoder_length");
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
    // The reported length is capped by the size of the third dimension, and an output with fewer
    // than three dimensions counts as zero frames.
    const std::int64_t valid =
        std::min(static_cast<std::int64_t>(encodedLength->value(0)), encoded->shape().size() > 2 ? encoded->shape()[2] : 0);
    // Converts the stream-wide count of decoded frames into an index in this window. With 4 frames
    // decoded, startFrame 2, 8 valid frames and 2 to skip, frames 2 up to 6 of the window are
    // decoded, which are stream frames 4 to 7.
    const std::int64_t first = windower_.decodedFrames - plan.startFrame;
    const std::int64_t last = valid - plan.rightSkipFrames;
    if (first < 0 || last <= first) return;
    windower_.decodedFrames += last - first;
    if (!models_.rnntDecoder) return;
    // The decoder is not reset between windows, unlike in batch use, so its state runs on through
    // the stream.
    const auto emissions = models_.rnntDecoder->decode(*encoded, {first, last}, plan.startFrame);
    if (models_.tokenizer && !emissions.empty())
        appendEmissions(emissions, *models_.tokenizer, config_, transcriptCache_, pendingTokenTimings_);
    if (!emissions.empty() && partialCallback_) partialCallback_(trimmedTranscript());
}

// The next window ends no earlier than consumedSamples and is at most one window long, so nothing
// before the cutoff can be needed again. With 100 consumed and an 80-sample window, the first 20
// samples go.
void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t cutoff = windower_.consumedSamples - config_.windowSamples();
    if (samplesGlobalStart_ >= cutoff) return;
    const std::int64_t drop = cutoff - samplesGlobalStart_;
    if (drop >= 1 && static_cast<std::int64_t>(samples_.size()) >= drop) {
        samples_.erase(samples_.begin(), samples_.begin() + drop);
        samplesGlobalStart_ = cutoff;
    }
}

std::string StreamingUnifiedAsrManager::trimmedTranscript() const { return trimHorizontal(transcriptCache_); }

std::string StreamingUnifiedAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return trimmedTranscript();
}

// Hands over the pending timings and empties the list. consumeWordTimings drains the same list, so
// a token taken through one is not seen by the other.
std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

// Words are built from the pending tokens alone; a call in the middle of a word does not see the
// tokens still to be decoded.
std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    std::lock_guard lock(mutex_);
    return buildWordTimings(std::exchange(pendingTokenTimings_, {}));
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// The caller holds the lock. Models, callback and configuration survive; the fresh windower
// restarts its counters at zero, matching samplesGlobalStart_.
void StreamingUnifiedAsrManager::resetLocked() {
    audioConverter_.reset();
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_ = UnifiedStreamingWindower{config_};
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    droppedAfterFinishLogged_ = false;
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // A failing reset must not keep the models from being dropped below.
    try {
        resetLocked();
    } catch (const std::exception&) {
    }
    models_.drop();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

platform::ml::MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// Stored for the next load; this call does not touch models already loaded.
void StreamingUnifiedAsrManager::setMlConfiguration(const platform::ml::MLModelConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = configuration;
}

UnifiedStreamingWindower StreamingUnifiedAsrManager::windower() const {
    std::lock_guard lock(mutex_);
    return windower_;
}

// Counts the samples still held after trimming, not all those received.
std::size_t StreamingUnifiedAsrManager::keptSampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

}  // namespace brookvoice
