#include "scribwell/windows/DictationViews/MeetingDictationAudio.h"

#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Recording/RecordingSession.h"

namespace scribwell {

MeetingDictationAudio::MeetingDictationAudio(Session session, bool exclude)
    : session_(std::move(session)), exclude_(exclude) {}

void MeetingDictationAudio::start(std::shared_ptr<DictationAudioBuffer> buffer) {
    platform::MainQueue::post([session = session_, exclude = exclude_, buffer] {
        RecordingSession* s = session ? session() : nullptr;
        if (!s) return;
        s->installDictationSink(
            [buffer](LiveBuffer live) {
                if (!live) return;
                const AudioFormat& f = live->format();
                if (f.sampleType != SampleType::float32) return;
                // Non-interleaved: the first channel's own buffer; interleaved: every frame's first sample.
                buffer->append(f.sampleRate, f.interleaved ? int(f.channels) : 1, live->floatData(0), live->frameLength());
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
