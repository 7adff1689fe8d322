#pragma once
// Several channels of audio made into one, for a reader that wants a single
// channel but must hear every one: the frame's channels are averaged, in
// float, so that sound on any one of them is kept (at its share of the mix).
//
// Channels in opposite phase (one wired the other way round) cancel in an
// average. Wherever the average lies more than 12 dB under the loudest
// channel, which no channels that are merely different can bring about (one
// channel alone is 6 dB under it, unrelated channels less), that stretch
// takes the loudest channel instead, so a track is never silenced by its own
// mix.
#include <cstdint>

namespace platform {

class DownMix {
public:
    // Frames are judged in stretches of this many from the start of a call.
    static constexpr int64_t window = 1024;

    // Mixes `frames` frames of `channels` channels into `out`. Sample `c` of
    // frame `i` is `samples[i * frameStride + c * channelStride]`: interleaved
    // audio has a frame stride of `channels` and a channel stride of 1, audio
    // held one channel after another a frame stride of 1 and a channel
    // stride of the frame count.
    static void mix(const float* samples, int64_t frames, int channels, int64_t frameStride, int64_t channelStride,
                    float* out);

    static void mixInterleaved(const float* samples, int64_t frames, int channels, float* out) {
        mix(samples, frames, channels, channels, 1, out);
    }
};

}  // namespace platform
