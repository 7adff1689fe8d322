#pragma once
// Dictation audio borrowed from the meeting being recorded: the recording's
// microphone hands its buffers to the dictation too, and with `exclude` the
// meeting's track gets silence while the key is held, so what is dictated
// stays out of the meeting. The sink is installed and removed on the main
// thread, through the recording in force at that moment.
#include <functional>

#include "scribwell/core/Dictation/DictationAudioBuffer.h"

namespace scribwell {

class RecordingSession;

class MeetingDictationAudio : public DictationAudioSource {
public:
    using Session = std::function<RecordingSession*()>;
    MeetingDictationAudio(Session session, bool exclude);
    void start(std::shared_ptr<DictationAudioBuffer> buffer) override;
    void stop() override;
    bool exclude() const { return exclude_; }

private:
    Session session_;
    bool exclude_;
};

}  // namespace scribwell
