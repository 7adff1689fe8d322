#include "scribwell/core/Sessions/OwedArchive.h"

namespace scribwell {

bool OwedArchive::marked(const nlohmann::json& record) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && *it == "owed";
}

bool OwedArchive::untaken(const nlohmann::json& record, bool hasTranscript) {
    if (hasTranscript || !record.is_object()) return false;
    // Only a record of ours names a meeting's start and its audio: a folder
    // of the user's own with a "meta.json" of its own is no meeting.
    const auto started = record.find("started");
    const auto files = record.find("files");
    if (started == record.end() || !started->is_string() || files == record.end() || !files->is_object()) return false;
    for (const char* taken : {key, "on_stop_hook", "compressed", "audio_discarded", "transcription_failed"})
        if (record.contains(taken)) return false;
    return true;
}

bool OwedArchive::owed(const nlohmann::json& record, bool hasTranscript, bool transcriptionEnabled) {
    return marked(record) || (!transcriptionEnabled && untaken(record, hasTranscript));
}

}  // namespace scribwell
