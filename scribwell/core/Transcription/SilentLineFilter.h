#pragma once
// Drops the lines a recogniser invents over silence: stock phrases such as
// subtitle credits, and lines with no audible sound under them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class SilentLineFilter {
public:
    struct Kept {
        std::vector<TranscriptSegment> kept;
        int dropped = 0;
    };

    static constexpr double blockSeconds = 0.1;
    static constexpr float silenceLevel = -120;
    static constexpr float voiceLevel = -50;

    // Loudness in dBFS of every 100 ms block of the file (the loudest channel's
    // RMS), or nothing when the file cannot be read.
    static std::optional<std::vector<float>> levels(const std::filesystem::path& url);
    static Kept keep(const std::vector<TranscriptSegment>& segments, const std::vector<float>& levels);
    static bool isStockPhrase(const std::string& text);
};

}  // namespace scribwell
