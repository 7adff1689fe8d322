/*
 * Turns a recording into one timeline by running the model over overlapping windows and merging
 * the results. The samples are brought to the model's rate, converted to a single mel matrix and
 * cut into windows; each window's speaker columns are reordered to fit the frames merged so far
 * before they are blended in. Models must be installed through one of the initialize calls first.
 * One mutex guards the models and is held for a whole run, so replacing them or asking isAvailable
 * waits until the run ends.
 */
#include "Brookvoice/StreamingDiarization/OfflineSortformerDiarizer.h"

#include <algorithm>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/StreamingDiarization/SortformerError.h"
#include "Brookvoice/StreamingDiarization/SortformerSpeakerStitcher.h"

namespace brookvoice {

OfflineSortformerDiarizer::OfflineSortformerDiarizer(const OfflineSortformerConfig& config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"),
      config_(config),
      timelineConfig_(timelineConfig ? *timelineConfig
                                     : DiarizerTimelineConfig::defaultConfig(config.numSpeakers,
                                                                             config.frameDurationSeconds())) {}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    models_ = std::move(models);
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::ml::MLComputeUnits computeUnits) {
    // The model loads before the lock is taken in the overload called here, so a slow load does
    // not hold up a run on the current models.
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                                          ProgressHandler progressHandler, std::stop_token stop) {
    initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits,
                                                            std::move(progressHandler), stop));
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFile) {
    const auto samples = AudioConverter(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFile);
    // No rate is passed because the samples are already at the model's rate. The lock is left to
    // the overload called here, since the mutex is not recursive.
    return processComplete(samples, std::nullopt);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> audio(samples.begin(), samples.end());
    // Without a source rate the samples are taken to be at the model's rate already.
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate) && !audio.empty())
        audio = AudioConverter(static_cast<double>(config_.sampleRate)).resample(audio, *sourceSampleRate);
    if (audio.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const auto mel = melSpectrogram_.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t T = mel.numFrames;
    if (T < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const std::int64_t K = config_.numSpeakers, S = config_.subsamplingFactor, F = config_.melFeatures;
    const std::int64_t O = config_.windowOutputFrames, W = O * S;
    // Capping the overlap at O - 1 keeps the step at one output frame or more, so the window loop
    // always advances. The default overlap of 100 gives a step of (384 - 100) * 8 = 2272 mel
    // frames.
    const std::int64_t v = std::max<std::int64_t>(0, std::min(O - 1, config_.overlapOutputFrames));
    const std::int64_t stepMel = (O - v) * S;
    // Rounds up so that a partial group of mel frames still gets an output frame: 5000 mel frames
    // give 625.
    const std::int64_t N = (T + S - 1) / S;
    std::vector<float> merged(static_cast<std::size_t>(N * K), 0.0f);
    std::vector<bool> seen(static_cast<std::size_t>(N), false);

    std::int64_t windows = 0;
    for (std::int64_t start = 0; start < T; start += stepMel) {
        const std::int64_t remaining = T - start;
        const std::int64_t valid = std::min(remaining, W);
        const auto window = models_->runOffline(
            std::span<const float>(mel.mel.data() + start * F, static_cast<std::size_t>(valid * F)), valid);
        const std::int64_t validOut = std::min((valid + S - 1) / S, O);
        // Exact, because each start is a multiple of S. For 5000 mel frames the second window
        // starts at 2272, so g0 is 284; its 2728 valid mel frames give 341 rows, which end at
        // frame 625.
        const std::int64_t g0 = start / S;
        const std::int64_t rows = std::min(validOut, N - g0);
        // Guards both the overlap comparison, which reads no more than these rows, and the merge
        // loop.
        if (static_cast<std::int64_t>(window.size()) < rows * K)
            throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(window.size()) +
                                                   " values, expected at least " + std::to_string(rows * K));

        // perm[k] is the merged column that receives the window's column k. It stays the identity
        // for the first window or without overlap, when there is nothing to match against.
        std::vector<std::int64_t> perm(static_cast<std::size_t>(K));
        for (std::int64_t k = 0; k < K; ++k) perm[static_cast<std::size_t>(k)] = k;
        if (windows > 0 && v >= 1) {
            // Limits the comparison to frames that both the earlier windows and this one cover; a
            // short last window may hold fewer than v.
            const std::int64_t L = std::min({N - g0, validOut, v});
            if (L >= 1)
                perm = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(merged.data() + g0 * K, static_cast<std::size_t>(L * K)),
                    std::span<const float>(window.data(), static_cast<std::size_t>(L * K)), L, K);
        }
        for (std::int64_t i = 0; i < rows; ++i) {
            const std::int64_t g = g0 + i;
            for (std::int64_t k = 0; k < K; ++k) {
                float& into = merged[static_cast<std::size_t>(g * K + perm[static_cast<std::size_t>(k)])];
                const float value = window[static_cast<std::size_t>(i * K + k)];
                // The first window to reach a frame stores its value and a later one averages with
                // it, so 0.2 and 0.6 give 0.4. The frame is marked as seen only after all its
                // columns are written, so they all follow the same rule.
                into = seen[static_cast<std::size_t>(g)] ? (into + value) * 0.5f : value;
            }
            seen[static_cast<std::size_t>(g)] = true;
        }
        windows += 1;
        // A window that is not full has reached the end. For 5000 mel frames, a further start at
        // 4544 would only blend frames 568 to 624 once more.
        if (remaining < W) break;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(N) + " frames");
    return std::make_shared<DiarizerTimeline>(std::move(merged), std::vector<float>{}, timelineConfig_, true);
}

}  // namespace brookvoice
