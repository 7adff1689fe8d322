#pragma once
// Live speech detection chunk by chunk: the state a caller passes back with
// every chunk, and the speech-start and speech-end events it yields.
#include <cstdint>
#include <optional>

#include "Brookvoice/VAD/VadState.h"

namespace brookvoice {

struct VadStreamState {
    VadState modelState;
    // Speech is in progress.
    bool triggered = false;
    // Samples fed up to the end of the chunk where the current pause began.
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind;
    std::int64_t sampleIndex;
    // Seconds, only when asked for.
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

}  // namespace brookvoice
