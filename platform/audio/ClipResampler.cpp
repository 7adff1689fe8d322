/*
 * Converts a mono float clip from one sample rate to another in a single Speex pass, then pushes
 * silence through the filter to bring out its tail and trims the result to the length the rate
 * ratio gives.
 */
#include "platform/audio/ClipResampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

namespace platform {

// A zero rate or a Speex failure on the clip gives nullopt, while equal rates or an empty clip
// return the samples unchanged.
std::optional<std::vector<float>> resampleClip(const std::vector<float>& samples, uint32_t fromRate, uint32_t toRate) {
    if (fromRate == 0 || toRate == 0) return std::nullopt;
    if (fromRate == toRate || samples.empty()) return samples;
    int error = 0;
    auto* resampler = speex_resampler_init(1, fromRate, toRate, 5, &error);
    if (!resampler || error != RESAMPLER_ERR_SUCCESS) {
        if (resampler) speex_resampler_destroy(resampler);
        return std::nullopt;
    }
    const double ratio = static_cast<double>(toRate) / static_cast<double>(fromRate);
    // Room for every output frame, the filter's tail included.
    size_t capacity = static_cast<size_t>(static_cast<double>(samples.size()) * ratio) + 1024;
    std::vector<float> out(capacity);
    spx_uint32_t inLength = static_cast<spx_uint32_t>(samples.size());
    spx_uint32_t outLength = static_cast<spx_uint32_t>(capacity);
    // Must come before the first process call: it drops the filter's leading delay, so the output
    // starts in time with the input.
    speex_resampler_skip_zeros(resampler);
    error = speex_resampler_process_float(resampler, 0, samples.data(), &inLength, out.data(), &outLength);
    // Flush the filter's tail so the clip keeps its full length.
    std::vector<float> zeros(static_cast<size_t>(speex_resampler_get_input_latency(resampler)), 0.0f);
    spx_uint32_t tailIn = static_cast<spx_uint32_t>(zeros.size());
    // Speex has overwritten outLength with the frames it wrote, so this is the space left.
    spx_uint32_t tailOut = static_cast<spx_uint32_t>(capacity - outLength);
    if (error == RESAMPLER_ERR_SUCCESS && tailIn > 0)
        speex_resampler_process_float(resampler, 0, zeros.data(), &tailIn, out.data() + outLength, &tailOut);
    else
        tailOut = 0;
    speex_resampler_destroy(resampler);
    if (error != RESAMPLER_ERR_SUCCESS) return std::nullopt;
    // 1000 samples from 44100 to 16000 Hz give 362.8, rounded to 363; surplus flushed frames are
    // cut.
    size_t expected = static_cast<size_t>(std::llround(static_cast<double>(samples.size()) * ratio));
    out.resize(std::min<size_t>(outLength + tailOut, expected));
    return out;
}

}  // namespace platform
