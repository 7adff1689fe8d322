#pragma once
// Tiny speech models for the process benchmark, written into a model cache
// ("<data>/Brookvoice/Models"): they honour the real models' feature
// contracts, so the application runs them as it would the real ones.
#include <filesystem>

namespace commandsbench {

// A transducer bundle that replays a word every eight frames of the audio's
// own frame clock (see clockSample).
void writeRecogniser(const std::filesystem::path& models);
// The diarizer's models, for 10 s windows at 16 kHz.
void writeDiarizer(const std::filesystem::path& models);
// Sample i at 16 kHz of audio that carries the recogniser's frame clock.
float clockSample(long long i);

}  // namespace commandsbench
