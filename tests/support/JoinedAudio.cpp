/*
 * Makes two tones with ffmpeg, joins their bytes into one file, and measures stretches of decoded
 * audio, so that a test can tell the tones apart by their zero crossings.
 */
#include "tests/support/JoinedAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {
namespace fs = std::filesystem;

namespace {
// An ASSERT leaves only this function: after a failed command the test is marked as failed, but
// `make` carries on and still returns a path.
void makePiece(const fs::path& file, bool stereo, double seconds, int rate, JoinedAudio::Format format) {
    const std::string command =
        "ffmpeg -v error -nostdin -y -f lavfi -i sine=f=" + std::string(stereo ? "440" : "1000") +
        ":d=" + std::to_string(seconds) + ":r=" + std::to_string(rate) + " -ac " + (stereo ? "2" : "1") +
        (format == JoinedAudio::Format::mp3 ? " -c:a libmp3lame -f mp3 '" : " -c:a aac -f adts '") + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}
}  // namespace

// With the default rates this gives "MP3 44100 Hz stereo then 44100 Hz mono".
std::string JoinedAudio::label() const {
    return std::string(format == Format::mp3 ? "MP3" : "ADTS AAC") + " " + std::to_string(stereoRate) + " Hz stereo then " +
           std::to_string(monoRate) + " Hz mono";
}

fs::path JoinedAudio::make(const fs::path& folder, const std::string& name) const {
    // The pieces under hidden names beside it, which no inbox takes up.
    const fs::path stereo = folder / ("." + name + ".stereo"), mono = folder / ("." + name + ".mono"), joined = folder / name;
    makePiece(stereo, true, stereoSeconds, stereoRate, format);
    makePiece(mono, false, monoSeconds, monoRate, format);
    std::ofstream out(joined, std::ios::binary);
    for (const auto& piece : {stereo, mono}) {
        std::ifstream in(piece, std::ios::binary);
        out << in.rdbuf();
    }
    // Closed before the check, so that a failure to write the last buffered bytes shows too.
    out.close();
    EXPECT_TRUE(out) << "can't write " << joined;
    fs::remove(stereo);
    fs::remove(mono);
    return joined;
}

// Crossings are scaled to a second: half a second of a 1 kHz tone at 44100 Hz is 22050 frames with
// about 1000 crossings, and 1000 * 44100 / 22050 gives 2000.
Stretch stretchOf(const std::vector<float>& interleaved, int channels, int channel, double rate, double from, double to) {
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    // Times beyond the end are cut to the last frame; a stretch of fewer than two frames gives
    // zeros.
    const size_t begin = std::min(frames, static_cast<size_t>(from * rate));
    const size_t end = std::min(frames, static_cast<size_t>(to * rate));
    Stretch stretch;
    if (end <= begin + 1) return stretch;
    double sum = 0;
    int64_t crossings = 0;
    float last = interleaved[begin * channels + channel];
    for (size_t i = begin; i < end; ++i) {
        const float v = interleaved[i * channels + channel];
        sum += double(v) * v;
        // Zero counts as positive, so digital silence has no crossings.
        if ((v >= 0) != (last >= 0)) ++crossings;
        last = v;
    }
    const double n = double(end - begin);
    stretch.level = std::sqrt(sum / n);
    stretch.crossingsPerSecond = double(crossings) * rate / n;
    return stretch;
}

}  // namespace testsupport
