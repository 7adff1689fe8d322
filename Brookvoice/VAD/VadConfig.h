#pragma once
// Settings of the voice-activity detector.
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct VadConfig {
    // A chunk is voice-active when its probability is at least this.
    float defaultThreshold = 0.85f;
    // Carried with the settings; the detector does not read it.
    bool debugMode = false;
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
};

}  // namespace brookvoice
