#pragma once
// The LS-EEND streaming diarizer: audio goes into its feature stream, every
// complete chunk runs through the model, and the probabilities of the chunk's
// real output frames reach the timeline as finalized rows, one row of
// `maxSpeakers` values per output frame. Nothing is ever tentative: warm-up
// frames are dropped and silence pushes the last frames through at the end.
// A known speaker is enrolled by seeing which slot the model puts their voice
// in; a failed enrolment leaves everything as it was.
//
// One caller drives it: its operations must not overlap. The feature stream,
// the model and the timeline guard themselves with their own locks.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/OnlineDiarization/Diarizer.h"
#include "Brookvoice/OnlineDiarization/DiarizerTimelineConfig.h"
#include "Brookvoice/StreamingDiarization/LSEENDFeatureProvider.h"
#include "Brookvoice/StreamingDiarization/LSEENDModel.h"

namespace brookvoice {

class LSEENDDiarizer final : public Diarizer {
public:
    // No model yet. Without a configuration: 1 slot of 0.1 s with the default
    // thresholds; an attached model sets the slot count and frame length.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
    // From the model hub (CPU only), then as with a model.
    static std::unique_ptr<LSEENDDiarizer> fromHub(ModelNames::LSEEND::Variant variant,
                                                   ModelNames::LSEEND::StepSize stepSize,
                                                   std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt,
                                                   std::stop_token stop = {});
    LSEENDDiarizer(const LSEENDDiarizer&) = delete;
    LSEENDDiarizer& operator=(const LSEENDDiarizer&) = delete;

    // Attaches a model with a new feature stream and a new timeline; a
    // failure leaves the diarizer as it was.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                    ProgressHandler progressHandler = {}, std::stop_token stop = {});

    bool isAvailable() const override { return model_ != nullptr; }
    // The timeline's finalized frames.
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    const std::shared_ptr<LSEENDModel>& model() const { return model_; }
    LSEENDFeatureProvider* session() const { return session_.get(); }
    std::int64_t framesFedToModel() const { return framesFedToModel_; }

    // An empty input does nothing; otherwise throws LSEENDError(notInitialized)
    // without a model.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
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
    // Releases the model and the feature stream; the timeline and its
    // segments stay readable.
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    void attach(std::shared_ptr<LSEENDModel> model, std::unique_ptr<LSEENDFeatureProvider> session);
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progressCallback);
    void beginWholeInput(std::optional<bool> keepingEnrolledSpeakers);
    std::shared_ptr<DiarizerTimeline> endWholeInput(bool finalizeOnCompletion, const ProgressCallback& progressCallback);
    void finalizeTimeline();

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_;
};

}  // namespace brookvoice
