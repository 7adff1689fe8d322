#pragma once
// Named placements of an engine's models, with the words a command line uses
// for them.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.h"

namespace brookvoice {

// `defaultPreset` is the preset whose raw value and command-line word are
// "default" (a C++ keyword).
enum class TtsComputeUnitPreset { defaultPreset, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

struct TtsComputeUnitPresets {
    static const std::vector<TtsComputeUnitPreset>& allCases();
    // "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
    static std::string_view rawValue(TtsComputeUnitPreset preset);
    // Exact, case-sensitive.
    static std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view rawValue);
    // "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
    static std::string_view cliValue(TtsComputeUnitPreset preset);
    // Any word of the preset's list, in any case; nothing else (no trimming).
    static std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view word);
    // The one placement a preset gives every model, or nothing for the presets
    // that place models per stage (`defaultPreset`, `aneTailGpu`).
    static std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);
};

}  // namespace brookvoice
