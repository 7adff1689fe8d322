// A stream of buffers converted by one mixer and one resampler: the chunks'
// edges leave no mark, and the level is that of one whole conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Audio/AudioStreamConverter.h"

using namespace brookvoice;

namespace {

constexpr double streamRate = 48000;

// Two channels, interleaved: a 440 Hz tone of 0.5 on the left, nothing on the right.
std::vector<float> leftStereoTone(int64_t frames) {
    std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
    for (int64_t i = 0; i < frames; ++i) out[static_cast<size_t>(i) * 2] = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(i) / streamRate));
    return out;
}

// The stream in chunks of `chunk` frames, through one converter.
std::vector<float> convertedInChunks(const std::vector<float>& stereo, int64_t chunk) {
    AudioStreamConverter converter(16000);
    std::vector<float> out;
    const int64_t frames = int64_t(stereo.size() / 2);
    for (int64_t at = 0; at < frames; at += chunk) {
        const int64_t n = std::min(chunk, frames - at);
        PCMBuffer buffer{AudioFormat{streamRate, 2, true}, n, std::vector<float>(stereo.begin() + at * 2, stereo.begin() + (at + n) * 2)};
        const auto part = converter.convert(buffer);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

double streamRms(const std::vector<float>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
}

float largestStreamStep(const std::vector<float>& v, size_t from, size_t to) {
    float step = 0;
    for (size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(v[i] - v[i - 1]));
    return step;
}

}  // namespace

TEST(AudioStreamConverter, AOneSidedToneInSmallChunksComesOutAsOneWholeConversion) {
    const auto stereo = leftStereoTone(int64_t(streamRate) * 2);
    const auto whole = convertedInChunks(stereo, int64_t(stereo.size() / 2));
    // Past the first tenth of a second, which the mixer takes to hear the
    // channels, and short of the resampler's tail.
    const size_t from = 1600, to = whole.size() - 200;
    const double level = streamRms(whole, from, to);
    const float toneStep = largestStreamStep(whole, from, to);
    ASSERT_GT(level, 0.3);  // the tone at its own level, not half of it
    for (const int64_t chunk : {int64_t(480), int64_t(1920)}) {  // 10 ms and 40 ms
        const auto chunked = convertedInChunks(stereo, chunk);
        ASSERT_GE(chunked.size(), to) << chunk;
        EXPECT_NEAR(20 * std::log10(streamRms(chunked, from, to) / level), 0.0, 0.05) << chunk;
        EXPECT_LE(largestStreamStep(chunked, from, to), toneStep * 1.05f) << chunk;
        float apart = 0;
        for (size_t i = from; i < to; ++i) apart = std::max(apart, std::abs(chunked[i] - whole[i]));
        EXPECT_LT(apart, 1e-3f) << chunk;
    }
}

// A buffer of another format begins the stream anew in it; one that holds
// fewer samples than it claims is refused.
TEST(AudioStreamConverter, FollowsAChangeOfFormatAndRefusesAShortBuffer) {
    AudioStreamConverter converter(16000);
    PCMBuffer stereo{AudioFormat{streamRate, 2, true}, 4800, std::vector<float>(9600, 0.25f)};
    EXPECT_NEAR(double(converter.convert(stereo).size()), 1600.0, 64.0);
    PCMBuffer mono{AudioFormat{16000, 1, false}, 160, std::vector<float>(160, 0.5f)};
    const auto same = converter.convert(mono);
    ASSERT_EQ(same.size(), 160u);
    EXPECT_EQ(same.front(), 0.5f);
    PCMBuffer shortOne{AudioFormat{streamRate, 2, false}, 100, std::vector<float>(150, 0.0f)};
    EXPECT_THROW(converter.convert(shortOne), AudioConverterError);
    PCMBuffer noRate{AudioFormat{0, 1, false}, 10, std::vector<float>(10, 0.0f)};
    EXPECT_THROW(converter.convert(noRate), AudioConverterError);
}
