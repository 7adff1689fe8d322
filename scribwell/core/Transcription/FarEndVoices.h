#pragma once
// Splits the far end's track into voices: the system track is diarized on
// the device and each of its lines takes the voice it overlaps most.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/TaskLocal.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class FarEndVoices {
public:
    struct Turn {
        double start = 0;
        double end = 0;
        std::string voice;
        bool operator==(const Turn&) const = default;
    };

    using Override = std::function<std::optional<std::vector<Turn>>(const std::filesystem::path&)>;
    // When bound for a task, `diarize` answers through it instead of the diarizer.
    static platform::TaskLocal<Override> diarizationOverride;

    static constexpr double nearestTurnLimit = 2.0;

    // The voice turns of an audio file, or nothing on any failure. Never
    // throws. Without a mirror only the models in the models folder are
    // used (none there: `sayOff`); models a mirror could not bring are told
    // as `modelMissing` (SessionAdvice).
    static std::optional<std::vector<Turn>> diarize(const std::filesystem::path& url);
    // Whether the diarizer can run: its models are in the speech package's
    // models folder, or a mirror named for the models may bring them (or
    // an override answers). Their own repository has none for this
    // computer, so without either nothing is fetched.
    static bool modelWithinReach();
    // Tells, in one plain line, that voice separation is off and what turns
    // it on (`switchedOff`): to the session's log, and once a run to the
    // program's own log unless the session's listener heard it.
    static void sayOff();
    static std::string switchedOff();
    // What a diarizer whose models a mirror could not bring means and what
    // helps, in one line.
    static std::string modelMissing();
    // One label per line: `side` alone when fewer than two voices are named,
    // else `side` + " " + the voice's letter(s) for lines that have a voice.
    static std::vector<std::string> labels(const std::vector<TranscriptSegment>& segments,
                                           const std::vector<Turn>& turns, const std::string& side);
    // "A" ... "Z", then "AA" ... "ZZ", then the decimal number n + 1.
    static std::string voiceName(size_t index);
};

}  // namespace scribwell
