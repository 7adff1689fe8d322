#pragma once
// What the import needs of an audio converter: a quick look at a file, and
// the conversion of its first audio track into the session's AAC file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace scribwell {

class MediaNormalizing {
public:
    struct Probe {
        double duration = 0;  // seconds, finite and above 0
        int64_t bytes = 0;    // the file's size; 0 when it could not be read
    };
    // Called on the converting thread with fractions from 0 to 1; must not block.
    using Progress = std::function<void(double)>;

    virtual ~MediaNormalizing() = default;

    // Throws NormalizationError.
    virtual Probe probe(const std::filesystem::path& file) = 0;
    // Writes the AAC track to `output`. Throws platform::CancelledError once
    // `stop` is requested, NormalizationError otherwise; either way the
    // partial output has been deleted.
    virtual void normalize(const std::filesystem::path& source, const std::filesystem::path& output,
                           const Progress& progress, std::stop_token stop) = 0;
};

}  // namespace scribwell
