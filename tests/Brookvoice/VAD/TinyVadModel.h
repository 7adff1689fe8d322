#pragma once
// Tiny voice-activity models honouring the detector's contract, for tests and
// benchmarks.
//
// The speech probability follows the chunk's energy (`energy`: a logistic
// curve of its level in dB, one half at -45 dBFS) or is the chunk's first
// sample (`firstSample`, for exact values). Both carry state the way tests
// can check: hidden[0] becomes the sum of the 64 context samples the model
// was given, cell[i] grows by one per chunk.
#include <filesystem>
#include <string>

namespace vadtest {

enum class Probability { energy, firstSample };

struct OutputNames {
    std::string speech = "vad_output";
    std::string hidden = "new_hidden_state";
    std::string cell = "new_cell_state";
    // Values in each state output.
    int stateValues = 128;
};

std::filesystem::path writeVadModel(const std::filesystem::path& folder, Probability probability = Probability::energy,
                                    const OutputNames& names = {});

}  // namespace vadtest
