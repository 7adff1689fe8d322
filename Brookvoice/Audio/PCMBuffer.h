#pragma once
// PCM audio in memory: 32-bit float samples, interleaved or one plane per channel.
#include <cstdint>
#include <vector>

namespace brookvoice {

struct AudioFormat {
    double sampleRate = 16000;
    int64_t channels = 1;
    bool interleaved = false;

    static AudioFormat monoFloat(double rate) { return {rate, 1, false}; }
    bool operator==(const AudioFormat&) const = default;
};

struct PCMBuffer {
    AudioFormat format;
    int64_t frameLength = 0;
    // Interleaved: frame after frame. Non-interleaved: channel 0's frameLength
    // samples, then channel 1's, and so on.
    std::vector<float> samples;

    // Sample `frame` of `channel`, whatever the layout.
    float at(int64_t channel, int64_t frame) const {
        return format.interleaved ? samples[frame * format.channels + channel] : samples[channel * frameLength + frame];
    }
};

}  // namespace brookvoice
