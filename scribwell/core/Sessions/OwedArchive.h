#pragma once
// Whether a meeting's audio still waits for its archive, read from its
// record alone. An archive is owed once a road has said so ("archive":
// "owed": it failed, or waits for room), and, while transcription is off,
// by every meeting that no road has taken since it was stopped, recovered
// or imported: its archive is then the whole of its road, and a start
// makes it as it would have been made at the stop.
#include <nlohmann/json.hpp>

namespace scribwell {

struct OwedArchive {
    // The record's key, "owed" while an archive is owed.
    static constexpr const char* key = "archive";

    // The record says that an archive is owed.
    static bool marked(const nlohmann::json& record);
    // A record of ours (it names the meeting's start and its audio files)
    // that no road has taken: no transcript, no archive made, owed or given
    // up, no on-stop hook owed or fired, no failure recorded.
    static bool untaken(const nlohmann::json& record, bool hasTranscript);
    // Marked, or, with transcription off, untaken.
    static bool owed(const nlohmann::json& record, bool hasTranscript, bool transcriptionEnabled);
};

}  // namespace scribwell
