#pragma once
// Small audio fixtures the tests make themselves.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace testfixtures {

std::vector<float> tone(double frequency, double rate, int64_t frames, float amplitude = 0.5f);
std::vector<float> noise(int64_t frames, float amplitude, unsigned seed = 1);

// Writes interleaved frames as 16-bit PCM (CAF or WAV by the extension).
void writeTrack(const std::filesystem::path& path, const std::vector<float>& interleaved, double rate, int channels = 1);

struct Decoded {
    double rate = 0;
    int channels = 0;
    int64_t frames = 0;  // as the file declares
    std::vector<float> samples;  // interleaved, as decoded
    int64_t decodedFrames() const { return channels ? int64_t(samples.size()) / channels : 0; }
    std::vector<float> channel(int c) const;
};
Decoded decode(const std::filesystem::path& path);

double rms(const std::vector<float>& samples, int64_t from, int64_t to);

}  // namespace testfixtures
