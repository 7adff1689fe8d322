#pragma once
// Tiny stand-ins for the online diarizer's two models at 16 kHz, honouring
// their feature contracts: 10-second windows of 589 frames of 270 samples.
//
// The "voices" are tones: a low one (100 Hz) and a high one (1000 Hz). The
// segmentation model tells them apart by zero crossings per frame (class 1 =
// local speaker 0 for the low tone, class 2 = local speaker 1 for the high
// one, class 0 for silence); the embedding model maps the mask-weighted
// crossing rate to direction 0 (low) or direction 1 (high) of 256.
#include <filesystem>
#include <vector>

#include "Brookvoice/OnlineDiarization/DiarizerModels.h"
#include "tests/Brookvoice/support/Tones.h"

namespace onlinetest {

constexpr int sampleRate = 16000;
constexpr int frames = 589;

// Writes "speaker-diarization/pyannote_segmentation.mlmodelc" and
// "speaker-diarization/wespeaker_v2.mlmodelc" under `root`.
void writeModels(const std::filesystem::path& root);
brookvoice::DiarizerModels loadModels(const std::filesystem::path& root);
// An embedding model reporting what it was given: value 0 the sum of
// waveform row 0, 1 the sum of mask row 0, 2 the sum of waveform rows 1-2,
// 3 the sum of mask rows 1-2.
std::filesystem::path writeProbeEmbeddingModel(const std::filesystem::path& folder);

using Tone = speechtest::Tone;
std::vector<float> tones(double seconds, const std::vector<Tone>& parts, float amplitude = 0.5f);
// Low and high tones taking turns every `turn` seconds, low first.
std::vector<float> alternating(double seconds, double turn);

}  // namespace onlinetest
