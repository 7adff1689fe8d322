#pragma once
// The few settings the session folders depend on, read afresh from the
// configuration on every call.
#include <string>

namespace scribwell {

// Whether speaker naming and summaries are done at all.
struct PostProcessingPolicy {
    bool names = true;
    bool summary = true;
    bool operator==(const PostProcessingPolicy&) const = default;

    // "speaker_names.enabled"; "summary.enabled" and a summary back-end other than "none".
    static PostProcessingPolicy configured();
};

namespace session_settings {
// "transcription.enabled" (default on).
bool transcriptionEnabled();
// "transcription.engine" (default "auto").
std::string transcriptionEngine();
}  // namespace session_settings

}  // namespace scribwell
