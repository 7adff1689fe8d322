/*
 * Declares a read-only view of a running recording: its start, what triggered it, and when the
 * microphone and the system audio last had sound. The trigger also converts to text and back, and
 * the way back may yield nothing.
 */
#pragma once
// What the automatic-recording controller reads of the running recording.
#include <chrono>
#include <optional>
#include <string>

namespace scribwell {

enum class RecordingTrigger { manual, micActivity, calendar };

std::string rawValue(RecordingTrigger trigger);
std::optional<RecordingTrigger> recordingTrigger(const std::string& raw);

class AutoRecordedSession {
public:
    using Time = std::chrono::system_clock::time_point;
    virtual ~AutoRecordedSession() = default;
    virtual Time startedAt() const = 0;
    virtual RecordingTrigger trigger() const = 0;
    virtual std::optional<Time> micLastSoundAt() const = 0;
    virtual std::optional<Time> systemLastSoundAt() const = 0;
    virtual bool levelsMeasurable() const = 0;
};

}  // namespace scribwell
