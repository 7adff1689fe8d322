/*
 * Feeds audio to a chunked diarization model and collects its output in a timeline of speakers.
 * Audio is queued in `session_`; `flush` takes the ready chunks from it, runs the model on each
 * and passes the rows to `timeline_`. Live use calls `addAudio` and `process` repeatedly and ends
 * with `finalizeSession`, while `processComplete` does a whole input between `beginWholeInput` and
 * `endWholeInput`. Enrolment takes the same path but keeps only the speaker it finds. A model must
 * be attached, by constructor or `initialize`, before audio can be processed.
 */
#include "Brookvoice/StreamingDiarization/LSEENDDiarizer.h"

#include <algorithm>
#include <map>
#include <set>

#include "Brookvoice/StreamingDiarization/LSEENDError.h"

namespace brookvoice {

// The timeline exists even before a model is attached, because `reset`, `finalizeTimeline` and
// `numFramesProcessed` use it without a check. `attach` later replaces it with one that has the
// model's speaker count and frame duration.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : DiarizerTimelineConfig::defaultConfig(1, 0.1f)),
      logger_("LSEENDDiarizer") {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(timelineConfig) {
    if (!model) throw LSEENDError::notInitialized();
    auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    attach(std::move(model), std::move(session));
}

// Uses the default cache location, the CPU and no progress reports; the longer `initialize` lets
// the caller choose these.
std::unique_ptr<LSEENDDiarizer> LSEENDDiarizer::fromHub(ModelNames::LSEEND::Variant variant,
                                                        ModelNames::LSEEND::StepSize stepSize,
                                                        std::optional<DiarizerTimelineConfig> timelineConfig,
                                                        std::stop_token stop) {
    auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, platform::ml::MLComputeUnits::cpuOnly,
                                                  {}, stop);
    return std::make_unique<LSEENDDiarizer>(std::move(model), timelineConfig);
}

// Switches to a new model and its matching session, with a fresh timeline and cleared counters.
// Timelines handed out earlier stay with their holders but receive nothing more from this object.
void LSEENDDiarizer::attach(std::shared_ptr<LSEENDModel> model, std::unique_ptr<LSEENDFeatureProvider> session) {
    const auto& m = model->metadata();
    timelineConfig_.numSpeakers = m.maxSpeakers;
    timelineConfig_.frameDurationSeconds = m.frameDurationSeconds;
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    session_ = std::move(session);
    // Moving the pointer does not move the model, so `m` can still be read below.
    model_ = std::move(model);
    targetSampleRate_ = m.sampleRate;
    // A frame of 0.1 s gives 10 frames per second.
    modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
    numSpeakers_ = m.maxSpeakers;
    framesFedToModel_ = 0;
    finalized_ = false;
}

// The session is built before anything is replaced, so a failure there leaves the current model in
// use.
void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    if (!model) throw LSEENDError::notInitialized();
    auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    attach(std::move(model), std::move(session));
    session_->reset();
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::ml::MLComputeUnits computeUnits, ProgressHandler progressHandler,
                                std::stop_token stop) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits,
                                                std::move(progressHandler), stop));
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const {
    return timeline_->numFinalizedFrames();
}

// Empty input returns before the session check, so it is accepted even with no model attached. The
// samples are only queued here; the model runs in `flush`.
void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames,
                                                            const ProgressCallback& progressCallback) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const auto& m = model_->metadata();
    // Samples per chunk, used only for progress: a hop of 80, subsampling of 10 and 5 frames per
    // chunk would make 4000.
    const std::int64_t perChunk = m.hopLength * m.subsampling * m.chunkSize;
    // An estimate for the reservation and the progress total. The loop below ends when the session
    // has no further chunk, not at this count.
    const std::int64_t expected = session_->readyChunks();
    std::vector<float> rows;
    rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(expected, 0) * m.chunkSize * m.maxSpeakers));
    std::int64_t chunks = 0;
    while (LSEENDInput* input = session_->emitNextChunk()) {
        if (recordFrames) {
            // Marks the frames that still fall within the model's convolution delay. With a delay
            // of 9 and chunks of 5 frames, the first chunk has 5 such frames, the second 4 and
            // later ones 0. Enrolment passes false for `recordFrames`, so it neither sets this nor
            // advances the count.
            input->setWarmupFrames(std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
            framesFedToModel_ += m.chunkSize;
        }
        const auto chunkRows = model_->predict(*input);
        rows.insert(rows.end(), chunkRows.begin(), chunkRows.end());
        chunks += 1;
        if (progressCallback) progressCallback(chunks * perChunk, expected * perChunk, chunks);
    }
    if (rows.empty()) return std::nullopt;
    // The rows of all chunks go in together, so the caller gets one update however many chunks
    // were ready.
    return timeline_->addPredictions(std::move(rows), {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return flush(true, {}); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

// `finalizeUnlocked` leaves locking to its caller, as `resetUnlocked` does elsewhere in this
// class.
void LSEENDDiarizer::finalizeTimeline() {
    std::lock_guard guard(timeline_->lock());
    timeline_->finalizeUnlocked();
}

// The order matters: silence pushes the last real frames through the right context, `flush`
// collects them, and only then is the timeline closed. The update returned was made before that
// closing step. A second call returns nothing until a reset, a new whole input or a new model
// clears `finalized_`.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = flush(true, {});
    finalizeTimeline();
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::beginWholeInput(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // Without an explicit choice, speakers are kept if the timeline has no segments yet, as when
    // they were enrolled ahead of the input, and dropped if earlier audio has already produced
    // some.
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    std::lock_guard guard(timeline_->lock());
    timeline_->resetUnlocked(keep);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::endWholeInput(bool finalizeOnCompletion,
                                                                const ProgressCallback& progressCallback) {
    // Without finalizing, no silence is added and the session stays open, so more audio can follow
    // through `addAudio` and `process`.
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    flush(true, progressCallback);
    if (finalizeOnCompletion) {
        finalizeTimeline();
        finalized_ = true;
    }
    // This is the live timeline, not a copy, so later calls on this object change what the caller
    // sees.
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    // Must come before the audio is queued, since it resets the session.
    beginWholeInput(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    return endWholeInput(finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    // Also throws when no model is attached, which is what allows `session_` to be used unchecked
    // on the next line.
    beginWholeInput(keepingEnrolledSpeakers);
    session_->enqueueAudioFile(audioFile);
    return endWholeInput(finalizeOnCompletion, progressCallback);
}

// Works with or without a model, and drops enrolled speakers along with the results. The model
// stays attached, so new audio can follow at once.
void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    std::lock_guard guard(timeline_->lock());
    timeline_->resetUnlocked(false);
}

// The timeline is left alone, so results can still be read. Processing then throws until
// `initialize` attaches a model again.
void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    session_.reset();
    model_.reset();
    targetSampleRate_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
}

// Runs the sample through the live session, picks the speaker slot that was most active in it and
// gives that slot the name. On success the timeline restarts with its speakers kept. When no slot
// can be assigned, it returns null and puts session, timeline and frame count back.
std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    const auto sessionSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t framesBefore = framesFedToModel_;
    // This also undoes the flush of earlier audio below, because the snapshots were taken before
    // it.
    const auto restore = [&] {
        session_->rollback(sessionSnapshot, false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = framesBefore;
    };
    if (timeline_->hasSegments())
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

    // Finish the audio already given, so the enrolment audio has chunks of its own.
    session_->drainRightContextWithSilence(true);
    flush(true, {});

    // For a named enrolment only slots whose speaker has a name count as taken; without a name,
    // every slot with a speaker does.
    std::set<std::int64_t> taken;
    for (const auto& [slot, speaker] : timeline_->speakers())
        if (!name || speaker->name()) taken.insert(slot);

    session_->enqueueAudio(samples, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    const auto update = flush(false, {});
    // Tentative segments alone are not enough to enrol, though they add to the scores below.
    if (!update || update->finalizedSegments.empty()) {
        restore();
        return nullptr;
    }

    // Activity weighted by length: segments of 0.8 over 50 frames and 0.5 over 20 give their slot
    // 40 + 10 = 50.
    std::map<std::int64_t, float> scores;
    for (const auto* list : {&update->finalizedSegments, &update->tentativeSegments})
        for (const auto& segment : *list)
            scores[segment.speakerIndex] += segment.activity * static_cast<float>(segment.length());
    // Free slots win over taken ones; within each kind the higher score wins.
    std::optional<std::int64_t> chosen;
    // With slot 0 taken at 90, slot 1 free at 30 and slot 2 free at 40, the choice goes from 0 to
    // 1 to 2. Slots come in ascending order and a tie does not replace the choice, so the lower
    // slot wins.
    for (const auto& [slot, score] : scores) {
        if (!chosen) {
            chosen = slot;
            continue;
        }
        const bool candidateTaken = taken.count(slot) != 0, bestTaken = taken.count(*chosen) != 0;
        const bool better = score > scores[*chosen];
        if (!candidateTaken ? (bestTaken || better) : (bestTaken && better)) chosen = slot;
    }
    // A taken slot is chosen only when no free slot was active. A named enrolment then needs the
    // overwrite flag; an unnamed one may reuse the slot.
    if (!chosen || (name && !overwritingAssignedSpeakerName && taken.count(*chosen))) {
        restore();
        return nullptr;
    }
    auto speaker = timeline_->upsertSpeaker(name, *chosen);
    if (!speaker) {
        restore();
        return nullptr;
    }
    {
        std::lock_guard guard(timeline_->lock());
        // Clears what the enrolment audio put in the timeline but keeps the speakers, including
        // the new one.
        timeline_->resetUnlocked(true);
    }
    // The next recorded chunks are marked as warm-up again, as after a reset.
    framesFedToModel_ = 0;
    return speaker;
}

}  // namespace brookvoice
