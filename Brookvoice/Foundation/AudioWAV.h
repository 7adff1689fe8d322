#pragma once
// Complete in-memory WAV files (RIFF/WAVE, 16-bit integer PCM, one channel)
// from 32-bit float samples.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace brookvoice {

class AudioWAVError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AudioWAV {
    // The 44-byte header and the samples. With `normalize`, the samples are
    // scaled so the loudest becomes ±1. Throws AudioWAVError when the rate or
    // the data size does not fit the header's 32-bit fields.
    static std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
};

}  // namespace brookvoice
