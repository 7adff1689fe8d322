#pragma once
// Diarizes a whole recording with the offline Sortformer model: one log-mel
// matrix for the recording, cut into overlapping 30.72 s windows; each
// window's speaker columns are matched to the result so far over the overlap
// (the model numbers its speakers afresh per window), overlapping frames take
// the mean of both windows, and the merged probabilities become one complete
// timeline. Calls on one diarizer run one after another.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/AudioMelSpectrogram.h"
#include "Brookvoice/OnlineDiarization/DiarizerTimeline.h"
#include "Brookvoice/StreamingDiarization/OfflineSortformerModels.h"

namespace brookvoice {

class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration: the model's slots and frame length
    // with the default thresholds. A given one is used unchanged.
    explicit OfflineSortformerDiarizer(const OfflineSortformerConfig& config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    OfflineSortformerDiarizer(const OfflineSortformerDiarizer&) = delete;
    OfflineSortformerDiarizer& operator=(const OfflineSortformerDiarizer&) = delete;

    bool isAvailable() const;
    const OfflineSortformerConfig& config() const { return config_; }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }

    void initialize(OfflineSortformerModels models);
    void initialize(const std::filesystem::path& modelPath,
                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
    void initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                   ProgressHandler progressHandler = {}, std::stop_token stop = {});

    // A new, complete timeline of the recording (empty for no audio). Throws
    // SortformerError (notInitialized, inferenceFailed), the runtime's or the
    // converter's error, or DiarizerTimelineError when the timeline's slot
    // count does not divide the model's output.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile);

private:
    AppLogger logger_;
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace brookvoice
