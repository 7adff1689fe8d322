/*
 * Turns per-window activity of local speakers into one timeline of labelled speaker segments.
 * buildSegments lays a frame grid over the recording, gathers cluster votes and speaker counts on
 * it, picks that many clusters per frame and joins consecutive frames into segments. Between
 * picking and joining, applyZeroVoteReembed may reassign runs of frames using an embedding of
 * their audio. The raw segments then go through mergeSegments and sanitize, which may call
 * excludeOverlaps. buildSpeakerDatabase works separately on finished segments. The methods are
 * const and share only the configuration and the logger.
 */
#include "Brookvoice/Diarization/OfflineReconstruction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Brookvoice/Diarization/DiarizationText.h"
#include "Brookvoice/Diarization/ZeroVoteReembedder.h"

namespace brookvoice {

using diarization_text::format;

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger)
    : config(std::move(config)), logger(std::move(logger)) {}

namespace {

// The grid is bounded so that a corrupt offset cannot ask for an absurd
// allocation: 2^31 frames is far beyond any recording (years at 17 ms).
constexpr double maxGridFrames = 2147483647.0;

// A segment still being extended for one cluster. end follows the latest frame, and scoreSum over
// frameCount becomes the quality when the segment is emitted.
struct Accumulator {
    double start;
    double end;
    double scoreSum;
    std::int64_t frameCount;
};

// Labels count from one and cluster indices from zero, so cluster 0 becomes S1.
std::string speakerLabel(std::int64_t cluster) { return "S" + std::to_string(cluster + 1); }

float clamp01(double v) { return static_cast<float>(std::min(std::max(v, 0.0), 1.0)); }

}  // namespace

// hardClusters[w][s] names the centroid of local speaker s in window w. A label that is negative
// or beyond the last cluster casts no vote, yet that speaker's activity still counts towards how
// many people talk in the frame.
std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const double frameDuration = segmentation.frameDuration;
    // The negated comparison also refuses a NaN duration; the divisions below need a positive
    // value.
    if (segmentation.numChunks < 1 || segmentation.numFrames < 1 || !(frameDuration > 0)) return {};

    // A window without a recorded offset is placed as if windows lay end to end: with 10-second
    // windows, window 3 starts at 30 s.
    auto windowStart = [&](std::int64_t w) {
        return w < static_cast<std::int64_t>(segmentation.chunkOffsets.size())
                   ? segmentation.chunkOffsets[static_cast<std::size_t>(w)]
                   : static_cast<double>(w) * config.segmentation.windowDurationSeconds;
    };
    double recordingEnd = 0;
    for (std::int64_t w = 0; w < segmentation.numChunks; ++w)
        recordingEnd = std::max(recordingEnd, windowStart(w) + frameDuration * static_cast<double>(segmentation.numFrames));
    // One cluster column exists even without centroids, so label 0 can still gather votes. Its
    // segments then carry an empty embedding.
    const std::int64_t K = std::max<std::int64_t>(static_cast<std::int64_t>(centroids.size()), 1);
    const double mergeGap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
    const double gridFrames = std::ceil(recordingEnd / frameDuration);
    // Infinity and NaN fail this comparison too, so the conversion to an integer below stays in
    // range.
    if (!(gridFrames <= maxGridFrames)) {
        logger.warning("Reconstruction grid of " + diarization_text::shortest(gridFrames) + " frames is too large");
        return {};
    }
    // The rounded-up count keeps a partial last frame: 10 s at 0.017 s per frame is 588.2, hence
    // 589 grid frames.
    const std::int64_t T = std::max<std::int64_t>(static_cast<std::int64_t>(gridFrames), 1);

    // The first two tables are per frame and cluster, the last two per frame alone. Keeping them
    // apart lets the speaker count rest on all local speakers while the votes rest on labelled
    // ones.
    std::vector<std::vector<double>> activationSums(static_cast<std::size_t>(T), std::vector<double>(K, 0.0));
    std::vector<std::vector<double>> voteCounts(static_cast<std::size_t>(T), std::vector<double>(K, 0.0));
    std::vector<double> activity(static_cast<std::size_t>(T), 0.0), coverage(static_cast<std::size_t>(T), 0.0);

    const std::int64_t windows =
        std::min(segmentation.numChunks, static_cast<std::int64_t>(segmentation.speakerWeights.size()));
    std::vector<double> vote(static_cast<std::size_t>(K));
    for (std::int64_t w = 0; w < windows; ++w) {
        const auto& weights = segmentation.speakerWeights[static_cast<std::size_t>(w)];
        if (weights.empty()) continue;
        static const std::vector<std::int64_t> noLabels;
        const auto& labels =
            w < static_cast<std::int64_t>(hardClusters.size()) ? hardClusters[static_cast<std::size_t>(w)] : noLabels;
        const double start = windowStart(w);
        for (std::size_t f = 0; f < weights.size(); ++f) {
            // Maps a window's frame to the nearest grid frame. With a start of 1 s, 0.02 s frames
            // and f = 3, the position is 1.06 / 0.02 = 53. The clamp keeps rounding at the edges
            // from indexing outside the grid.
            const double position = (start + frameDuration * static_cast<double>(f)) / frameDuration;
            double rounded = std::round(position);
            rounded = std::min(std::max(rounded, 0.0), static_cast<double>(T - 1));
            const std::size_t g = static_cast<std::size_t>(rounded);
            std::fill(vote.begin(), vote.end(), 0.0);
            const auto& row = weights[f];
            for (std::size_t s = 0; s < row.size() && s < labels.size(); ++s) {
                const std::int64_t k = labels[s];
                if (k < 0 || k >= K) continue;
                // Two local speakers of one window may share a cluster. Taking the larger weight
                // rather than the sum gives that cluster one vote per window frame.
                vote[k] = std::max(vote[k], static_cast<double>(row[s]));
            }
            double rowSum = 0;
            for (float v : row) rowSum += v;
            activity[g] += rowSum;
            coverage[g] += 1;
            for (std::int64_t k = 0; k < K; ++k)
                if (vote[k] > 0) {
                    activationSums[g][k] += vote[k];
                    voteCounts[g][k] += 1;
                }
        }
    }
    // The mean covers only the window frames that voted for the cluster, so silent ones do not
    // lower it. It serves as the segment score; the ranking below uses the sums, which favour
    // clusters backed by more windows.
    std::vector<std::vector<double>> meanActivations(static_cast<std::size_t>(T), std::vector<double>(K, 0.0));
    for (std::int64_t g = 0; g < T; ++g)
        for (std::int64_t k = 0; k < K; ++k)
            meanActivations[g][k] = voteCounts[g][k] > 0 ? activationSums[g][k] / voteCounts[g][k] : 0.0;

    const std::int64_t cap = std::min(K, segmentation.numSpeakers);
    std::vector<std::int64_t> speakerCountPerFrame(static_cast<std::size_t>(T), 0);
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::int64_t g = 0; g < T; ++g) {
        if (!(coverage[g] > 0)) continue;
        // Average number of active local speakers over the window frames that landed here. Row
        // sums of 1 and 2 give 1.5, which becomes 2; row sums of 0 and 1 give 0.5, which becomes
        // 0. The result is then limited to the cap.
        double n = std::nearbyint(activity[g] / coverage[g]);  // ties to even
        n = std::min(std::max(n, 0.0), static_cast<double>(std::max<std::int64_t>(cap, 0)));
        speakerCountPerFrame[g] = static_cast<std::int64_t>(n);
        ++histogram[speakerCountPerFrame[g]];
    }
    if (!histogram.empty()) {
        std::string text;
        for (auto [n, count] : histogram) {
            if (!text.empty()) text += ", ";
            text += std::to_string(n) + ":" + std::to_string(count);
        }
        logger.debug("Speaker-count histogram " + text);
    }

    std::vector<std::vector<std::int64_t>> perFrameClusters(static_cast<std::size_t>(T));
    std::vector<std::int64_t> order(static_cast<std::size_t>(K));
    for (std::int64_t g = 0; g < T; ++g) {
        const std::int64_t n = speakerCountPerFrame[g];
        if (n <= 0) continue;
        std::iota(order.begin(), order.end(), 0);
        // Stability makes ties fall to the lower cluster index. A frame that has a speaker count
        // but no votes therefore gets the first clusters, which is the tie-break assignment the
        // re-embedding step may replace.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int64_t a, std::int64_t b) { return activationSums[g][a] > activationSums[g][b]; });
        perFrameClusters[g].assign(order.begin(), order.begin() + std::min(n, K));
    }

    // Must run after the clusters are picked and before segments are formed, since it rewrites
    // perFrameClusters in place. Without centroids there is nothing to compare an embedding with.
    if (config.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty())
        applyZeroVoteReembed(perFrameClusters, speakerCountPerFrame, activationSums, frameDuration, centroids,
                             spanEmbedder);

    std::vector<TimedSpeakerSegment> emitted;
    // The segment carries its cluster's centroid as embedding, not one computed from its own
    // audio. Quality is the mean frame score, limited to 0 to 1.
    auto emit = [&](std::int64_t k, const Accumulator& a, double end) {
        std::vector<float> embedding;
        if (k < static_cast<std::int64_t>(centroids.size()))
            embedding.assign(centroids[k].begin(), centroids[k].end());
        else if (!centroids.empty())
            embedding.assign(centroids[0].size(), 0.0f);
        const double q = a.frameCount > 0 ? a.scoreSum / static_cast<double>(a.frameCount) : a.scoreSum;
        emitted.emplace_back(speakerLabel(k), std::move(embedding), static_cast<float>(a.start),
                             static_cast<float>(end), clamp01(q));
    };
    // Keyed by cluster index, so segments that start together come out in
    // cluster order.
    std::map<std::int64_t, Accumulator> open;
    // Sweeps the grid once, with at most one open segment per cluster. Several clusters can be
    // open at the same time, so the emitted segments may overlap.
    for (std::int64_t g = 0; g < T; ++g) {
        const double frameStart = frameDuration * static_cast<double>(g);
        const double frameEnd = frameStart + frameDuration;
        const auto& active = perFrameClusters[g];
        auto isActive = [&](std::int64_t k) { return std::find(active.begin(), active.end(), k) != active.end(); };
        // Segments whose cluster fell silent are closed at the start of this frame, before the
        // active clusters are extended or opened. erase returns the next iterator, which keeps the
        // walk valid.
        for (auto it = open.begin(); it != open.end();) {
            if (isActive(it->first)) {
                ++it;
                continue;
            }
            if (it->second.start < frameStart) emit(it->first, it->second, frameStart);
            it = open.erase(it);
        }
        for (std::int64_t k : active) {
            const double score = k < K ? meanActivations[g][k] : 0.0;
            auto it = open.find(k);
            if (it == open.end()) {
                open.emplace(k, Accumulator{frameStart, frameEnd, score, 1});
            } else {
                it->second.end = frameEnd;
                it->second.scoreSum += score;
                it->second.frameCount += 1;
            }
        }
    }
    // Clusters still active in the last frame never met a silent one, so their segments are closed
    // here.
    for (const auto& [k, a] : open)
        if (a.start < a.end) emit(k, a, a.end);
    // Merging comes first so that short pieces can add up: two 0.4 s pieces 0.1 s apart become 0.9
    // s and pass a 0.5 s minimum that each alone would fail.
    return sanitize(mergeSegments(std::move(emitted), mergeGap));
}

// Each run is a half-open frame range from a up to but not including b. On success every frame in
// it holds exactly one cluster, even where the speaker count was higher; otherwise the frames stay
// as they were.
void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration, const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                               config.zeroVoteReembed.minDurationSeconds);
    for (auto [a, b] : runs) {
        const double start = frameDuration * static_cast<double>(a);
        const double end = frameDuration * static_cast<double>(b);
        const std::string startText = format("%.2f", start), endText = format("%.2f", end);
        std::optional<ZeroVoteReembedder::Assignment> assignment;
        // A span without an embedding and an embedding without an assignment both leave this empty
        // and end in the warning below.
        if (auto embedding = spanEmbedder(start, end)) {
            std::vector<double> wide(embedding->begin(), embedding->end());
            assignment = ZeroVoteReembedder::assignment(wide, centroids);
        }
        if (assignment) {
            for (std::int64_t f = a; f < b; ++f) perFrameClusters[f] = {assignment->clusterIndex};
            std::string cosines;
            for (std::size_t i = 0; i < assignment->cosines.size(); ++i)
                cosines += (i ? ", " : "") + format("%.3f", assignment->cosines[i]);
            logger.info("Zero-vote re-embed [" + startText + "s\u2013" + endText + "s]: assigned S" +
                        std::to_string(assignment->clusterIndex + 1) + " (cosines [" + cosines + "])");
        } else {
            logger.warning("Zero-vote re-embed [" + startText + "s\u2013" + endText +
                           "s]: embedding failed; keeping tie-break assignment");
        }
    }
}

// Joins neighbours in start order when they share a speaker and the gap is small enough. Overlap
// gives a negative gap and also joins. A segment of another speaker in between ends the current
// one, so the pieces around it stay separate.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gap) const {
    if (segments.empty()) return {};
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    std::vector<TimedSpeakerSegment> out;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        if (next.speakerId == current.speakerId &&
            static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds) <= gap) {
            const double d1 = static_cast<double>(current.endTimeSeconds - current.startTimeSeconds);
            const double d2 = static_cast<double>(next.endTimeSeconds - next.startTimeSeconds);
            float quality;
            // Quality is weighted by duration: 2 s at 0.9 and 1 s at 0.6 give (1.8 + 0.6) / 3 =
            // 0.8. Two pieces without length fall back to the plain mean.
            if (d1 + d2 > 0)
                quality = clamp01((d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2));
            else
                quality = clamp01((current.qualityScore + next.qualityScore) * 0.5f);
            // The later end is kept because the next segment may lie wholly inside the current
            // one.
            current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                          std::max(current.endTimeSeconds, next.endTimeSeconds), quality);
        } else {
            out.push_back(std::move(current));
            current = next;
        }
    }
    out.push_back(std::move(current));
    return out;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    // The stricter of the two minimum durations applies; a segment exactly that long is kept.
    const float minimum = std::max(static_cast<float>(config.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& s : segments)
        if (s.endTimeSeconds - s.startTimeSeconds >= minimum) kept.push_back(std::move(s));
    return config.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

// Expects segments sorted by start. The earlier segment keeps the disputed time and the later one
// is cut to begin where it ends. Since each kept segment ends after the one before it, looking at
// the last is enough.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::vector<TimedSpeakerSegment> out;
    const float minimum = static_cast<float>(config.embedding.minSegmentDurationSeconds);
    for (const auto& s : segments) {
        float start = s.startTimeSeconds;
        if (!out.empty() && out.back().endTimeSeconds > start) start = out.back().endTimeSeconds;
        // Drops a segment lying wholly inside earlier ones, or whose remainder is too short.
        if (!(s.endTimeSeconds > start) || s.endTimeSeconds - start < minimum) continue;
        const float full = s.endTimeSeconds - s.startTimeSeconds;
        // Quality shrinks with the part that is left: a segment from 4 to 6 s with quality 0.8,
        // cut to start at 5 s, keeps half its length and gets 0.4.
        const float fraction = full > 0 ? (s.endTimeSeconds - start) / full : 1.0f;
        float quality = std::min(fraction * s.qualityScore, 1.0f);
        if (quality < 0) quality = 0;
        out.emplace_back(s.speakerId, s.embedding, start, s.endTimeSeconds, quality);
    }
    return out;
}

// Averages embeddings per speaker label, with each segment counting the same whatever its
// duration. The first segment of a label sets the length of the result, and no segments give an
// empty map.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int> counts;
    for (const auto& s : segments) {
        auto& sum = sums[s.speakerId];
        if (counts[s.speakerId]++ == 0) {
            sum = s.embedding;
        } else {
            // Unequal lengths do not occur for built segments; add what overlaps.
            for (std::size_t i = 0; i < sum.size() && i < s.embedding.size(); ++i) sum[i] += s.embedding[i];
        }
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [label, sum] : sums) {
        const float scale = 1.0f / static_cast<float>(counts[label]);
        for (float& v : sum) v *= scale;
        database[label] = std::move(sum);
    }
    return database;
}

}  // namespace brookvoice
