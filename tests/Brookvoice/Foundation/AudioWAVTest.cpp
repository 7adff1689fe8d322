#include "Brookvoice/Foundation/AudioWAV.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using brookvoice::AudioWAV;

namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::int16_t s16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& wav) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) out.push_back(s16(wav, i));
    return out;
}

}  // namespace

TEST(AudioWAV, HeaderLayout) {
    const float zero[] = {0.0f};
    const auto wav = AudioWAV::data(zero, 16000, false);
    ASSERT_EQ(wav.size(), 46u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(u32(wav, 4), 38u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(wav, 16), 16u);
    EXPECT_EQ(s16(wav, 20), 1);
    EXPECT_EQ(s16(wav, 22), 1);
    EXPECT_EQ(u32(wav, 24), 16000u);
    EXPECT_EQ(u32(wav, 28), 32000u);
    EXPECT_EQ(s16(wav, 32), 2);
    EXPECT_EQ(s16(wav, 34), 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(u32(wav, 40), 2u);
    EXPECT_EQ(s16(wav, 44), 0);

    const auto empty = AudioWAV::data({}, 16000, true);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(u32(empty, 4), 36u);
    EXPECT_EQ(u32(empty, 40), 0u);

    const auto odd = AudioWAV::data({}, 22050.7, false);
    EXPECT_EQ(u32(odd, 24), 22050u);
    EXPECT_EQ(u32(odd, 28), 44101u);
}

TEST(AudioWAV, QuantisationAndNormalisation) {
    const float raw[] = {1.0f, 2.0f, -1.0f, -3.0f, 0.5f, -0.5f, NAN};
    EXPECT_EQ(samplesOf(AudioWAV::data(raw, 16000, false)),
              (std::vector<std::int16_t>{32767, 32767, -32767, -32767, 16383, -16383, 32767}));
    const float quiet[] = {0.25f, -0.5f};
    EXPECT_EQ(samplesOf(AudioWAV::data(quiet, 24000, true)), (std::vector<std::int16_t>{16383, -32767}));
    const float zeros[] = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(AudioWAV::data(zeros, 24000, true), AudioWAV::data(zeros, 24000, false));
}

TEST(AudioWAV, RatesOutsideTheHeaderAreErrors) {
    const float one[] = {0.1f};
    EXPECT_THROW(AudioWAV::data(one, 5e9, false), brookvoice::AudioWAVError);  // rate too large
    EXPECT_THROW(AudioWAV::data(one, 3e9, false), brookvoice::AudioWAVError);  // doubled rate too large
    EXPECT_THROW(AudioWAV::data(one, -1.0, false), brookvoice::AudioWAVError);
}
