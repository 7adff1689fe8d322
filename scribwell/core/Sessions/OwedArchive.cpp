#include "scribwell/core/Sessions/OwedArchive.h"

#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

bool OwedArchive::marked(const nlohmann::json& record) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && *it == "owed";
}

bool OwedArchive::untaken(const nlohmann::json& record, bool hasTranscript) {
    // A folder of the user's own with a "meta.json" of its own is no meeting.
    if (hasTranscript || !marked(record) || !OurMeeting::isRecord(record)) return false;
    for (const char* taken : {"on_stop_hook", "compressed", "audio_discarded", "transcription_failed"})
        if (record.contains(taken)) return false;
    return true;
}

bool OwedArchive::owed(const nlohmann::json& record) { return marked(record) && OurMeeting::isRecord(record); }

}  // namespace scribwell
