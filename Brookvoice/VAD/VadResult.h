#pragma once
// The detector's answer for one chunk of 4096 samples.
#include "Brookvoice/VAD/VadState.h"

namespace brookvoice {

struct VadResult {
    float probability = 0;
    // probability >= the configured threshold.
    bool isVoiceActive = false;
    // Seconds from entering the chunk operation to having the model's outputs.
    double processingTime = 0;
    // Pass it with the next chunk.
    VadState outputState;
};

}  // namespace brookvoice
