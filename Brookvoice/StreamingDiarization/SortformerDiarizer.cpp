/*
 * Carries sound through two buffers into the model and on to the timeline. Samples wait in
 * audioBuffer_ until they complete mel frames, frames wait in featureBuffer_ until a core and its
 * look-ahead are present, and each chunk run updates state_ before the next one reads it. Methods
 * ending in Locked expect lock_ to be held by the caller and share the stream's counters, so the
 * public methods lock once and then call them. Running chunks needs a model from initialize;
 * buffering audio does not.
 */
#include "Brookvoice/StreamingDiarization/SortformerDiarizer.h"

#include <algorithm>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/StreamingDiarization/SortformerError.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

namespace {

// Works on its own copy, so the caller's configuration keeps its slot count while the timeline
// gets the model's. The two must agree, because prediction rows are cut by numSpeakers.
DiarizerTimelineConfig withSlots(DiarizerTimelineConfig config, std::int64_t slots) {
    config.numSpeakers = slots;
    return config;
}

}  // namespace

// Members are built in the order the class declares them, not the order listed here. state_ comes
// before config_ and so must read the parameter, while leadingZeros_ may ask melSpectrogram_ for
// its size because that member is already built.
SortformerDiarizer::SortformerDiarizer(const SortformerConfig& config, const DiarizerTimelineConfig& timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withSlots(timelineConfig, config.numSpeakers))),
      state_(config),
      config_(config),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config),
      leadingZeros_(melSpectrogram_.nFFT() / 2) {}

// Loading.

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::ml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    // Copied out now because models is moved from inside the block below, and the log line needs
    // the value afterwards.
    const double duration = models.compilationDuration;
    {
        std::lock_guard guard(lock_);
        models_ = std::move(models);
        state_ = SortformerStreamingState(config_);
        resetBuffersLocked(false);
    }
    logger_.info("Sortformer initialized in " + number_text::format("%.2f", duration) + "s");
}

// The check reads only the argument and the constant config_, so it can run before the lock. State
// and buffers restart together with the swap, so no cache built by an earlier model reaches the
// new one.
void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    std::lock_guard guard(lock_);
    models_ = std::move(models);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.info("Sortformer initialized with pre-loaded models");
}

// Compares the five chunking numbers and only logs a difference; loading goes on. A model without
// embedded numbers cannot be compared and passes silently.
void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    const SortformerModels::EmbeddedConfig ours{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (!embedded || *embedded == ours) return;
    auto numbers = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
                  "incorrect and much slower diarization. diarizer(" +
                  numbers(ours) + ") vs model(" + numbers(*embedded) +
                  "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// Properties.

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

// The reciprocal of the frame duration: 0.08 s per frame gives 12.5 frames per second. No lock is
// needed because config_ is constant.
std::optional<double> SortformerDiarizer::modelFrameHz() const {
    return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

// Audio and features.

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    // Without a rate the samples are taken to be at the configured one. The rates are compared
    // exactly, and empty input returns before a converter is built.
    std::vector<float> copy(samples.begin(), samples.end());
    if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(config_.sampleRate)) return copy;
    if (copy.empty()) return copy;
    return AudioConverter(static_cast<double>(config_.sampleRate)).resample(copy, *sourceSampleRate);
}

// The frame count featureBuffer_ must reach before the next chunk can be cut, counted from the
// buffer's start like startFeat_. With startFeat_ 8, a core of 48, a right context of 7 and
// subsampling 8 it is 8 + 48 + 56 = 112.
std::int64_t SortformerDiarizer::featureTarget() const {
    return startFeat_ + config_.coreFrames() + config_.chunkRightContext * config_.subsamplingFactor;
}

void SortformerDiarizer::appendLocked(std::vector<float> samples) {
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    preprocessAudioToFeatureTargetLocked(featureTarget());
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    auto converted = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    appendLocked(std::move(converted));
}

// Turns buffered samples into mel frames once there are enough of them for the target. The target
// is a threshold, not a limit: when it is met, every frame the samples can fill is computed, so
// one call may prepare several chunks.
void SortformerDiarizer::preprocessAudioToFeatureTargetLocked(std::int64_t targetFeatureFrames) {
    const auto available = static_cast<std::int64_t>(audioBuffer_.size());
    if (available == 0 || available < config_.melWindow) return;
    const std::int64_t F = config_.melFeatures;
    const std::int64_t have = static_cast<std::int64_t>(featureBuffer_.size()) / F;
    const std::int64_t need = targetFeatureFrames - have;
    if (need < 1) return;
    // The first frame costs a full window and each further one a hop. For 112 frames with hop 160
    // and window 400 that is 111 * 160 + 400 = 18160 samples; with frames already buffered, 48
    // more ask for 48 * 160 = 7680.
    const std::int64_t required =
        featureBuffer_.empty() ? (need - 1) * config_.melStride + config_.melWindow : need * config_.melStride;
    if (available < required) return;

    // Frames continue one another across calls: the stream's first frame is
    // centred on its first sample (half a DFT of zeros in front, as a whole
    // recording is padded), every later frame starts one hop after the
    // previous one, and a frame is made only once all its samples are here.
    // Padding each call's end instead would add frames that are not in the
    // audio and let the timeline run ahead of it.
    const std::int64_t nFFT = melSpectrogram_.nFFT(), hop = config_.melStride;
    std::vector<float> padded;
    std::span<const float> input(audioBuffer_);
    if (leadingZeros_ > 0) {
        padded.assign(static_cast<std::size_t>(leadingZeros_), 0.0f);
        padded.insert(padded.end(), audioBuffer_.begin(), audioBuffer_.end());
        input = padded;
    }
    const auto n = static_cast<std::int64_t>(input.size());
    if (n < nFFT) return;
    // Counts the whole DFT windows that fit. The 18160 samples above behind 256 zeros, with a DFT
    // of 512, give 17904 / 160 + 1 = 112 frames.
    const std::int64_t frames = (n - nFFT) / hop + 1;
    auto mel = melSpectrogram_.computeFlatTransposed(input, lastAudioSample_, AudioMelSpectrogram::PaddingMode::prePadded);
    featureBuffer_.insert(featureBuffer_.end(), mel.mel.begin(), mel.mel.begin() + frames * F);

    // The next frame starts where this call's frames stopped hopping.
    const std::int64_t consumed = frames * hop;
    // Keeps the sample just before the next call's input, so the next computation continues from
    // it as if the signal were unbroken.
    lastAudioSample_ = input[static_cast<std::size_t>(consumed - 1)];
    // The hops use up the leading zeros first and real samples after them. With 256 zeros, one
    // frame at hop 160 leaves 96 zeros and erases no audio. Erasing all of consumed would lose
    // samples that were never hopped over.
    const std::int64_t fromZeros = std::min(consumed, leadingZeros_);
    leadingZeros_ -= fromZeros;
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + (consumed - fromZeros));
}

// Chunks.

std::optional<SortformerDiarizer::ChunkFeatures> SortformerDiarizer::getNextChunkFeaturesLocked() {
    // Cuts left context, core and right context from the feature buffer and advances startFeat_ by
    // the core alone, so the look-ahead frames return as the next core. With 8, 48 and 56 frames,
    // the first chunk has no left context and covers 0 to 104; then 40 frames are dropped and
    // startFeat_ becomes 8.
    const std::int64_t F = config_.melFeatures;
    const std::int64_t lc = config_.chunkLeftContext * config_.subsamplingFactor;
    const std::int64_t rc = config_.chunkRightContext * config_.subsamplingFactor;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / F;
    const std::int64_t end = std::min(available, startFeat_ + config_.coreFrames());
    // With a right context above zero, this lets only full cores through: a shortened core ends at
    // available and leaves no look-ahead. With a right context of zero, a shorter core passes.
    if (startFeat_ >= end || available < end + rc) return std::nullopt;
    const std::int64_t leftOffset = std::min(startFeat_, lc);
    const std::int64_t first = startFeat_ - leftOffset;
    ChunkFeatures chunk{std::vector<float>(featureBuffer_.begin() + first * F, featureBuffer_.begin() + (end + rc) * F),
                        end + rc - first};
    startFeat_ = end;
    // Only the next core's left context stays before it.
    const std::int64_t cut = end - lc;
    // While the stream is still shorter than the left context, cut is not positive and everything
    // stays. After a cut, startFeat_ moves back by the same amount because it indexes the
    // shortened buffer.
    if (cut >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + cut * F);
        startFeat_ -= cut;
    }
    return chunk;
}

// Runs every ready chunk and joins the confirmed rows into one result. The result starts at
// numFramesProcessed_, which is not advanced here: each caller must add finalizedFrameCount before
// calling again, or the next result would start at the same frame.
std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked() {
    if (!models_) throw SortformerError::notInitialized();
    const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims;
    std::vector<float> collected, lastTentative;
    std::int64_t frames = 0;
    while (auto chunk = getNextChunkFeaturesLocked()) {
        platform::throwIfTaskCancelled();
        auto out = models_->runMainModel(chunk->mel, chunk->melLength, state_.spkcache, state_.spkcacheLength,
                                         state_.fifo, state_.fifoLength, config_);
        // Only the first chunkLength rows of embeddings count. The clamp keeps the size within
        // what the model returned, so resize can shorten the vector but not add zero rows.
        const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(
            out.chunkLength * D, 0, static_cast<std::int64_t>(out.chunkEmbeddings.size())));
        out.chunkEmbeddings.resize(keep);
        // The stream's first chunk has no frames before its core, so no left context may be
        // trimmed from its output.
        const std::int64_t leftContext = diarizerChunkIndex_ > 0 ? config_.chunkLeftContext : 0;
        auto update = stateUpdater_.streamingUpdate(state_, out.chunkEmbeddings, out.predictions, leftContext,
                                                    config_.chunkRightContext);
        collected.insert(collected.end(), update.confirmed.begin(), update.confirmed.end());
        frames += update.confirmedFrameCount();
        // Replaced, not appended: the next chunk covers these look-ahead frames again as its core,
        // so only the last chunk's rows are still open.
        lastTentative = std::move(update.tentative);
        diarizerChunkIndex_ += 1;
    }
    if (collected.empty()) return std::nullopt;
    const auto tentativeFrames = static_cast<std::int64_t>(lastTentative.size()) / S;
    return DiarizerChunkResult(numFramesProcessed_, std::move(collected), frames, std::move(lastTentative),
                               tentativeFrames);
}

// The frame count advances even when the timeline is not updated. The timeline's lock is taken
// here because addChunkUnlocked leaves that to its caller.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(bool updateTimeline) {
    auto result = makeStreamingChunkLocked();
    if (!result) return std::nullopt;
    numFramesProcessed_ += result->finalizedFrameCount;
    if (!updateTimeline) return std::nullopt;
    std::lock_guard timelineGuard(timeline_->lock());
    return timeline_->addChunkUnlocked(*result);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    std::lock_guard guard(lock_);
    return processLocked(true);
}

// Conversion comes before the lock and before any buffering, so a failed conversion changes
// nothing. Appending and running share one lock, so no other call can slip in between.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    auto converted = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    appendLocked(std::move(converted));
    return processLocked(true);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    if (finalized_) return std::nullopt;
    const std::int64_t S = config_.numSpeakers;
    std::vector<float> collected;
    std::optional<std::vector<float>> lastTentative;
    preprocessAudioToFeatureTargetLocked(featureTarget());
    // Each chunk moves startFeat_ and with it the target, so features are topped up before the
    // next try.
    while (auto result = makeStreamingChunkLocked()) {
        collected.insert(collected.end(), result->finalizedPredictions.begin(), result->finalizedPredictions.end());
        lastTentative = std::move(result->tentativePredictions);
        numFramesProcessed_ += result->finalizedFrameCount;
        preprocessAudioToFeatureTargetLocked(featureTarget());
    }
    // If no chunk ran here, the open rows are those the timeline still holds from earlier
    // processing. Either way they count as final: 6 confirmed frames and 7 tentative ones advance
    // the count by 13.
    const std::vector<float> closing = lastTentative ? *lastTentative : timeline_->tentativePredictions();
    collected.insert(collected.end(), closing.begin(), closing.end());
    numFramesProcessed_ += static_cast<std::int64_t>(closing.size()) / S;
    std::optional<DiarizerTimelineUpdate> update;
    if (!collected.empty()) update = timeline_->addPredictions(std::move(collected), {});
    {
        std::lock_guard timelineGuard(timeline_->lock());
        timeline_->finalizeUnlocked();
    }
    // Set last, so an exception above leaves the session open for another call. resetBuffersLocked
    // clears it.
    finalized_ = true;
    return update;
}

// Resets.

void SortformerDiarizer::reset() {
    std::lock_guard guard(lock_);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

// Unlike reset, this also drops the model, so processing throws notInitialized until initialize is
// called again.
void SortformerDiarizer::cleanup() {
    std::lock_guard guard(lock_);
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

void SortformerDiarizer::clearStreamLocked() {
    audioBuffer_.clear();
    featureBuffer_.clear();
    lastAudioSample_ = 0;
    // Restored so that the next stream's first frame is again centred on its first sample.
    leadingZeros_ = melSpectrogram_.nFFT() / 2;
    startFeat_ = 0;
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    realSamplesReceived_ = 0;
}

// Starts a new session on the same timeline object, so pointers handed out earlier stay valid and
// see the cleared timeline. state_ is left alone; callers that want a fresh one replace it
// themselves.
void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    clearStreamLocked();
    finalized_ = false;
    {
        std::lock_guard timelineGuard(timeline_->lock());
        timeline_->resetUnlocked(keepingSpeakers);
    }
    // Room for a full chunk plus one more core, which spares reallocations while frames arrive.
    featureBuffer_.reserve(static_cast<std::size_t>((config_.chunkMelFrames() + config_.coreFrames()) *
                                                    config_.melFeatures));
}

}  // namespace brookvoice
