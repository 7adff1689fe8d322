#pragma once
// A stand-in for the batch model call of sliding windows: it notes every
// window it is given and answers from a script, window by window, so tests
// know exactly what each window says. A window may be told to fail, or to
// wait until the test lets it go (or the recogniser is cancelled).
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/SlidingWindow/SlidingWindowAsrManager.h"
#include "Brookvoice/SlidingWindow/WindowInference.h"

namespace slidingtest {

struct ScriptedWindow {
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> frames;  // window-relative encoder frames
    float confidence = 0.9f;           // of every token
    bool fails = false;
    bool waits = false;                // until release() or cancellation
};

// What the recogniser handed over for one window.
struct SeenWindow {
    float firstSample = 0;  // with countingAudio: the window's first absolute sample
    std::int64_t originalLength = 0;
    bool isLastChunk = false;
};

class ScriptedInference : public brookvoice::WindowInference {
public:
    explicit ScriptedInference(std::vector<ScriptedWindow> script) : script_(std::move(script)) {}

    brookvoice::WindowInferenceResult infer(brookvoice::AsrManager& recogniser, const std::vector<float>& samples,
                                            std::int64_t originalLength, brookvoice::TdtDecoderState& decoderState,
                                            bool isLastChunk, std::stop_token stop) override;

    std::vector<SeenWindow> seen() const;
    // Blocks until a waiting window has been entered.
    void waitUntilWaiting();
    void release();

private:
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<ScriptedWindow> script_;
    std::vector<SeenWindow> seen_;
    bool waiting_ = false;
    bool released_ = false;
};

// A vocabulary-only bundle (no model objects) for recognisers whose model
// call is scripted: ids 1...n are "▁w1" ... "▁wn".
brookvoice::AsrModels scriptedBundle(std::int64_t words = 40);

// Samples whose value is their own index (exact up to 2^24).
std::vector<float> countingAudio(std::int64_t count, std::int64_t from = 0);
// 16 kHz mono buffers of `size` samples each.
void streamInBuffers(brookvoice::SlidingWindowAsrManager& manager, const std::vector<float>& samples,
                     std::int64_t size = 1600);

}  // namespace slidingtest
