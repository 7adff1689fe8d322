/*
 * Converts presets to and from their stored names and command-line words, and maps them to compute
 * units. One static table holds the names and words: preset to text indexes it by enum value, text
 * to preset scans it from the top. The compute units come from a separate switch, so a new preset
 * has to be added to the enum, the table, the case list and that switch.
 */
#include "Brookvoice/TTS/TtsComputeUnitPreset.h"

#include <string>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace {

struct Row {
    TtsComputeUnitPreset preset;
    std::string_view rawValue;
    std::string_view cliValue;
    std::vector<std::string_view> words;
};

// Rows must stand in the order of the enum, since row() uses the enum value as the index: cpuOnly
// has the value 3 and must be the fourth row.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {TtsComputeUnitPreset::defaultPreset, "default", "default", {"default"}},
        {TtsComputeUnitPreset::allAne, "allAne", "all-ane", {"all-ane", "ane", "neural-engine"}},
        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}},
        {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"}},
        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"}},
    };
    return table;
}

const Row& row(TtsComputeUnitPreset preset) { return rows()[static_cast<std::size_t>(preset)]; }

}  // namespace

const std::vector<TtsComputeUnitPreset>& TtsComputeUnitPresets::allCases() {
    static const std::vector<TtsComputeUnitPreset> cases = {
        TtsComputeUnitPreset::defaultPreset, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
        TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};
    return cases;
}

std::string_view TtsComputeUnitPresets::rawValue(TtsComputeUnitPreset preset) { return row(preset).rawValue; }

std::optional<TtsComputeUnitPreset> TtsComputeUnitPresets::fromRawValue(std::string_view rawValue) {
    for (const Row& r : rows())
        if (r.rawValue == rawValue) return r.preset;
    return std::nullopt;
}

std::string_view TtsComputeUnitPresets::cliValue(TtsComputeUnitPreset preset) { return row(preset).cliValue; }

std::optional<TtsComputeUnitPreset> TtsComputeUnitPresets::fromCliValue(std::string_view word) {
    // Only the input is lowered, so the words in the table must be lower case to match: "GPU"
    // becomes "gpu" and gives cpuAndGpu.
    const std::string lowered = text::lowercased(word);
    for (const Row& r : rows())
        for (std::string_view w : r.words)
            if (w == lowered) return r.preset;
    return std::nullopt;
}

std::optional<platform::ml::MLComputeUnits> TtsComputeUnitPresets::uniformUnits(TtsComputeUnitPreset preset) {
    using platform::ml::MLComputeUnits;
    switch (preset) {
    case TtsComputeUnitPreset::allAne: return MLComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu: return MLComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly: return MLComputeUnits::cpuOnly;
    case TtsComputeUnitPreset::defaultPreset:
    case TtsComputeUnitPreset::aneTailGpu: return std::nullopt;
    }
    // Reached only by a value outside the enum, as the switch returns for each named preset.
    return std::nullopt;
}

}  // namespace brookvoice
