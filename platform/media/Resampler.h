#pragma once
// Streaming sample-rate conversion of one channel of 32-bit float samples,
// over FFmpeg's resampler. Equal rates pass the samples through unchanged.
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class Resampler {
public:
    // Throws MediaError for rates that can't be converted.
    Resampler(double inputRate, double outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }

    // Appends the converted samples of `input` to `output`.
    void process(const float* input, int64_t count, std::vector<float>& output);
    // Appends what the filter still holds at the end of the input.
    void flush(std::vector<float>& output);

    // The whole conversion of one signal.
    static std::vector<float> convert(const float* input, int64_t count, double inputRate, double outputRate);

private:
    struct State;
    double inputRate_;
    double outputRate_;
    std::unique_ptr<State> state_;
};

}  // namespace platform
