/*
 * Makes media files for the import tests and measures what files decode to. tone() writes its
 * samples straight to a WAV, while mpeg4() has the ffmpeg command encode a generated source and
 * may then cut the result short. The two measuring functions read a file in blocks of 4096 frames
 * until a read returns 0.
 */
#include "ImportFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"

namespace importtest {
namespace fs = std::filesystem;

fs::path tone(const fs::path& path, double seconds, int rate, int channels, double frequency) {
    auto writer = platform::AudioFileWriter::create(path, platform::AudioFileWriter::Format::wav16, rate, channels);
    // Rounded, so a product that lands just below a whole number doesn't lose a frame.
    const auto frames = static_cast<int64_t>(std::llround(seconds * rate));
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t>(i * channels + c)] =
                0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    writer->write(samples.data(), frames);
    writer->close();
    return path;
}

// The path must not hold a single quote itself, as that would end the quoting.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -v error -nostdin -y " + arguments;
    // ASSERT_EQ returns from this function only; the caller carries on after a failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

double crossingsPerSecond(const fs::path& file) {
    auto audio = platform::AudioFile::open(file);
    std::vector<float> block(4096 * static_cast<size_t>(audio->channels()));
    int64_t crossings = 0, frames = 0;
    // Kept across blocks, so a crossing between two blocks counts too. Zero counts as positive.
    float last = 0;
    while (int64_t got = audio->read(block.data(), 4096)) {
        for (int64_t i = 0; i < got; ++i) {
            float v = block[static_cast<size_t>(i * audio->channels())];
            if ((v >= 0) != (last >= 0)) ++crossings;
            last = v;
        }
        frames += got;
    }
    return frames ? double(crossings) * audio->sampleRate() / double(frames) : 0;
}

double decodedSeconds(const fs::path& file) {
    auto audio = platform::AudioFile::open(file);
    std::vector<float> block(4096 * static_cast<size_t>(audio->channels()));
    int64_t frames = 0;
    while (int64_t got = audio->read(block.data(), 4096)) frames += got;
    return double(frames) / audio->sampleRate();
}

fs::path mpeg4(const fs::path& path, double seconds, bool video, double keep) {
    const std::string d = std::to_string(seconds);
    ffmpeg((video ? "-f lavfi -i testsrc=d=" + d + ":s=64x48:r=5 " : std::string()) + "-f lavfi -i sine=f=440:d=" + d +
           ":r=44100 " + (video ? "-c:v mpeg4 -ac 2 " : "-ac 1 ") + "-c:a aac -movflags +faststart " + quoted(path));
    // The index at the front survives the cut, so the file still announces its full length while
    // the end of its audio is gone.
    if (keep < 1) fs::resize_file(path, static_cast<uintmax_t>(double(fs::file_size(path)) * keep));
    return path;
}

}  // namespace importtest
