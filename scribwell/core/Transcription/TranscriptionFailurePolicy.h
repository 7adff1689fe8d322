#pragma once
// What a failed session run means for the recording: the machine's faults
// (no network, a full disk, an engine that could not be prepared, a missing key) wait
// uncounted; other failures count, and the third counted one, or one that
// retrying cannot change, ends the attempts with the audio archived.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"

namespace scribwell {

class TranscriptionFailurePolicy {
public:
    struct Outcome {
        enum class Kind { deferred, willRetry, gaveUp };
        Kind kind = Kind::deferred;
        int attempt = 0;  // `willRetry`: the attempt this failure used (1 or 2)
        static Outcome deferred() { return {Kind::deferred, 0}; }
        static Outcome willRetry(int attempt) { return {Kind::willRetry, attempt}; }
        static Outcome gaveUp() { return {Kind::gaveUp, 0}; }
        bool operator==(const Outcome&) const = default;
    };

    static constexpr int attemptLimit = 3;

    // What became of a failed run, in the words every view uses for it: the
    // notice's title after "Vesk — " and the status window's line before
    // the meeting's name ("transcription is waiting", "transcription
    // failed, tries again later", "transcription gave up").
    static std::string stateWords(Outcome::Kind kind);

    // Records the failure in "meta.json" (its kind and time under
    // "transcription_failure") and the session log of the meeting the run
    // judged, through its folder wherever that has gone, and tells the
    // user. `notify` governs only the notice of a deferred session. Never
    // throws. A folder whose record stopped being ours meanwhile gets
    // nothing at all, and the outcome is `gaveUp`: nothing is offered again.
    static Outcome record(std::exception_ptr error, const OurMeeting& meeting,
                          const std::shared_ptr<TranscriptionEngine>& engine, bool notify);

    // What kind of failure `error` is, from its type: no connection, a model
    // that is not on this computer, a missing or refused key, or another.
    static TranscriptionTrouble troubleOf(std::exception_ptr error);

    static bool isEnvironmental(std::exception_ptr error);
    // This computer could not store what the run made (a full or read-only
    // disk, a claim or record that can't be written): the recording is not to blame.
    static bool isLocalWriteFailure(std::exception_ptr error);
    static bool isPermanent(std::exception_ptr error);
    // A URL error of a lost or missing network, else a description that says
    // "offline" or "timed out".
    static bool looksLikeNetworkTrouble(std::exception_ptr error);
};

}  // namespace scribwell
