#pragma once
// `process`: finishes one recording from a terminal — a missing (or, with
// `--again`, a new) transcript, speaker names, summary, the on-stop hook and
// delivery — under the session's claim, with the components the application uses.
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "scribwell/core/Sessions/SessionInventory.h"

namespace scribwell {

struct ProcessSession {
    static constexpr const char* name = "process";
    static constexpr const char* abstract = "Finish a recording: speaker names, summary, or a missing transcript.";

    std::optional<std::string> folder;
    bool again = false;

    // Prints on `output`; throws ExitStatus(1) after a refusal, a busy claim
    // or a failed transcription, ValidationError when the folder is no session.
    void run(std::ostream& output) const;

    static SessionInventory::Item prepare(const std::filesystem::path& dir);

    // Transcribes a session at once under its claim with the configured
    // engine, then names the speakers and writes the summary. Throws
    // SessionClaim::Busy, or the engine's or the pipeline's error. Without a
    // replacement a fresh transcription coordinator does it.
    using TranscribeNow = std::function<void(const std::filesystem::path& dir)>;
    static void setTranscribeNow(TranscribeNow transcribe);

    static std::string logHint(const std::filesystem::path& dir);
};

}  // namespace scribwell
