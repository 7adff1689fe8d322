#include "scribwell/core/Dictation/StandaloneDictationAudio.h"

#include "platform/audio/PulseRecordStream.h"

namespace scribwell {

StandaloneDictationAudio::StandaloneDictationAudio() = default;

StandaloneDictationAudio::~StandaloneDictationAudio() { stop(); }

void StandaloneDictationAudio::start(std::shared_ptr<DictationAudioBuffer> buffer) {
    stop();
    std::shared_ptr<platform::PulseConnection> connection;
    try {
        connection = platform::PulseConnection::connect("Vesk dictation");
    } catch (const std::exception&) {
        throw NoInput();
    }
    platform::PulseRecordStream::Options options;
    options.rate = 16000;
    options.channels = 1;
    options.fragmentFrames = 1024;
    options.dontMove = false;
    options.name = "dictation";
    stream_ = platform::PulseRecordStream::open(
        std::move(connection), options,
        [buffer](const float* samples, size_t frames) { buffer->append(16000, 1, samples, frames); });
}

void StandaloneDictationAudio::stop() {
    if (!stream_) return;
    stream_->close();
    stream_.reset();
}

}  // namespace scribwell
