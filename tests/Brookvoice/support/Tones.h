#pragma once
// Test audio made of tones: each part (start s, end s, frequency Hz) is a
// sine wave, silence elsewhere.
#include <vector>

namespace speechtest {

struct Tone {
    double start, end, frequency;
};

std::vector<float> tones(double seconds, const std::vector<Tone>& parts, int sampleRate, float amplitude = 0.5f);

}  // namespace speechtest
