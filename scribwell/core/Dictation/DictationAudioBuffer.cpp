#include "scribwell/core/Dictation/DictationAudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/dispatch/Tasks.h"
#include "platform/media/DownMix.h"
#include "platform/media/Resampler.h"

namespace scribwell {

struct DictationAudioBuffer::Impl {
    // The queue is declared last, so it is destroyed first: queued jobs finish
    // while the fields still exist.
    std::vector<float> samples;
    std::unique_ptr<platform::Resampler> converter;
    std::optional<double> sourceRate;
    std::function<void(float)> onLevel;
    platform::SerialExecutor queue{"veskapp.scribwell.dictation-audio"};

    void convert(double rate, std::vector<float> mono) {
        if (!sourceRate || *sourceRate != rate) {
            sourceRate = rate;
            try {
                converter = std::make_unique<platform::Resampler>(rate, targetRate);
            } catch (...) {
                converter.reset();
            }
        }
        if (!converter) return;
        std::vector<float> out;
        try {
            converter->process(mono.data(), int64_t(mono.size()), out);
        } catch (...) {
            return;
        }
        samples.insert(samples.end(), out.begin(), out.end());
        if (onLevel) {
            float peak = 0;
            for (float v : out) peak = std::max(peak, std::fabs(v));
            onLevel(peak);
        }
    }
};

DictationAudioBuffer::DictationAudioBuffer() : impl_(std::make_unique<Impl>()) {}

DictationAudioBuffer::~DictationAudioBuffer() = default;

void DictationAudioBuffer::setOnLevel(std::function<void(float)> onLevel) {
    impl_->queue.submit([this, f = std::move(onLevel)]() mutable { impl_->onLevel = std::move(f); }).wait();
}

void DictationAudioBuffer::append(double sampleRate, int channels, const float* interleaved, size_t frames) {
    if (!(sampleRate > 0) || channels < 1) return;
    // Every channel is heard: a microphone with its sound on one side only
    // is dictated from as well as any other.
    std::vector<float> mono(frames);
    platform::DownMix::mixInterleaved(interleaved, int64_t(frames), channels, mono.data());
    impl_->queue.post([this, sampleRate, mono = std::move(mono)]() mutable { impl_->convert(sampleRate, std::move(mono)); });
}

std::vector<float> DictationAudioBuffer::drained() {
    return impl_->queue.submit([this] { return impl_->samples; }).get();
}

void DictationAudioBuffer::drain(std::function<void(std::vector<float>)> done) {
    impl_->queue.post([this, done = std::move(done)] { done(impl_->samples); });
}

}  // namespace scribwell
