#pragma once
// Whether a meeting's audio still waits for its archive, read from its
// record alone. An archive is owed once a road has said so ("archive":
// "owed"): a stop or a recovery while transcription is off, whose archive is
// then the whole of the meeting's road, an archive that failed, or one that
// waits for room. Nothing else is archived by a start: a meeting stopped
// while transcription was on waits for its transcript, whatever the setting
// says later.
#include <nlohmann/json.hpp>

namespace scribwell {

struct OwedArchive {
    // The record's key, "owed" while an archive is owed.
    static constexpr const char* key = "archive";

    // The record says that an archive is owed.
    static bool marked(const nlohmann::json& record);
    // Marked by its stop, and taken by no road since: a record of ours (it
    // names the meeting's start and its audio files) with no transcript, no
    // archive made or given up, no on-stop hook owed or fired, no failure
    // recorded. Its archive is made as the stop would have made it, and
    // ends with the on-stop hook.
    static bool untaken(const nlohmann::json& record, bool hasTranscript);
    // Marked.
    static bool owed(const nlohmann::json& record);
};

}  // namespace scribwell
