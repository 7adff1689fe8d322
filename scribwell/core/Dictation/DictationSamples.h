#pragma once
// Helpers on 16 kHz mono float samples for the recognisers: padding a short
// recording to a minimum length, and cutting a long one into pieces at its
// quietest moments.
#include <vector>

namespace scribwell::DictationSamples {

inline constexpr int rate = 16000;

// Zeros appended up to seconds × 16 000 samples; a longer array unchanged.
std::vector<float> padded(std::vector<float> samples, double seconds);

// Pieces of at most `maximum` seconds, each but the last cut in the middle
// of the quietest 0.1 s frame of the last `searchWindow` seconds before the
// limit (the later frame of equal ones). No samples give no pieces.
std::vector<std::vector<float>> chunks(const std::vector<float>& samples, double maximum, double searchWindow);

}  // namespace scribwell::DictationSamples
