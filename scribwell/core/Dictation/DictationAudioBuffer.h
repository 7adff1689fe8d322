#pragma once
// Gathers one dictation's audio as 16 kHz mono float samples. Buffers are
// appended from any thread (the capture's) and converted in arrival order on
// a serial queue of their own; a change of input format starts a new
// resampler, buffers of one format run through the same one.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace scribwell {

class DictationAudioBuffer {
public:
    static constexpr double targetRate = 16000;

    DictationAudioBuffer();
    ~DictationAudioBuffer();
    DictationAudioBuffer(const DictationAudioBuffer&) = delete;
    DictationAudioBuffer& operator=(const DictationAudioBuffer&) = delete;

    // Called on the queue with the peak (0…1) of each converted piece.
    void setOnLevel(std::function<void(float)> onLevel);

    // Mixes the interleaved samples' channels into one and queues their
    // conversion. A buffer without a positive rate or channels is dropped.
    void append(double sampleRate, int channels, const float* interleaved, size_t frames);

    // Waits until everything appended before the call is converted and
    // answers all samples so far (the buffer keeps them).
    std::vector<float> drained();
    // The same without waiting: `done` gets the samples on the buffer's queue
    // once everything appended before the call is converted.
    void drain(std::function<void(std::vector<float>)> done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Where dictation audio comes from.
class DictationAudioSource {
public:
    virtual ~DictationAudioSource() = default;
    // Starts handing buffers to `buffer`; throws when it can't.
    virtual void start(std::shared_ptr<DictationAudioBuffer> buffer) = 0;
    // Harmless when not started.
    virtual void stop() = 0;
};

}  // namespace scribwell
