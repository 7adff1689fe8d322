// Speaker enrolment and whole-recording processing of the streaming
// Sortformer diarizer: both drive its chunk machinery in one go under its lock.
#include <cstdio>
#include <map>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/StreamingDiarization/SortformerDiarizer.h"
#include "Brookvoice/StreamingDiarization/SortformerError.h"
#include "Brookvoice/StreamingDiarization/SortformerFeatureLoader.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

namespace {

std::string namePart(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

}  // namespace

// The predicate matches speakers by slot index, so kept must be complete before the call. Clearing
// the stream also zeroes the frame count that enrolment carried along.
void SortformerDiarizer::endEnrollmentLocked(const std::set<std::int64_t>& kept) {
    timeline_->resetKeepingSpeakersWhere(
        [&kept](const DiarizerSpeaker& speaker) { return kept.count(speaker.index()) != 0; });
    clearStreamLocked();
}

// Plays the clip through the normal chunk path, adds up active frames per slot and gives the name
// to the busiest slot. The updated FIFO and cache are what lets later audio be matched to this
// speaker, and they are not rolled back when enrolment fails.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string who = namePart(name);
    // Checked before the lock and the model, so an empty clip returns null even when no model is
    // loaded.
    if (samples.empty()) {
        logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
        return nullptr;
    }
    const auto audio = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
    // Taken right after the reset, which keeps speakers, so these are the slots known before the
    // clip. Slots that only the clip brings up are not in the set and vanish at the end.
    std::set<std::int64_t> kept;
    for (const auto& entry : timeline_->speakers()) kept.insert(entry.first);
    // The FIFO, the cache and the frame count stay; the stream starts again.
    const std::int64_t framesBefore = numFramesProcessed_;
    // Audio and frames left from earlier streaming would otherwise run as the beginning of the
    // clip. The count is put back because chunk results take their start frame from it.
    clearStreamLocked();
    numFramesProcessed_ = framesBefore;

    std::shared_ptr<DiarizerSpeaker> speaker;
    try {
        audioBuffer_.insert(audioBuffer_.end(), audio.begin(), audio.end());
        // One call is enough: once the target is reached, it computes every frame the clip can
        // fill, not just those of the first chunk.
        preprocessAudioToFeatureTargetLocked(featureTarget());

        std::map<std::int64_t, std::int64_t> counts;
        std::optional<DiarizerTimelineUpdate> last;
        while (auto chunk = makeStreamingChunkLocked()) {
            numFramesProcessed_ += chunk->finalizedFrameCount;
            // Held for one pass only and released before the timeline calls after the loop.
            std::lock_guard timelineGuard(timeline_->lock());
            last = timeline_->addChunkUnlocked(*chunk);
            for (const auto& segment : last->finalizedSegments) counts[segment.speakerIndex] += segment.length();
        }
        if (!last) {
            // The shortest clip that fills one chunk: with 0.08 s frames, a chunk of 6 and a right
            // context of 7, 13 * 0.08 = 1.04 s.
            const float needed = config_.frameDurationSeconds() *
                                 static_cast<float>(config_.chunkLen + config_.chunkRightContext);
            logger_.warning("Failed to enroll speaker " + who + ": not enough audio was provided. " +
                            "Please provide at least " + number_text::format("%.2f", static_cast<double>(needed)) +
                            " seconds of speech.");
            // Nothing of the short clip may wait in the buffers for the next stream.
            endEnrollmentLocked(kept);
            return nullptr;
        }
        // Tentative segments are counted from the last update alone, because each update's
        // look-ahead is decided again by the next. Adding them in every pass would count the same
        // frames twice.
        for (const auto& segment : last->tentativeSegments) counts[segment.speakerIndex] += segment.length();

        std::optional<std::int64_t> best;
        // The map runs in slot order and only a larger count replaces the best, so a tie goes to
        // the lower slot: with 5 frames for slot 0 and 9 each for slots 2 and 3, slot 2 wins.
        for (const auto& [slot, frames] : counts)
            if (!best || frames > counts[*best]) best = slot;
        if (!best || counts[*best] < 1) {
            logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
        } else {
            const auto speakers = timeline_->speakers();
            const auto existing = speakers.find(*best);
            // Empty both for a slot without a speaker and for a speaker without a name, so neither
            // case needs permission to overwrite.
            const auto old = existing != speakers.end() ? existing->second->name() : std::nullopt;
            if (old && !overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + who + ": diarizer matched existing speaker '" + *old +
                                "' " + "at index " + std::to_string(*best) +
                                " and overwritingAssignedSpeakerName=false");
                // The matched speaker's slot was already in kept, so it survives the refusal with
                // its old name.
                endEnrollmentLocked(kept);
                return nullptr;
            }
            if (old)
                logger_.warning("Newly-enrolled speaker " + who + " will overwrite the old one named " + *old +
                                " at index " + std::to_string(*best));
            speaker = timeline_->upsertSpeaker(name, *best);
            // Without this the closing reset would remove the speaker just enrolled.
            if (speaker) kept.insert(*best);
        }
    } catch (...) {
        // Cancellation during the chunk loop also arrives here. The clip's buffers and segments
        // are cleared before the exception goes on to the caller.
        endEnrollmentLocked(kept);
        throw;
    }
    endEnrollmentLocked(kept);
    const auto count = static_cast<std::int64_t>(audio.size());
    logger_.info("Enrolled speaker " + who + " with " + std::to_string(count) + " samples " + "(" +
                 number_text::format("%.1f", static_cast<double>(static_cast<float>(count) /
                                                                 static_cast<float>(config_.sampleRate))) +
                 "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
                 ", fifo=" + std::to_string(state_.fifoLength));
    return speaker;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    // Converted before locking, so a long resampling does not block other callers and a failure
    // leaves the current session untouched.
    const auto audio = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    return processCompleteLocked(audio, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    const auto audio = AudioConverter(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFile);
    std::lock_guard guard(lock_);
    return processCompleteLocked(audio, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

// Replaces the session with a whole recording: features come from a loader instead of the
// streaming buffers, and the timeline is rebuilt once at the end rather than updated per chunk.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(const std::vector<float>& audio,
                                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                                            bool finalizeOnCompletion,
                                                                            const ProgressCallback& progressCallback) {
    if (!models_) throw SortformerError::notInitialized();
    // Must be worked out before resetBuffersLocked empties what it reads. Without an explicit
    // choice, speakers are kept only if nothing is buffered and no chunk has run, as is the case
    // right after enrolment; after streaming they are dropped.
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers
                                              : featureBuffer_.empty() && audioBuffer_.empty() && diarizerChunkIndex_ == 0;
    // Follows the same choice as the timeline's speakers, so kept names stay paired with the FIFO
    // and cache that identify them.
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims, sub = config_.subsamplingFactor;
    const auto total = static_cast<std::int64_t>(audio.size());
    SortformerFeatureLoader loader(config_, audio);
    std::vector<float> collected, lastTentative;
    std::int64_t done = 0;
    while (auto chunk = loader.next()) {
        platform::throwIfTaskCancelled();
        auto out = models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache,
                                         state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
        const auto keepValues = static_cast<std::size_t>(std::clamp<std::int64_t>(
            out.chunkLength * D, 0, static_cast<std::int64_t>(out.chunkEmbeddings.size())));
        out.chunkEmbeddings.resize(keepValues);
        // Offsets are in mel frames and the updater takes output frames. The left one rounds to
        // the nearest and the right one up: with subsampling 8, a left offset of 8 gives 12 / 8 =
        // 1, and a right offset of 20 gives 27 / 8 = 3.
        auto update = stateUpdater_.streamingUpdate(state_, out.chunkEmbeddings, out.predictions,
                                                    (chunk->leftOffset + sub / 2) / sub,
                                                    (chunk->rightOffset + sub - 1) / sub);
        collected.insert(collected.end(), update.confirmed.begin(), update.confirmed.end());
        lastTentative = std::move(update.tentative);
        done += 1;
        diarizerChunkIndex_ += 1;
        // The callback runs with lock_ held and must not call the diarizer's locking methods.
        // Progress is capped at the total: with 7680 samples per core and 10000 in all, the second
        // chunk reports 10000, not 15360.
        if (progressCallback)
            progressCallback(std::min(total, diarizerChunkIndex_ * config_.coreFrames() * config_.melStride), total,
                             done);
    }
    // Sized before both vectors are moved into the timeline. Unlike in streaming, the last
    // look-ahead rows count as processed at once.
    const auto values = static_cast<std::int64_t>(collected.size() + lastTentative.size());
    numFramesProcessed_ = values / S;
    if (config_.debugMode) {
        std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                    static_cast<long long>(diarizerChunkIndex_), static_cast<long long>(values),
                    static_cast<long long>(numFramesProcessed_));
        std::fflush(stdout);
    }
    // The confirmed and tentative rows go in separately, and finalizeOnCompletion is passed on for
    // the timeline to act on. finalized_ stays false here.
    timeline_->rebuild(std::move(collected), std::move(lastTentative), keep, finalizeOnCompletion);
    return timeline_;
}

}  // namespace brookvoice
