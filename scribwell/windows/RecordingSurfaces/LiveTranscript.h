#pragma once
// What the status window shows of the live transcript: the snapshot live
// transcription hands over after every change (whether a recording runs,
// whether the live transcript is on for it, the entries so far and the live
// engine's status), under the names the window uses.
#include <string>

#include "scribwell/core/LiveTranscript/LiveTranscriptionSnapshot.h"

namespace scribwell {

struct LiveTranscript {
    using Speaker = LiveTranscriptState::Speaker;
    using Block = LiveTranscriptState::Block;
    using Entry = LiveTranscriptState::Entry;
    using Status = LiveTranscriptionStatus;
    using Snapshot = LiveTranscriptionSnapshot;

    // "You" / "Them" in the interface language.
    static std::string label(Speaker speaker) { return LiveTranscriptState::label(speaker); }
    // The one-line status of the live engine ("" when idle).
    static std::string statusText(const Status& status) { return status.line(); }
};

}  // namespace scribwell
