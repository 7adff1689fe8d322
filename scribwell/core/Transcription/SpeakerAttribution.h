#pragma once
// Which of a mixed recording's engine speakers is the user: the loudness of
// the two recorded tracks under each line decides, then each engine speaker
// takes the side most of its lines were measured on.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class SpeakerAttribution {
public:
    enum class Side { me, them };

    // The loudness of one track or channel: linear RMS per 100 ms frame and
    // the 90th-percentile frame (always above 0).
    struct Envelope {
        std::vector<float> levels;
        float reference = 0;

        static constexpr float floor = 0.005f;
        // Nothing when the file is missing, unreadable, empty, lacks the
        // channel or is silent.
        static std::optional<Envelope> make(const std::filesystem::path& url, std::optional<int> channel);
        double level(double from, double to) const;
    };

    // One label per line ("me", "them", "them B"...), or nothing when the
    // tracks cannot be measured or no line could be placed.
    static std::optional<std::vector<std::string>> resolve(const std::vector<TranscriptSegment>& segments,
                                                           const std::filesystem::path& mic, double micOffset,
                                                           const std::filesystem::path& system, double systemOffset);
};

}  // namespace scribwell
