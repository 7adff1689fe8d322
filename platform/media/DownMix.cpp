#include "platform/media/DownMix.h"

#include <algorithm>
#include <vector>

namespace platform {

void DownMix::mix(const float* samples, int64_t frames, int channels, int64_t frameStride, int64_t channelStride,
                  float* out) {
    if (frames <= 0 || channels <= 0) return;
    auto sample = [&](int64_t frame, int channel) { return samples[frame * frameStride + channel * channelStride]; };
    if (channels == 1) {
        for (int64_t i = 0; i < frames; ++i) out[i] = sample(i, 0);
        return;
    }
    const float scale = 1.0f / static_cast<float>(channels);
    std::vector<double> energy(static_cast<size_t>(channels));
    for (int64_t from = 0; from < frames; from += window) {
        const int64_t to = std::min(frames, from + window);
        std::fill(energy.begin(), energy.end(), 0.0);
        double mixed = 0;
        for (int64_t i = from; i < to; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                const float value = sample(i, c);
                sum += value;
                energy[static_cast<size_t>(c)] += static_cast<double>(value) * value;
            }
            out[i] = sum * scale;
            mixed += static_cast<double>(out[i]) * out[i];
        }
        const auto loudest = std::max_element(energy.begin(), energy.end());
        // 12 dB is a factor of 16 in energy.
        if (mixed * 16 >= *loudest) continue;
        const int channel = static_cast<int>(loudest - energy.begin());
        for (int64_t i = from; i < to; ++i) out[i] = sample(i, channel);
    }
}

}  // namespace platform
