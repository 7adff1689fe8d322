#pragma once
// Audio files as real ones are joined end to end (`cat first second`): a
// stereo 440 Hz tone followed, byte for byte, by a mono 1 kHz one, each
// made by the ffmpeg command, so the stream changes its channels (and, when
// asked, its rate) part-way.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct JoinedAudio {
    enum class Format { mp3, adts };
    Format format = Format::mp3;
    double stereoSeconds = 1.5;
    double monoSeconds = 1.0;
    int stereoRate = 44100;
    int monoRate = 44100;

    std::string label() const;
    // Writes the joined file into `folder` under `name` and returns its
    // path; fails the test when ffmpeg fails.
    std::filesystem::path make(const std::filesystem::path& folder, const std::string& name) const;
};

// What a stretch of one channel holds: its level (root mean square) and
// how often it crosses zero per second (about twice a tone's frequency).
struct Stretch {
    double level = 0;
    double crossingsPerSecond = 0;
};
// The stretch [from, to) seconds of channel `channel` of interleaved audio.
Stretch stretchOf(const std::vector<float>& interleaved, int channels, int channel, double rate, double from, double to);

}  // namespace testsupport
