/*
 * Feeds microphone samples into a buffer the caller supplies. start() connects, looks up the
 * default source's channels and opens a stream whose callback appends to that buffer; stop()
 * closes the stream, which is the object's one piece of state.
 */
#include "scribwell/core/Dictation/StandaloneDictationAudio.h"

#include "platform/audio/PulseRecordStream.h"

namespace scribwell {

StandaloneDictationAudio::StandaloneDictationAudio() = default;

StandaloneDictationAudio::~StandaloneDictationAudio() { stop(); }

void StandaloneDictationAudio::start(std::shared_ptr<DictationAudioBuffer> buffer) {
    // A second start() replaces the stream instead of adding one, and if a later step throws, no
    // old stream is left running.
    stop();
    std::shared_ptr<platform::PulseConnection> connection;
    try {
        connection = platform::PulseConnection::connect("Vesk dictation");
    } catch (const std::exception&) {
        // Only a failed connection becomes NoInput; what opening the stream throws further down
        // reaches the caller unchanged.
        throw NoInput();
    }
    platform::PulseRecordStream::Options options;
    options.rate = 16000;
    // The default source in its own channels, mixed by the buffer: the
    // server's mix cancels channels wired the other way round.
    if (auto info = connection->serverInfo())
        if (auto sources = connection->sources())
            for (auto& s : *sources)
                if (s.name == info->defaultSourceName) options.channelsOf(s);
    options.fragmentFrames = 1024;
    options.dontMove = false;
    options.name = "dictation";
    stream_ = platform::PulseRecordStream::open(
        std::move(connection), options,
        [buffer, channels = static_cast<int>(options.channels)](const float* samples, size_t frames) {
            // The rate here must stay equal to options.rate, since the buffer learns it from this
            // argument alone. The captured pointer keeps the buffer alive as long as the callback.
            buffer->append(16000, channels, samples, frames);
        });
}

void StandaloneDictationAudio::stop() {
    if (!stream_) return;
    stream_->close();
    stream_.reset();
}

}  // namespace scribwell
