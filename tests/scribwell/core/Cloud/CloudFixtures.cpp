/*
 * Makes short WAV files for the cloud engine tests and lists what a folder holds.
 */
#include "CloudFixtures.h"

#include <algorithm>
#include <cmath>

#include "platform/media/AudioFileWriter.h"

namespace cloudtest {

void writeTone(const std::filesystem::path& path, double seconds, int channels, double rate) {
    auto writer = platform::AudioFileWriter::create(path, platform::AudioFileWriter::Format::wav16, rate, channels);
    const auto frames = static_cast<int64_t>(seconds * rate);
    std::vector<float> block(4096 * static_cast<size_t>(channels));
    // Writes at most 4096 frames a turn: one second at 16000 Hz takes three full blocks and one of
    // 3712. The phase counts from done + f, so the tone runs on unbroken across blocks.
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min<int64_t>(4096, frames - done);
        for (int64_t f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c)
                block[f * channels + c] =
                    0.1f * std::sin(2 * M_PI * (220.0 * (c + 1)) * static_cast<double>(done + f) / rate);
        writer->write(block.data(), n);
        done += n;
    }
    writer->close();
}

std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With ec, a folder that can't be opened gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace cloudtest
