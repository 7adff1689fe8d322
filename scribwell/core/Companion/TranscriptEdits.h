#pragma once
// Correcting one word throughout a meeting's transcript. The change is made
// under the session's claim, so it never races a transcription of the same
// folder; the transcript it replaces goes into the transcript versions, and
// the very first one is also kept as "transcript.original.json".
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/fs/OpenFolder.h"

namespace scribwell {

class TranscriptEdits {
public:
    class EditError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr const char* originalFileName = "transcript.original.json";

    // Replaces every whole-word, case-insensitive occurrence of `word` (its
    // ends trimmed) with `replacement` inserted literally; the number of
    // places replaced (0 when nothing changed and nothing was written).
    // Throws EditError, SessionClaim::Busy while another process works on the
    // folder, or a file error when the backup or the write fails.
    // Only in a meeting of ours (OurMeeting), opened once under its own name
    // (never through a link there): every file is read and written through
    // that folder, whatever comes to stand under its name meanwhile.
    static size_t replace(const std::string& word, const std::string& replacement, const std::filesystem::path& dir);
    // The same in a meeting's folder already open; the claim judges it again.
    static size_t replace(const std::string& word, const std::string& replacement, const platform::OpenFolder& folder);
};

}  // namespace scribwell
