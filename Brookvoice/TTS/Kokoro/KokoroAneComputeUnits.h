#pragma once
// Where each of the seven Kokoro stage models is placed. The placements are
// kept and logged; the model runtime runs every model on the CPU.
#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"
#include "Brookvoice/TTS/TtsComputeUnitPreset.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct KokoroAneComputeUnits {
    using Units = platform::ml::MLComputeUnits;
    Units albert = Units::cpuAndNeuralEngine;
    Units postAlbert = Units::cpuAndNeuralEngine;
    Units alignment = Units::cpuAndNeuralEngine;
    Units prosody = Units::cpuAndNeuralEngine;
    Units noise = Units::cpuAndGPU;
    Units vocoder = Units::cpuAndNeuralEngine;
    Units tail = Units::cpuAndGPU;

    // The usual split (the same as aneTailGpu).
    static KokoroAneComputeUnits defaultUnits();
    static KokoroAneComputeUnits aneTailGpu();
    static KokoroAneComputeUnits allAne();
    static KokoroAneComputeUnits cpuAndGpu();
    static KokoroAneComputeUnits cpuOnly();
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);

    Units forStage(KokoroAneStage stage) const;
    bool operator==(const KokoroAneComputeUnits&) const = default;
};

}  // namespace brookvoice
