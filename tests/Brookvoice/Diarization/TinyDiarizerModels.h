#pragma once
// Tiny stand-ins for the diarizer's four models, honouring their feature
// contracts, for a pipeline at 1000 Hz with 2-second windows of 20 frames.
//
// The "speakers" are tones: a low tone (50 Hz) and a high tone (200 Hz). The
// segmentation model tells them apart by zero crossings per 100-sample frame
// (class 1 = local speaker 0 for the low tone, class 2 = local speaker 1 for
// the high one, class 0 for silence); the filter-bank model gives per frame
// (energy, crossings / 50); the embedding model maps the weighted crossing
// rate to direction 0 (low) or direction 1 (high) of 256; the PLDA model
// spreads direction 0 over rho values 0-63 and direction 1 over 64-127 (x 3).
#include <filesystem>
#include <string>
#include <vector>

#include "Brookvoice/Diarization/OfflineDiarizerConfig.h"
#include "Brookvoice/Diarization/OfflineDiarizerModels.h"
#include "tests/Brookvoice/support/Tones.h"

namespace diartest {

constexpr int sampleRate = 1000;
constexpr int windowSamples = 2000;
constexpr int frames = 20;

// Window 2 s at 1000 Hz, step ratio 0.5, 0.5 s minimum segment, threshold
// 0.7 and 1 to 30 speakers as the application asks.
brookvoice::OfflineDiarizerConfig testConfig();

// Writes the five entries of the "speaker-diarization" folder under `root`.
// `embeddingOutputType` and `rhoOutputType` set the declared element type of
// those outputs; `rhoColumns` the width of the PLDA output.
void writeModels(const std::filesystem::path& root, const std::string& embeddingOutputType = "float32",
                 const std::string& rhoOutputType = "float32", int rhoColumns = 128);
// The "plda-parameters.json" text for these psi values.
std::string pldaJson(const std::vector<float>& psi, bool withLineBreaks = false);

brookvoice::OfflineDiarizerModels loadModels(const std::filesystem::path& root);

// Tone segments: each (start s, end s, frequency Hz); silence elsewhere.
using Tone = speechtest::Tone;
std::vector<float> tones(double seconds, const std::vector<Tone>& parts, float amplitude = 0.5f);

}  // namespace diartest
