/*
 * Tests the log-mel spectrogram against a separate Python script and then against hand-derived
 * frame counts, padding and edge cases. Generated audio goes to the script through raw float
 * files, and its result is compared frame by frame with the C++ output. Two layouts recur:
 * computeFlat() stores band by band, at b * numFrames + t, and computeFlatTransposed() frame by
 * frame, at t * nMels + b. melLength counts the real frames, while numFrames also counts padding
 * and gives the size of the buffer.
 */
#include "Brookvoice/Foundation/AudioMelSpectrogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

using brookvoice::AudioMelSpectrogram;
using Mode = AudioMelSpectrogram::LogFloorMode;
using Padding = AudioMelSpectrogram::PaddingMode;

namespace {

// Deterministic speech-like test audio: two tones and white noise.
std::vector<float> testAudio(std::size_t n, int sampleRate) {
    std::vector<float> audio(n);
    // The unsigned arithmetic wraps at 2^32 by definition, so each run gives the same noise. The
    // upper 24 bits fit a float exactly and scale to [-0.1, 0.1). Both tones lie below 4000 Hz,
    // the limit for the 8000 Hz configuration.
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
        const double t = static_cast<double>(i) / sampleRate;
        audio[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t) + 0.25 * std::sin(2 * M_PI * 2900 * t)) + noise;
    }
    return audio;
}

std::vector<float> readFloats(const std::filesystem::path& path) {
    // Opening at the end makes tellg() return the file size. The file must already exist, so
    // callers check first that the script succeeded.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<float> values(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

std::unique_ptr<AudioMelSpectrogram> eouConfiguration(std::int64_t padTo = 1) {
    return std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, padTo, 5.9604645e-08f,
                                                 Mode::additive, false);
}

}  // namespace

TEST(AudioMelSpectrogram, MatchesTheIndependentReference) {
    struct Config {
        int sampleRate, nMels, nFFT, hop, win;
        float preemph, floor;
        Mode mode;
        bool periodic;
    };
    const Config configs[] = {
        {16000, 128, 512, 160, 400, 0.97f, 5.9604645e-08f, Mode::additive, false},  // recognisers
        {8000, 23, 200, 80, 200, 0.0f, 1e-10f, Mode::clamped, true},                  // odd DFT length
    };
    testsupport::TempDir dir;
    for (const auto& c : configs) {
        // The extra 37 samples leave a partial hop at the end: 24037 is 150 hops of 160 plus 37.
        const auto audio = testAudio(static_cast<std::size_t>(c.sampleRate) * 3 / 2 + 37, c.sampleRate);
        const auto in = dir / "in.f32", out = dir / "out.f32";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the script opens it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                                  static_cast<std::streamsize>(audio.size() * sizeof(float)));
        char command[1024];
        // Nine significant digits carry a float through decimal text without loss, so both sides
        // use the same pre-emphasis and floor.
        std::snprintf(command, sizeof command, "/usr/bin/python3 %s %s %s %d %d %d %d %d %.9g %.9g %s %d",
                      MEL_REFERENCE_SCRIPT, in.c_str(), out.c_str(), c.sampleRate, c.nMels, c.nFFT, c.hop, c.win,
                      c.preemph, c.floor, c.mode == Mode::additive ? "additive" : "clamped", c.periodic ? 1 : 0);
        ASSERT_EQ(std::system(command), 0) << command;
        const auto ref = readFloats(out);
        AudioMelSpectrogram mel(c.sampleRate, c.nMels, c.nFFT, c.hop, c.win, c.preemph, 1, c.floor, c.mode, c.periodic);
        const auto ours = mel.computeFlatTransposed(audio);
        const std::size_t referenceFrames = ref.size() / c.nMels;
        // Our frame count follows the window length, the reference's the hop
        // alone; they agree on every frame both have.
        const std::size_t frames = std::min<std::size_t>(referenceFrames, ours.melLength);
        // Limits the disagreement over frame counts to one, so a much too short result cannot pass
        // by comparing only a few frames.
        ASSERT_GE(frames, referenceFrames - 1);
        double worst = 0;
        for (std::size_t i = 0; i < frames * c.nMels; ++i) worst = std::max(worst, double(std::fabs(ours.mel[i] - ref[i])));
        EXPECT_LT(worst, 2e-3) << "nFFT " << c.nFFT;

        // The mel-major form holds the same values, transposed.
        const auto flat = mel.computeFlat(audio);
        ASSERT_EQ(flat.melLength, ours.melLength);
        for (std::int64_t t = 0; t < ours.melLength; ++t)
            for (int b = 0; b < c.nMels; ++b) ASSERT_EQ(flat.mel[b * flat.numFrames + t], ours.mel[t * c.nMels + b]);
    }
}

TEST(AudioMelSpectrogram, FrameCountsPaddingAndEmptyResults) {
    auto mel = eouConfiguration(8);
    const auto audio = testAudio(16000, 16000);
    auto flat = mel->computeFlat(audio);
    // 16000 samples at a hop of 160 give 100 + 1 frames, and padTo = 8 rounds the buffer up to
    // 104. The three added frames hold plain 0, not the logarithm of the floor.
    EXPECT_EQ(flat.melLength, 101);
    EXPECT_EQ(flat.numFrames, 104);
    for (int b = 0; b < 128; ++b)
        for (int t = 101; t < 104; ++t) ASSERT_EQ(flat.mel[b * 104 + t], 0.0f);
    auto transposed = mel->computeFlatTransposed(audio);
    EXPECT_EQ(transposed.numFrames, 104);
    for (std::size_t i = 101 * 128; i < transposed.mel.size(); ++i) ASSERT_EQ(transposed.mel[i], 0.0f);
    EXPECT_NE(transposed.mel[100 * 128], 0.0f);

    // Empty audio gives a single zero frame with melLength 0, so the buffer is never empty. The
    // rounding to 8 frames does not apply here.
    for (auto result : {mel->computeFlat({}), mel->computeFlatTransposed({})}) {
        EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(result.melLength, 0);
        EXPECT_EQ(result.numFrames, 1);
    }

    auto plain = eouConfiguration();
    struct Case { std::size_t samples; std::int64_t frames; };
    // Pre-padded audio gets no padding of its own, so only whole windows count: (1000 - 400) / 160
    // + 1 = 4, exactly 400 samples give 1, and 300 give none, though the buffer keeps one frame.
    for (auto c : {Case{1000, 4}, Case{400, 1}, Case{300, 0}}) {
        auto r = plain->computeFlatTransposed(std::span(audio.data(), c.samples), 0.0f, Padding::prePadded);
        EXPECT_EQ(r.melLength, c.frames) << c.samples;
        EXPECT_EQ(r.numFrames, std::max<std::int64_t>(c.frames, 1)) << c.samples;
    }
}

TEST(AudioMelSpectrogram, ExpectedFrameCountBeyondTheAudioGivesFloorFrames) {
    auto mel = eouConfiguration();
    const auto audio = testAudio(1600, 16000);  // 11 frames of its own
    auto r = mel->computeFlatTransposed(audio, 0.0f, Padding::center, 20);
    EXPECT_EQ(r.melLength, 20);
    const float floorLog = std::log(5.9604645e-08f);
    EXPECT_NEAR(floorLog, -16.635532f, 1e-5);
    // Frame 19 is centred on sample 3040, so its 400-sample window lies wholly past the 1600
    // samples. Its energy is 0 and the additive floor alone remains.
    for (int b = 0; b < 128; ++b) EXPECT_EQ(r.mel[19 * 128 + b], floorLog);
    // Frame 11 is centred on sample 1760 and its window starts at 1560, so it still covers the
    // last 40 samples.
    EXPECT_NE(r.mel[11 * 128 + 20], floorLog);  // partly overlapping: a shortened window
    // Asking for fewer frames only cuts the result short; the three that remain must equal the
    // start of the longer run bit for bit.
    auto fewer = mel->computeFlatTransposed(audio, 0.0f, Padding::center, 3);
    EXPECT_EQ(fewer.melLength, 3);
    EXPECT_EQ(std::vector<float>(fewer.mel.begin(), fewer.mel.end()),
              std::vector<float>(r.mel.begin(), r.mel.begin() + 3 * 128));

    // The previous sample feeds the first pre-emphasised value only.
    auto withLast = mel->computeFlatTransposed(audio, 0.9f);
    auto withoutLast = mel->computeFlatTransposed(audio, 0.0f);
    EXPECT_NE(withLast.mel[0 * 128 + 10], withoutLast.mel[0 * 128 + 10]);
    // Frame 5 is centred on sample 800, far enough from sample 0 that a change there cannot reach
    // it.
    EXPECT_EQ(withLast.mel[5 * 128 + 10], withoutLast.mel[5 * 128 + 10]);
}

TEST(AudioMelSpectrogram, WindowsAndFilterBank) {
    auto symmetric = AudioMelSpectrogram::makeHannWindow(400, false);
    EXPECT_EQ(symmetric.front(), 0.0f);
    EXPECT_NEAR(symmetric.back(), 0.0f, 1e-6);
    // The symmetric window spans 399 intervals, so its peak falls between two samples and the
    // middle pair is equal. The periodic one spans 400, which puts the peak on sample 200 and
    // leaves the last value above 0.
    EXPECT_EQ(symmetric[199], symmetric[200]);
    auto periodic = AudioMelSpectrogram::makeHannWindow(400, true);
    EXPECT_EQ(periodic.front(), 0.0f);
    EXPECT_GT(periodic.back(), 0.0f);
    EXPECT_EQ(std::max_element(periodic.begin(), periodic.end()) - periodic.begin(), 200);
    EXPECT_TRUE(AudioMelSpectrogram::makeHannWindow(0, false).empty());

    const auto bank = AudioMelSpectrogram::makeMelFilterbank(512, 128, 16000, 0.0f, 8000.0f);
    ASSERT_EQ(bank.size(), 128u);
    for (const auto& row : bank) {
        // A 512-point transform of real input has 512 / 2 + 1 = 257 distinct bins.
        ASSERT_EQ(row.size(), 257u);
        // A triangle: rises, then falls, zero elsewhere.
        std::size_t k = 0;
        while (k < row.size() && row[k] == 0.0f) ++k;
        const std::size_t peak = std::max_element(row.begin(), row.end()) - row.begin();
        for (std::size_t j = k + 1; j <= peak; ++j) ASSERT_GE(row[j], row[j - 1]);
        for (std::size_t j = peak + 1; j < row.size(); ++j) ASSERT_LE(row[j], row[j - 1]);
    }
    // This mel scale puts 1000 Hz at about 15; the common logarithmic formula with 2595 and 700
    // would give about 1000.
    EXPECT_NEAR(AudioMelSpectrogram::hzToMel(1000.0f), 15.000001f, 1e-6);
    EXPECT_NEAR(AudioMelSpectrogram::melToHz(AudioMelSpectrogram::hzToMel(3000.0f)), 3000.0f, 0.01f);

    // A hop of 0 would never advance, and a 400-sample window does not fit a 256-point transform;
    // both are refused at construction.
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 512, 0, 400), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 256, 160, 400), std::invalid_argument);
}
