#pragma once
// The live transcript of a running recording: speaker blocks that open when
// a recogniser's running text first arrives, grow while it grows and close
// at the end of a segment, with markers where live transcription was switched
// back on. Every piece of work carries the epoch it was started for; an
// older epoch changes nothing. A plain value, used on one thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scribwell {

struct LiveTranscriptState {
    enum class Speaker { you, them };
    // "you", "them"; only exactly these two texts are speakers.
    static std::string rawValue(Speaker speaker);
    static std::optional<Speaker> speakerFromRawValue(std::string_view raw);
    // "You"/"Вы", "Them"/"Они" in the interface language in force.
    static std::string label(Speaker speaker);
    // The line the status window shows for a `resumed` marker.
    static std::string resumedLine();

    struct Block {
        Speaker speaker = Speaker::you;
        std::string text;
        std::int64_t startMilliseconds = 0;  // from the start of the recording, never below 0
        bool isProvisional = false;
        bool operator==(const Block&) const = default;
    };

    struct Entry {
        enum class Kind { speech, resumed };
        Kind kind = Kind::speech;
        Block block;  // for speech

        static Entry speech(Block block) { return {Kind::speech, std::move(block)}; }
        static Entry resumed() { return {Kind::resumed, {}}; }
        bool isSpeech() const { return kind == Kind::speech; }
        bool operator==(const Entry& other) const {
            return kind == other.kind && (kind == Kind::resumed || block == other.block);
        }
    };

    std::vector<Entry> entries;
    std::int64_t epoch = 0;
    bool isEnabled = false;
    std::map<Speaker, std::size_t> provisionalIndex;

    // Clears the entries for a new recording; the new epoch.
    std::int64_t beginRecording(bool enabled);
    // Switches live transcription; the epoch after the call (unchanged when
    // the setting already holds).
    std::int64_t setEnabled(bool enabled);
    void freezeProvisionalBlocks();
    // The speaker's open block takes the text, or a new one opens at `start`.
    void applyPartial(Speaker speaker, const std::string& text, std::int64_t startMilliseconds, std::int64_t epoch);
    // Sorts the speech after the last marker by start time (stable).
    void orderCurrentEpochSpeech();
    // Closes the speaker's open block; whether one was closed.
    bool endSegment(Speaker speaker, std::int64_t epoch);
};

}  // namespace scribwell
