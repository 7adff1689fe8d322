#pragma once
// What the import needs of an audio converter: a quick look at a file, and
// the conversion of its first audio track into the session's AAC file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace scribwell {

class MediaNormalizing {
public:
    struct Probe {
        double duration = 0;  // seconds, finite and above 0
        int64_t bytes = 0;    // the file's size; 0 when it could not be read
    };
    // What a conversion wrote.
    struct Normalized {
        double duration = 0;  // seconds of audio decoded from the source and written
        // The seconds the source declares, set when it ended well before
        // them: a file cut off while it was copied or downloaded. What
        // could be read was written all the same.
        std::optional<double> declaredDuration;
        bool operator==(const Normalized&) const = default;
    };
    // Called on the converting thread with fractions from 0 to 1; must not block.
    using Progress = std::function<void(double)>;

    virtual ~MediaNormalizing() = default;

    // Throws NormalizationError.
    virtual Probe probe(const std::filesystem::path& file) = 0;
    // Writes the AAC track to `output`. Throws platform::CancelledError once
    // `stop` is requested, NormalizationError otherwise (a source that
    // yields no audio at all has no playable duration); either way the
    // partial output has been deleted.
    virtual Normalized normalize(const std::filesystem::path& source, const std::filesystem::path& output,
                                 const Progress& progress, std::stop_token stop) = 0;
};

}  // namespace scribwell
