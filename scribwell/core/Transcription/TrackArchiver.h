#pragma once
// Writes a meeting's stereo archive through the helper program
// "scribwell-archive", in a process of its own: the audio codecs it needs
// (and all they load and allocate) leave with that process, so a running
// copy that archived a meeting is back to its size from before. Where the
// helper is not installed, or can't be started, the archive is written here.
#include <filesystem>
#include <optional>
#include <string>

#include "scribwell/core/Audio/TrackCompressor.h"

namespace scribwell {

class TrackArchiver {
public:
    // TrackCompressor::encodeStereo's contract: the sizes before and after,
    // or an exception saying why nothing usable was written; when the helper
    // found the tracks themselves broken, one that
    // TrackCompressor::inputIsBroken knows.
    static std::string encode(const std::optional<TrackCompressor::StereoTrack>& mic,
                              const std::optional<TrackCompressor::StereoTrack>& system, const std::filesystem::path& to);

    // The helper beside the program, or where the build put it.
    static std::optional<std::filesystem::path> helper();

    // How long the helper may take for tracks of `bytes` together: ten
    // minutes, and a second more for every 10 MB (about three minutes more
    // for an hour recorded at 48 kHz).
    static double timeLimit(long long bytes) { return 600.0 + static_cast<double>(bytes) / 10e6; }
};

}  // namespace scribwell
