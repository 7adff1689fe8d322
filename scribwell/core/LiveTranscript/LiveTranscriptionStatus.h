#pragma once
// The state of live transcription as the status window shows it.
#include <string>

namespace scribwell {

struct LiveTranscriptionStatus {
    enum class Kind { error, idle, paused, loading, live, modelMissing, overloaded };
    Kind kind = Kind::idle;
    std::string message;  // for `error`

    LiveTranscriptionStatus() = default;
    LiveTranscriptionStatus(Kind kind, std::string message = {}) : kind(kind), message(std::move(message)) {}
    static LiveTranscriptionStatus error(std::string message) { return {Kind::error, std::move(message)}; }

    // Equal cases are equal; errors also compare their messages.
    bool operator==(const LiveTranscriptionStatus& other) const {
        return kind == other.kind && (kind != Kind::error || message == other.message);
    }
    // The status window's line in the interface language in force ("" when
    // idle).
    std::string line() const;
};

}  // namespace scribwell
