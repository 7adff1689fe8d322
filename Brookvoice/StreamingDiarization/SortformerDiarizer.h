#pragma once
// The streaming Sortformer diarizer: audio at any rate is converted to 16 kHz,
// turned into log-mel frames as it arrives, and run through the model chunk by
// chunk with the FIFO and speaker cache carried between chunks; each chunk's
// speaker probabilities (core frames final, look-ahead frames tentative) feed
// the shared timeline, whose update every processing call returns.
//
// Every public operation holds the diarizer's own lock (not recursive) for its
// whole run, model predictions included; the timeline's lock is taken inside
// it, never the other way round. Long operations stop with
// platform::CancelledError when the calling task's stop token (bound with
// platform::CancellationScope) asks them to.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/AudioMelSpectrogram.h"
#include "Brookvoice/Hub/SortformerConfig.h"
#include "Brookvoice/OnlineDiarization/Diarizer.h"
#include "Brookvoice/OnlineDiarization/DiarizerTimelineConfig.h"
#include "Brookvoice/StreamingDiarization/SortformerModels.h"
#include "Brookvoice/StreamingDiarization/SortformerStateUpdater.h"
#include "Brookvoice/StreamingDiarization/SortformerStreamingState.h"

namespace brookvoice {

class SortformerDiarizer final : public Diarizer {
public:
    // The timeline takes the given configuration with the model's slot count.
    explicit SortformerDiarizer(const SortformerConfig& config = SortformerConfig::defaultConfig(),
                                const DiarizerTimelineConfig& timelineConfig = DiarizerTimelineConfig::sortformerDefault());
    SortformerDiarizer(const SortformerDiarizer&) = delete;
    SortformerDiarizer& operator=(const SortformerDiarizer&) = delete;

    // Loads a local model folder (before taking the lock), then starts afresh.
    // A model exported with other chunking is logged as an error and used.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    void initialize(SortformerModels models);

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
    std::optional<double> modelFrameHz() const override;
    std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;
    const SortformerConfig& config() const { return config_; }
    // A copy of the FIFO and speaker cache.
    SortformerStreamingState state() const;

    // Buffers audio (16 kHz when no rate is given) and computes the features
    // it completes; needs no model. Throws the converter's error, appending nothing.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    void addAudio(std::span<const float> samples) { addAudio(samples, std::nullopt); }
    // Runs every chunk the buffered features allow. Throws
    // SortformerError(notInitialized) without a model.
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    void reset() override;
    void cleanup() override;
    // Runs a clip of one speaker into the FIFO and cache and names the slot
    // the model gave it. Whatever the outcome, nothing of the clip stays
    // buffered and the counters start again from zero.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    // Runs what the buffered features still allow, promotes the last
    // look-ahead rows to final and finalizes the timeline; nothing on a
    // second call.
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    void validateConfigMatch(const SortformerModels& models) const;
    void resetBuffersLocked(bool keepingSpeakers);
    std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    std::int64_t featureTarget() const;
    void preprocessAudioToFeatureTargetLocked(std::int64_t targetFeatureFrames);
    struct ChunkFeatures {
        std::vector<float> mel;
        std::int64_t melLength;
    };
    std::optional<ChunkFeatures> getNextChunkFeaturesLocked();
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked();
    std::optional<DiarizerTimelineUpdate> processLocked(bool updateTimeline);
    void appendLocked(std::vector<float> samples);
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(const std::vector<float>& audio,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback);
    // Empties the audio and feature buffers (storage kept) and zeroes the
    // stream's counters; the FIFO and cache stay.
    void clearStreamLocked();
    // An enrolment's ending: the timeline keeps only the given slots' speakers
    // (without segments) and nothing of the clip stays buffered.
    void endEnrollmentLocked(const std::set<std::int64_t>& kept);

    mutable std::mutex lock_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    // Zeros still to stand before the stream's first sample (the first
    // frame's left half).
    std::int64_t leadingZeros_ = 0;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace brookvoice
