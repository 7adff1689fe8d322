/*
 * Answers each window from a script and lets a test hold one window open while it acts from
 * another thread. One mutex guards the record of windows and the two flags, and one condition
 * variable signals both that a window is waiting and that it may go on. A test calls
 * waitUntilWaiting() before release(), because a release is permanent and later windows no longer
 * stop.
 */
#include "ScriptedInference.h"

#include "Brookvoice/SlidingWindow/SlidingWindowAsrManager.h"
#include "platform/dispatch/Tasks.h"

namespace slidingtest {

using namespace brookvoice;

WindowInferenceResult ScriptedInference::infer(AsrManager&, const std::vector<float>& samples,
                                               std::int64_t originalLength, TdtDecoderState&, bool isLastChunk,
                                               std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The count before adding is the window's script index. Windows past the script get no tokens,
    // and failed or cancelled ones stay recorded.
    const auto index = seen_.size();
    seen_.push_back({samples.empty() ? 0.0f : samples.front(), originalLength, isLastChunk});
    const ScriptedWindow window = index < script_.size() ? script_[index] : ScriptedWindow{};
    if (window.waits) {
        waiting_ = true;
        wake_.notify_all();
        // Waiting gives up the mutex, so seen() and release() can run. It also ends on a stop
        // request; if released_ is still false then, the window was cancelled.
        wake_.wait(lock, stop, [&] { return released_; });
        waiting_ = false;
        if (!released_) throw platform::CancelledError();
    }
    if (window.fails) throw ASRError::processingFailed("scripted failure of window " + std::to_string(index));
    WindowInferenceResult result;
    result.hypothesis.ySequence = window.tokens;
    result.hypothesis.timestamps = window.frames;
    result.hypothesis.tokenConfidences.assign(window.tokens.size(), window.confidence);
    result.encoderSequenceLength = 188;
    return result;
}

std::vector<SeenWindow> ScriptedInference::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void ScriptedInference::waitUntilWaiting() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return waiting_; });
}

void ScriptedInference::release() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a window about to sleep cannot miss the wake-up.
        released_ = true;
    }
    wake_.notify_all();
}

AsrModels scriptedBundle(std::int64_t words) {
    AsrModels models;
    models.version = AsrModelVersion::v3;
    // Ids start at 1, so id 0 has no piece.
    for (std::int64_t id = 1; id <= words; ++id) models.vocabulary[id] = "\xE2\x96\x81w" + std::to_string(id);
    return models;
}

std::vector<float> countingAudio(std::int64_t count, std::int64_t from) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(from + i);
    return samples;
}

void streamInBuffers(SlidingWindowAsrManager& manager, const std::vector<float>& samples, std::int64_t size) {
    for (std::size_t at = 0; at < samples.size(); at += static_cast<std::size_t>(size)) {
        // The last buffer may be shorter: 4000 samples in steps of 1600 give 1600, 1600 and 800.
        // The size must be above zero or the loop never advances.
        const auto end = std::min(samples.size(), at + static_cast<std::size_t>(size));
        PCMBuffer buffer{AudioFormat::monoFloat(16000), static_cast<std::int64_t>(end - at),
                         std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                            samples.begin() + static_cast<std::ptrdiff_t>(end))};
        manager.streamAudio(std::move(buffer));
    }
}

}  // namespace slidingtest
