#pragma once
// Dictation's own microphone: a recording stream from the sound server's
// default source, opened at each start and closed at each stop. The server
// delivers 16 kHz floats in the source's own channels, which the gathering
// buffer mixes.
#include <memory>
#include <stdexcept>

#include "scribwell/core/Dictation/DictationAudioBuffer.h"

namespace platform {
class PulseRecordStream;
}

namespace scribwell {

class StandaloneDictationAudio : public DictationAudioSource {
public:
    // The sound server has no usable input.
    class NoInput : public std::runtime_error {
    public:
        NoInput() : std::runtime_error("no audio input") {}
    };

    StandaloneDictationAudio();
    ~StandaloneDictationAudio() override;
    // Throws NoInput, or the sound server's error.
    void start(std::shared_ptr<DictationAudioBuffer> buffer) override;
    void stop() override;

private:
    std::unique_ptr<platform::PulseRecordStream> stream_;
};

}  // namespace scribwell
