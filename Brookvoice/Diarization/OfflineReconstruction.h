/*
 * Declares the step that turns clustered segmentation windows into timed speaker segments, and the
 * averaging of those segments into one embedding per speaker; its methods are const and read their
 * settings from the public config.
 */
#pragma once
// Timed speaker turns from the per-window segmentation, the cluster of each
// window's local speakers and the cluster centroids.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/Diarization/DiarizationResult.h"
#include "Brookvoice/Diarization/OfflineDiarizerConfig.h"
#include "Brookvoice/Diarization/OfflineDiarizerRecords.h"
#include "Brookvoice/Foundation/AppLogger.h"

namespace brookvoice {

class OfflineReconstruction {
public:
    // An embedding of the audio between two times in seconds, or nothing.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

    explicit OfflineReconstruction(OfflineDiarizerConfig config,
                                   AppLogger logger = AppLogger("OfflineReconstruction"));

    // Returns segments ordered by start time, empty when there are no windows or frames. Without a
    // spanEmbedder, frames that gathered no votes keep their tie-break clusters.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // Keys are the segments' speaker labels, such as S1.
    std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments) const;

    // Exposed for tests.
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
    // Sorts, drops segments below the minimum duration and, if configured, removes overlaps.
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;

    OfflineDiarizerConfig config;
    AppLogger logger;

private:
    // Changes only perFrameClusters; the counts and sums are read to find the runs.
    void applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                              const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const;
    // Needs input sorted by start time, which sanitize provides.
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;
};

}  // namespace brookvoice
