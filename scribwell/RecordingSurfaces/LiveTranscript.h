#pragma once
// What the status window shows of the live transcript: the value the live
// transcription hands over after every change (whether a recording runs,
// whether the live transcript is on for it, the entries so far and the live
// engine's status).
#include <string>
#include <vector>

namespace scribwell {

struct LiveTranscript {
    enum class Speaker { you, them };
    struct Block {
        Speaker speaker = Speaker::you;
        std::string text;
        int startMilliseconds = 0;
        bool isProvisional = false;
        bool operator==(const Block&) const = default;
    };
    struct Entry {
        enum class Kind { speech, resumed };
        Kind kind = Kind::speech;
        Block block;
        static Entry speech(Block block) { return {Kind::speech, std::move(block)}; }
        static Entry resumed() { return {Kind::resumed, {}}; }
        bool operator==(const Entry&) const = default;
    };
    struct Status {
        enum class Kind { error, idle, paused, loading, live, modelMissing, overloaded };
        Kind kind = Kind::idle;
        std::string message;  // for error
        bool operator==(const Status&) const = default;
    };
    struct Snapshot {
        bool isRecording = false;
        bool isEnabled = false;
        std::vector<Entry> entries;
        Status status;
    };

    // "You" / "Them" in the interface language.
    static std::string label(Speaker speaker);
    // The one-line status of the live engine ("" when idle).
    static std::string statusText(const Status& status);
};

}  // namespace scribwell
