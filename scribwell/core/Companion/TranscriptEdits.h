#pragma once
// Correcting one word throughout a meeting's transcript. The change is made
// under the session's claim, so it never races a transcription of the same
// folder; the transcript it replaces goes into the transcript versions, and
// the very first one is also kept as "transcript.original.json".
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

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
    static size_t replace(const std::string& word, const std::string& replacement, const std::filesystem::path& dir);
};

}  // namespace scribwell
