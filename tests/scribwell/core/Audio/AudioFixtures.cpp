/*
 * Makes, stores, reads back and measures the short audio signals used by the audio tests. Samples
 * are floats, interleaved when there are several channels; writeTrack stores them as 16-bit PCM,
 * so what decode returns differs slightly from what was written.
 */
#include "tests/scribwell/core/Audio/AudioFixtures.h"

#include <cmath>
#include <numbers>
#include <random>

#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"

namespace testfixtures {

std::vector<float> tone(double frequency, double rate, int64_t frames, float amplitude) {
    std::vector<float> out(frames);
    for (int64_t i = 0; i < frames; ++i) out[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * i / rate));
    return out;
}

// The fixed seed makes a run repeatable, and different seeds give unrelated signals for the two
// tracks of a test.
std::vector<float> noise(int64_t frames, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> out(frames);
    for (auto& v : out) v = d(rng);
    return out;
}

void writeTrack(const std::filesystem::path& path, const std::vector<float>& interleaved, double rate, int channels) {
    using platform::AudioFileWriter;
    auto format = path.extension() == ".wav" ? AudioFileWriter::Format::wav16 : AudioFileWriter::Format::caf16;
    auto writer = AudioFileWriter::create(path, format, rate, channels);
    // The writer counts frames, not samples: 32000 stereo samples are 16000 frames.
    writer->write(interleaved.data(), int64_t(interleaved.size()) / channels);
    writer->close();
}

Decoded decode(const std::filesystem::path& path) {
    auto file = platform::AudioFile::open(path);
    Decoded d{file->sampleRate(), file->channels(), file->frames(), {}};
    // The block holds 4096 frames of all channels; the last read may return fewer, so just n *
    // channels samples are appended.
    std::vector<float> block(4096 * d.channels);
    while (int64_t n = file->read(block.data(), 4096)) d.samples.insert(d.samples.end(), block.begin(), block.begin() + n * d.channels);
    return d;
}

std::vector<float> Decoded::channel(int c) const {
    std::vector<float> out;
    for (int64_t i = 0; i < decodedFrames(); ++i) out.push_back(samples[i * channels + c]);
    return out;
}

// Measures the half-open range [from, to), with to cut to the length. An empty range gives 0
// instead of dividing by zero.
double rms(const std::vector<float>& samples, int64_t from, int64_t to) {
    double sum = 0;
    to = std::min<int64_t>(to, samples.size());
    if (to <= from) return 0;
    for (int64_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

}  // namespace testfixtures
