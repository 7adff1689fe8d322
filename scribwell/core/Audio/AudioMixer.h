#pragma once
// Mixes tracks, each placed at its own start offset, into one mono AAC file
// (the container follows the target's extension). The mix is written beside
// the target under a temporary name and moved into place only when complete.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace scribwell {

class AudioMixer {
public:
    struct Track {
        std::filesystem::path url;
        // Seconds from the start of the common time line; negative counts as 0.
        double offset = 0;
    };

    class MixError : public std::runtime_error {
    public:
        enum class Kind { outputUnavailable, noUsableTracks };
        static MixError outputUnavailable(const std::string& error) {
            return MixError(Kind::outputUnavailable, "couldn't open the mix for writing: " + error);
        }
        static MixError noUsableTracks() { return MixError(Kind::noUsableTracks, "no readable audio tracks to mix"); }
        Kind kind() const { return kind_; }

    private:
        MixError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
        Kind kind_;
    };

    // Missing and empty tracks are left out. Tracks are summed without gain
    // and hard-clipped to -1...1; silence before the first audio and in gaps
    // is written, silence after the last audio is not. Blocks the calling
    // thread (callers run it off their own queue). Throws MixError,
    // AudioTrackReader::ReadError, the writer's platform::MediaError or
    // std::filesystem::filesystem_error.
    static void mix(const std::vector<Track>& tracks, const std::filesystem::path& target);
};

}  // namespace scribwell
