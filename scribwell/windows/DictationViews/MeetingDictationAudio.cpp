/*
 * Feeds a dictation from the microphone of the meeting being recorded. Starting and stopping each
 * post a task to the main queue, which looks up the current recording and sets or clears its sink,
 * or does nothing when there is none. Float samples go on to the dictation's buffer as one
 * interleaved block per delivery.
 */
#include "scribwell/windows/DictationViews/MeetingDictationAudio.h"

#include <vector>

#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Recording/RecordingSession.h"

namespace scribwell {

MeetingDictationAudio::MeetingDictationAudio(Session session, bool exclude)
    : session_(std::move(session)), exclude_(exclude) {}

void MeetingDictationAudio::start(std::shared_ptr<DictationAudioBuffer> buffer) {
    // The task captures copies of the members instead of `this`, so it can still run after this
    // object is gone.
    platform::MainQueue::post([session = session_, exclude = exclude_, buffer] {
        RecordingSession* s = session ? session() : nullptr;
        if (!s) return;
        s->installDictationSink(
            [buffer](LiveBuffer live) {
                if (!live) return;
                const AudioFormat& f = live->format();
                if (f.sampleType != SampleType::float32) return;
                const int channels = int(f.channels);
                // A single channel has the same layout either way, so it needs no copy.
                if (f.interleaved || channels == 1) {
                    buffer->append(f.sampleRate, channels, live->floatData(0), live->frameLength());
                    return;
                }
                // Each channel in a buffer of its own: laid side by side, so
                // that every channel is heard.
                const size_t frames = live->frameLength();
                // Sample i of channel c goes to i * channels + c: with two channels, sample 3 of
                // channel 1 lands at index 7.
                std::vector<float> interleaved(frames * size_t(channels));
                for (int c = 0; c < channels; ++c) {
                    const float* samples = live->floatData(uint32_t(c));
                    for (size_t i = 0; i < frames; ++i) interleaved[i * size_t(channels) + size_t(c)] = samples[i];
                }
                buffer->append(f.sampleRate, channels, interleaved.data(), frames);
            },
            exclude);
    });
}

void MeetingDictationAudio::stop() {
    platform::MainQueue::post([session = session_] {
        if (RecordingSession* s = session ? session() : nullptr) s->installDictationSink({}, false);
    });
}

}  // namespace scribwell
