#pragma once
// What live transcription hands over after every change: whether a recording
// runs, whether the live transcript is on for it, the entries to show (after
// the live echo filter) and the status.
#include <vector>

#include "scribwell/core/LiveTranscript/LiveTranscriptState.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptionStatus.h"

namespace scribwell {

struct LiveTranscriptionSnapshot {
    bool isRecording = false;
    bool isEnabled = false;
    std::vector<LiveTranscriptState::Entry> entries;
    LiveTranscriptionStatus status;
};

}  // namespace scribwell
