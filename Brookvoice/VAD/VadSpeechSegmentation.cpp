// Speech segments of a whole recording and streaming speech events, from the
// detector's per-chunk probabilities.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "Brookvoice/VAD/VadManager.h"

namespace brookvoice {

namespace {

// Seconds to samples at 16 kHz, truncated toward zero, saturating.
std::int64_t samplesOf(double seconds) {
    // 0.75 s gives 12000 samples. The bound below sits just under 2^63, because converting a
    // double beyond the 64-bit range is undefined.
    const double samples = seconds * static_cast<double>(VadManager::sampleRate);
    if (samples >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(samples);
}

// Two levels keep speech from flickering: a chunk at or above T opens speech, only one below N
// counts as silence, and one in between leaves the current state as it is.
struct Thresholds {
    float speech;   // T
    float silence;  // N
};

Thresholds thresholdsFor(const VadSegmentationConfig& config, float defaultThreshold) {
    if (config.negativeThreshold)
        return {std::min(*config.negativeThreshold + config.negativeThresholdOffset, 1.0f), *config.negativeThreshold};
    const float silence = defaultThreshold - config.negativeThresholdOffset;
    return {defaultThreshold, std::max(silence, 0.01f)};
}

// A finished pause inside the running speech, kept as a place to cut if that speech grows too
// long. start + duration is the chunk where speech resumed.
struct CandidateSilence {
    std::int64_t start;
    std::int64_t duration;
    float minProbability;
};

// Half-open span of sample positions; end is the first sample after the speech.
struct Range {
    std::int64_t start;
    std::int64_t end;
};

// The speech ranges of probabilities p[i] for the chunks starting at
// i x 4096 in a signal of `length` samples, before padding.
std::vector<Range> speechRanges(const std::vector<float>& probabilities, std::int64_t length, Thresholds thresholds,
                                const VadSegmentationConfig& config) {
    const std::int64_t minSpeech = samplesOf(config.minSpeechDuration);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
    const std::int64_t pad = samplesOf(config.speechPadding);
    const std::int64_t minSilenceAtMax = samplesOf(config.minSilenceAtMaxSpeech);
    const bool unlimited = std::isinf(config.maxSpeechDuration);
    // One chunk and both pads are taken off the limit, because the check runs only at chunk starts
    // and padding is added later. With the defaults that is 224000 - 4096 - 3200 = 216704 samples,
    // first exceeded 53 chunks after the start. The 0 for an infinite limit is never compared.
    const std::int64_t maxSpeech =
        unlimited ? 0
                  : std::max<std::int64_t>(0, static_cast<std::int64_t>(config.maxSpeechDuration *
                                                                         static_cast<double>(VadManager::sampleRate) -
                                                                         static_cast<double>(VadManager::chunkSize) -
                                                                         2.0 * static_cast<double>(pad)));
    const float T = thresholds.speech, N = thresholds.silence;

    std::vector<Range> ranges;
    // Closes a range at a known end. The minimum applies before padding: by default it is 2400
    // samples, so a single chunk of 4096 is enough.
    auto emit = [&](std::int64_t start, std::int64_t end) {
        if (start < end && end - start >= minSpeech) ranges.push_back({start, std::min(end, length)});
    };
    // Closes speech that is still open at the last chunk. It ends at the signal's length and not
    // at the chunk's end, which may lie beyond the samples.
    auto trailing = [&](std::int64_t from) {
        if (from < length && length - from >= minSpeech) ranges.push_back({from, length});
    };

    bool triggered = false;
    std::int64_t speechStart = 0;
    // Where the current pause began (-1: none) and its lowest probability
    // below the silence threshold (NaN: none recorded).
    constexpr std::int64_t noPause = -1;
    std::int64_t tempEnd = noPause;
    float lowest = std::numeric_limits<float>::quiet_NaN();
    auto clearPause = [&] {
        tempEnd = noPause;
        lowest = std::numeric_limits<float>::quiet_NaN();
    };
    // Holds pauses of the current speech only. It is emptied whenever that speech ends or is
    // split, so a cut cannot land before speechStart.
    std::vector<CandidateSilence> candidates;
    const std::size_t count = probabilities.size();
    for (std::size_t i = 0; i < count; ++i) {
        const float p = probabilities[i];
        const std::int64_t s = static_cast<std::int64_t>(i) * VadManager::chunkSize;
        const bool last = i + 1 == count;

        if (p >= T) {
            // Speech is back, so the pause is complete. It becomes a candidate only if strictly
            // longer than the minimum; a pause without a usable lowest value counts as 1.0, which
            // is not quiet unless the split threshold is 1 too.
            if (tempEnd != noPause) {
                const std::int64_t pause = s - tempEnd;
                if (pause > minSilenceAtMax) candidates.push_back({tempEnd, pause, std::isnan(lowest) ? 1.0f : lowest});
                clearPause();
            }
            // The opening chunk has no length to check yet. If it is also the last one, no later
            // pass could close the range, so it is closed here.
            if (!triggered) {
                if (last) {
                    trailing(s);
                } else {
                    triggered = true;
                    speechStart = s;
                }
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        // Length check: speech longer than allowed is split.
        bool pauseLengthTest = false;
        // Reached for each chunk while speech is open, whether or not the chunk itself is loud.
        if (!unlimited && s - speechStart > maxSpeech) {
            const CandidateSilence* cut = nullptr;
            if (!candidates.empty()) {
                auto longest = [](const CandidateSilence* best, const CandidateSilence& c) {
                    return !best || c.duration > best->duration ? &c : best;
                };
                // Quiet pauses come first, the longest of them winning and the earlier one on a
                // tie. With a split threshold of 0.3, a pause of 4096 samples reaching 0.2 beats
                // one of 8192 that only reached 0.32. If none is quiet enough, the setting picks
                // the longest or the latest pause.
                for (const auto& c : candidates)
                    if (c.minProbability <= config.silenceThresholdForSplit) cut = longest(cut, c);
                if (!cut) {
                    if (config.useMaxPossibleSilenceAtMaxSpeech)
                        for (const auto& c : candidates) cut = longest(cut, c);
                    else
                        cut = &candidates.back();
                }
            }
            // cut is null only when there are no candidates at all.
            if (cut) {
                emit(speechStart, cut->start);
                // Read before candidates is cleared, because cut points into that vector.
                const std::int64_t next = cut->start + cut->duration;
                // Speech resumed at an earlier chunk, so it carries on from there as a new range
                // and the pause itself belongs to neither side.
                if (next < s) {
                    speechStart = next;
                    candidates.clear();
                    clearPause();
                    if (p >= N) {
                        if (last) trailing(next);
                        continue;
                    }
                    // This chunk is silent, so a new pause starts with it. The flag skips the
                    // pause check below, whose work is done here, and goes straight to the length
                    // test.
                    tempEnd = s;
                    lowest = p;
                    pauseLengthTest = true;
                } else {
                    triggered = false;
                    candidates.clear();
                    clearPause();
                    continue;
                }
            } else {
                emit(speechStart, s);
                triggered = false;
                candidates.clear();
                clearPause();
                continue;
            }
        }

        if (!pauseLengthTest) {
            // Pause check.
            if (p >= N) {
                if (last) trailing(speechStart);
                continue;
            }
            if (tempEnd == noPause) tempEnd = s;
            lowest = std::isnan(lowest) ? p : std::min(lowest, p);
        }

        // Pause-length test.
        if (s - tempEnd >= minSilence) {
            emit(speechStart, tempEnd);
            triggered = false;
            clearPause();
            candidates.clear();
        } else if (last) {
            // The recording ends before the pause is long enough, so the range keeps it and runs
            // to the end of the signal.
            trailing(speechStart);
        }
    }

    // Padding around the ranges; neighbours closer than two pads share the gap.
    const std::size_t m = ranges.size();
    if (m > 0) ranges.front().start = std::max<std::int64_t>(ranges.front().start - pad, 0);
    // Each gap is read before either of its edges moves, so padding one gap does not distort the
    // next. With a pad of 3000 and a gap of 4096, each side takes 2048 and the ranges touch
    // without overlapping; with a pad of 1600 each side takes the full pad.
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const std::int64_t gap = ranges[i + 1].start - ranges[i].end;
        if (gap < 2 * pad) {
            const std::int64_t half = gap / 2;
            ranges[i].end = std::min(ranges[i].end + half, length);
            ranges[i + 1].start = std::max<std::int64_t>(ranges[i + 1].start - half, 0);
        } else {
            ranges[i].end = std::min(ranges[i].end + pad, length);
            ranges[i + 1].start = std::max<std::int64_t>(ranges[i + 1].start - pad, 0);
        }
    }
    if (m > 0) ranges.back().end = std::min(ranges.back().end + pad, length);
    std::vector<Range> kept;
    kept.reserve(m);
    // Chunks may reach past `length`, which can leave a range empty or inverted. The start is
    // clamped first so that the end's lower bound never exceeds its upper one.
    for (auto range : ranges) {
        range.start = std::clamp<std::int64_t>(range.start, 0, length);
        range.end = std::clamp<std::int64_t>(range.end, range.start, length);
        if (range.start < range.end) kept.push_back(range);
    }
    return kept;
}

}  // namespace

// Results must belong to consecutive chunks from the start of the recording, since a result's
// index alone gives its position. It takes no lock itself, so segmentSpeech can call it while
// holding operation_.
std::vector<VadSegment> VadManager::segmentsFrom(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                 const VadSegmentationConfig& config) const {
    std::vector<VadSegment> segments;
    if (results.empty() || totalSamples < 1) return segments;
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);
    const auto ranges = speechRanges(probabilities, totalSamples, thresholdsFor(config, config_.defaultThreshold), config);
    segments.reserve(ranges.size());
    const double rate = static_cast<double>(sampleRate);
    for (const auto& range : ranges) {
        const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const std::int64_t end = std::clamp<std::int64_t>(range.end, 0, totalSamples);
        segments.push_back({static_cast<double>(start) / rate, static_cast<double>(end) / rate});
    }
    return segments;
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) {
    return segmentsFrom(results, totalSamples, config);
}

// The lock is held from the first chunk to the finished segments.
std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    std::lock_guard guard(operation_);
    const auto results = processSamplesLocked(samples);
    return segmentsFrom(results, static_cast<std::int64_t>(samples.size()), config);
}

// Does not lock, because segmentSpeech already does. Each piece is a copy of its samples and
// outlives the input span.
std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const auto segments = segmentSpeech(samples, config);
    const std::int64_t count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    pieces.reserve(segments.size());
    for (const auto& segment : segments) {
        const std::int64_t lo = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
        // Using lo as the lower bound keeps the iterator pair in order even for an empty segment.
        const std::int64_t hi = std::clamp<std::int64_t>(segment.endSample(sampleRate), lo, count);
        pieces.emplace_back(samples.begin() + lo, samples.begin() + hi);
    }
    return pieces;
}

// The given state is left untouched; the caller must pass the returned one with the next chunk, in
// order and per stream. Only the thresholds, the padding and the shortest silence apply here:
// there is no minimum speech length and no splitting of long speech.
VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    std::lock_guard guard(operation_);
    const VadResult chunkResult = processChunkLocked(chunk, state.modelState);
    const float p = chunkResult.probability;
    const auto [T, N] = thresholdsFor(config, config_.defaultThreshold);
    const std::int64_t pad = samplesOf(config.speechPadding);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
    const std::int64_t length = static_cast<std::int64_t>(chunk.size());

    VadStreamResult result;
    result.state = state;
    result.state.modelState = chunkResult.outputState;
    result.state.processedSamples = state.processedSamples + length;
    result.probability = p;
    const std::int64_t processed = result.state.processedSamples;

    // The start is the chunk's first sample less the padding. On the third chunk that is 12288 -
    // 1600 - 4096 = 6592. Further loud chunks raise no event and only cancel a running pause.
    if (p >= T) {
        if (!state.triggered)
            result.event = VadStreamEvent{VadStreamEvent::Kind::speechStart,
                                          std::max<std::int64_t>(processed - pad - length, 0), std::nullopt};
        result.state.triggered = true;
        result.state.tempEndSample.reset();
    } else if (p < N && state.triggered) {
        // The pause is marked at the end of its first silent chunk, unlike in speechRanges, which
        // is why the end event takes a chunk length off again. A pause marked at 40960 fires at
        // 53248 with the default silence, and reports 40960 + 1600 - 4096 = 38464.
        if (!result.state.tempEndSample) result.state.tempEndSample = processed;
        if (processed - *result.state.tempEndSample >= minSilence) {
            result.event = VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                                          std::max<std::int64_t>(*result.state.tempEndSample + pad - length, 0),
                                          std::nullopt};
            result.state.triggered = false;
            result.state.tempEndSample.reset();
        }
    }
    // timeResolution is the number of decimal places: sample 6592 is 0.412 s, or 0.4 with one
    // place. sampleIndex stays exact.
    if (result.event && returnSeconds) {
        const double scale = std::pow(10.0, timeResolution);
        result.event->time =
            std::round(static_cast<double>(result.event->sampleIndex) / static_cast<double>(sampleRate) * scale) /
            scale;
    }
    return result;
}

}  // namespace brookvoice
