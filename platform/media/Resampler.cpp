/*
 * Converts one channel's sample rate piece by piece, appending to the caller's vector. The
 * converter keeps state between process() calls, so a signal goes in order through one object and
 * flush() ends it. Equal rates have no converter: samples are copied and flush() adds nothing.
 */
#include "platform/media/Resampler.h"

#include <cmath>

#include "platform/media/FfmpegCodecs.h"

namespace platform {

struct Resampler::State {
    std::unique_ptr<RateConverter> converter;  // none for equal rates
};

Resampler::Resampler(double inputRate, double outputRate)
    : inputRate_(inputRate), outputRate_(outputRate), state_(std::make_unique<State>()) {
    // The negated comparisons also reject NaN. The converter takes int rates, hence whole numbers
    // within a range that fits.
    if (!(inputRate >= 1) || !(outputRate >= 1) || inputRate > 1e7 || outputRate > 1e7 ||
        inputRate != std::floor(inputRate) || outputRate != std::floor(outputRate))
        throw MediaError("unsupported sample rate conversion");
    if (inputRate == outputRate) return;
    state_->converter =
        FfmpegCodecs::shared().createRateConverter(static_cast<int>(inputRate), static_cast<int>(outputRate));
}

// Defined here because State is complete only in this file.
Resampler::~Resampler() = default;

// `input` must not point into `output`, which may reallocate as it grows.
void Resampler::process(const float* input, int64_t count, std::vector<float>& output) {
    if (count <= 0) return;
    if (!state_->converter) {
        output.insert(output.end(), input, input + count);
        return;
    }
    // Keeps each piece within int: 2,500,000 samples go as 1,048,576 twice, then 402,848.
    const int64_t step = 1 << 20;
    for (int64_t at = 0; at < count; at += step) {
        int n = static_cast<int>(std::min(step, count - at));
        int capacity = state_->converter->outputCapacity(n);
        size_t base = output.size();
        output.resize(base + capacity);
        int got = state_->converter->convert(output.data() + base, capacity, input + at, n);
        output.resize(base + got);
    }
}

void Resampler::flush(std::vector<float>& output) {
    if (!state_->converter) return;
    while (true) {
        // With no room at all, convert() could return only 0 and end the loop early.
        int capacity = std::max(state_->converter->outputCapacity(0), 256);
        size_t base = output.size();
        output.resize(base + capacity);
        int got = state_->converter->convert(output.data() + base, capacity, nullptr, 0);
        output.resize(base + got);
        if (got == 0) break;
    }
}

std::vector<float> Resampler::convert(const float* input, int64_t count, double inputRate, double outputRate) {
    if (count <= 0) return {};
    // Returns before the constructor, so equal rates are not checked here.
    if (inputRate == outputRate) return std::vector<float>(input, input + count);
    Resampler resampler(inputRate, outputRate);
    std::vector<float> output;
    output.reserve(static_cast<size_t>(std::ceil(count * outputRate / inputRate)) + 64);
    resampler.process(input, count, output);
    resampler.flush(output);
    return output;
}

}  // namespace platform
