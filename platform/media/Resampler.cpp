#include "platform/media/Resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cmath>

#include "platform/media/MediaError.h"

namespace platform {

struct Resampler::State {
    SwrContext* swr = nullptr;
    ~State() {
        if (swr) swr_free(&swr);
    }
};

Resampler::Resampler(double inputRate, double outputRate)
    : inputRate_(inputRate), outputRate_(outputRate), state_(std::make_unique<State>()) {
    if (!(inputRate >= 1) || !(outputRate >= 1) || inputRate > 1e7 || outputRate > 1e7 ||
        inputRate != std::floor(inputRate) || outputRate != std::floor(outputRate))
        throw MediaError("unsupported sample rate conversion");
    if (inputRate == outputRate) return;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int rc = swr_alloc_set_opts2(&state_->swr, &mono, AV_SAMPLE_FMT_FLT, static_cast<int>(outputRate), &mono,
                                 AV_SAMPLE_FMT_FLT, static_cast<int>(inputRate), 0, nullptr);
    if (rc >= 0) rc = swr_init(state_->swr);
    if (rc < 0) throw MediaError("can't create the resampler: " + ffmpegErrorText(rc));
}

Resampler::~Resampler() = default;

void Resampler::process(const float* input, int64_t count, std::vector<float>& output) {
    if (count <= 0) return;
    if (!state_->swr) {
        output.insert(output.end(), input, input + count);
        return;
    }
    const int64_t step = 1 << 20;
    for (int64_t at = 0; at < count; at += step) {
        int n = static_cast<int>(std::min(step, count - at));
        int capacity = swr_get_out_samples(state_->swr, n);
        size_t base = output.size();
        output.resize(base + capacity);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(output.data() + base)};
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(input + at)};
        int got = swr_convert(state_->swr, out, capacity, in, n);
        if (got < 0) throw MediaError("resampling failed: " + ffmpegErrorText(got));
        output.resize(base + got);
    }
}

void Resampler::flush(std::vector<float>& output) {
    if (!state_->swr) return;
    while (true) {
        int capacity = std::max(swr_get_out_samples(state_->swr, 0), 256);
        size_t base = output.size();
        output.resize(base + capacity);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(output.data() + base)};
        int got = swr_convert(state_->swr, out, capacity, nullptr, 0);
        if (got < 0) throw MediaError("resampling failed: " + ffmpegErrorText(got));
        output.resize(base + got);
        if (got == 0) break;
    }
}

std::vector<float> Resampler::convert(const float* input, int64_t count, double inputRate, double outputRate) {
    if (count <= 0) return {};
    if (inputRate == outputRate) return std::vector<float>(input, input + count);
    Resampler resampler(inputRate, outputRate);
    std::vector<float> output;
    output.reserve(static_cast<size_t>(std::ceil(count * outputRate / inputRate)) + 64);
    resampler.process(input, count, output);
    resampler.flush(output);
    return output;
}

}  // namespace platform
