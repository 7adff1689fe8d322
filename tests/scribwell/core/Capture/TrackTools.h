#pragma once
// Reading tracks back and measuring tones in them, for the capture tests.
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "scribwell/core/Capture/PcmBuffer.h"

namespace capturetest {

// A time-coded stereo signal for a track writer: frame `i` of what the
// writer is handed, no two frames nearby alike, so a frame lost, repeated or
// out of place shows.
inline float sampleAt(int64_t i, int c) { return static_cast<float>((i * 3 + c * 5) % 20011 - 10005) / 10240.0f; }

inline const scribwell::AudioFormat stereo{scribwell::SampleType::float32, 48000, 2, true};

inline std::unique_ptr<scribwell::PcmBuffer> framesFrom(int64_t first, uint32_t count) {
    auto b = scribwell::PcmBuffer::make(stereo, count);
    for (uint32_t f = 0; f < count; ++f)
        for (int c = 0; c < 2; ++c) b->floatData(0)[f * 2 + c] = sampleAt(first + f, c);
    b->setFrameLength(count);
    return b;
}

// Every sample of a track, interleaved.
inline std::vector<float> samplesOf(const std::filesystem::path& path, SF_INFO& info) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    return all;
}

// Frame `at` of a stereo track is the frame handed over as number `handed`.
inline bool frameIs(const std::vector<float>& samples, int64_t at, int64_t handed) {
    for (int c = 0; c < 2; ++c)
        if (std::abs(samples[static_cast<size_t>(at * 2 + c)] - sampleAt(handed, c)) > 1.0f / 16384) return false;
    return true;
}

inline bool frameIsSilent(const std::vector<float>& samples, int64_t at) {
    return samples[static_cast<size_t>(at * 2)] == 0 && samples[static_cast<size_t>(at * 2 + 1)] == 0;
}

struct Track {
    SF_INFO info{};
    bool opened = false;
    std::vector<float> first;  // the first channel
};

inline Track readTrack(const std::filesystem::path& path) {
    Track t;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &t.info);
    if (!f) return t;
    t.opened = true;
    std::vector<float> all(static_cast<size_t>(t.info.frames) * static_cast<size_t>(t.info.channels));
    sf_count_t got = sf_readf_float(f, all.data(), t.info.frames);
    sf_close(f);
    t.first.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    for (size_t i = 0; i < t.first.size(); ++i) t.first[i] = all[i * static_cast<size_t>(t.info.channels)];
    return t;
}

// Relative power of one frequency in a stretch of samples (Goertzel).
inline double power(const std::vector<float>& x, size_t from, size_t count, double rate, double frequency) {
    double w = 2 * std::numbers::pi * frequency / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) {
        double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(count * count);
}

// Mono float32 little-endian samples of a sine, for `pacat --raw`.
inline void writeToneRaw(const std::filesystem::path& path, double frequency, double seconds, int rate, float amplitude = 0.5f) {
    std::ofstream out(path, std::ios::binary);
    auto n = static_cast<size_t>(seconds * rate);
    for (size_t i = 0; i < n; ++i) {
        float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
}

// Like writeToneRaw, with `lead` seconds of silence before the tone and
// `tail` seconds after it.
inline void writeBurstRaw(const std::filesystem::path& path, double frequency, double lead, double seconds, double tail, int rate,
                          float amplitude = 0.5f) {
    std::ofstream out(path, std::ios::binary);
    auto quiet = [&](double length) {
        const float zero = 0.0f;
        for (size_t i = 0, n = static_cast<size_t>(length * rate); i < n; ++i) out.write(reinterpret_cast<const char*>(&zero), sizeof zero);
    };
    quiet(lead);
    auto n = static_cast<size_t>(seconds * rate);
    for (size_t i = 0; i < n; ++i) {
        float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    quiet(tail);
}

// Index of the first sample louder than `threshold`, if any.
inline std::optional<size_t> onset(const std::vector<float>& x, float threshold) {
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return std::nullopt;
}

}  // namespace capturetest
