/*
 * Builds placements for the seven stage models and looks up the one for a given stage. The presets
 * go through split, which takes one unit for the noise and tail stages and another for the other
 * five. fromPreset picks among these builders, and forStage reads a single field back.
 */
#include "Brookvoice/TTS/Kokoro/KokoroAneComputeUnits.h"

namespace brookvoice {

namespace {
using Units = platform::ml::MLComputeUnits;

// The braces fill the struct by position, in field order: the fifth and seventh slots are noise
// and tail. Reordering the fields in the header would move placements without a compile error.
KokoroAneComputeUnits split(Units main, Units gpuStages) {
    return {main, main, main, main, gpuStages, main, gpuStages};
}
}  // namespace

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() { return aneTailGpu(); }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() { return split(Units::cpuAndNeuralEngine, Units::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::allAne() {
    return split(Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine);
}
KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() { return split(Units::cpuAndGPU, Units::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() { return split(Units::cpuOnly, Units::cpuOnly); }

KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::defaultPreset: return defaultUnits();
        case TtsComputeUnitPreset::allAne: return allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
    }
    // Reached only by a preset value without a case above.
    return defaultUnits();
}

Units KokoroAneComputeUnits::forStage(KokoroAneStage stage) const {
    switch (stage) {
        case KokoroAneStage::albert: return albert;
        case KokoroAneStage::postAlbert: return postAlbert;
        case KokoroAneStage::alignment: return alignment;
        case KokoroAneStage::prosody: return prosody;
        case KokoroAneStage::noise: return noise;
        case KokoroAneStage::vocoder: return vocoder;
        case KokoroAneStage::tail: return tail;
    }
    return albert;
}

}  // namespace brookvoice
