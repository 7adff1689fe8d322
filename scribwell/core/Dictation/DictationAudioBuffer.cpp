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
    // Mixes the source's channels, from one buffer to the next, while its
    // format stays.
    std::optional<platform::DownMix> mixer;
    double mixerRate = 0;
    std::function<void(float)> onLevel;
    platform::SerialExecutor queue{"veskapp.scribwell.dictation-audio"};

    std::vector<float> mixed(double rate, int channels, const std::vector<float>& interleaved) {
        if (channels == 1) return interleaved;
        if (!mixer || mixer->channels() != channels || mixerRate != rate) {
            mixer.emplace(channels, rate);
            mixerRate = rate;
        }
        std::vector<float> mono(interleaved.size() / size_t(channels));
        mixer->mixInterleaved(interleaved.data(), int64_t(mono.size()), mono.data());
        return mono;
    }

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
    // Every channel is heard: a microphone with its sound on one side only,
    // or on both sides the other way round, is dictated from as well as any
    // other. The channels are mixed on the queue, by one mixer for buffer
    // after buffer.
    std::vector<float> copy(interleaved, interleaved + frames * size_t(channels));
    impl_->queue.post([this, sampleRate, channels, copy = std::move(copy)] {
        impl_->convert(sampleRate, impl_->mixed(sampleRate, channels, copy));
    });
}

std::vector<float> DictationAudioBuffer::drained() {
    return impl_->queue.submit([this] { return impl_->samples; }).get();
}

void DictationAudioBuffer::drain(std::function<void(std::vector<float>)> done) {
    impl_->queue.post([this, done = std::move(done)] { done(impl_->samples); });
}

}  // namespace scribwell
