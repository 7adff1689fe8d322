// The Cohere front end against a torch/torchaudio reference, its frame
// arithmetic and edge cases, and the model constants and languages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brookvoice/Cohere/CohereAsrConfig.h"
#include "Brookvoice/Cohere/CohereMelSpectrogram.h"
#include "tests/support/TempDir.h"

namespace {

using brookvoice::CohereMelSpectrogram;
namespace Cohere = brookvoice::CohereAsrConfig;

// The values go in by position: rate, window, hop, bands, lowest and highest frequency,
// pre-emphasis, magnitude power, log guard, normalisation epsilon. At 16 kHz the window of 400 is
// 25 ms and the hop of 160 is 10 ms, which gives 100 frames a second.
CohereMelSpectrogram::Config recogniserConfig() {
    return {16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f};
}

// Two tones and white noise.
std::vector<float> testAudio(std::size_t n) {
    std::vector<float> audio(n);
    std::uint32_t seed = 777;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps by definition, so the fixed seed gives the same noise on each
        // run and a shorter signal is a prefix of a longer one.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^24 gives [0, 1), and the shift and
        // scale turn that into [-0.1, 0.1).
        const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 330 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t)) + noise;
    }
    return audio;
}

// Each case writes its audio as raw floats, lets the Python script compute the spectrogram into a
// second file, and compares that with compute() value by value. The script reports the frame
// counts on its standard output, which size the expected data.
TEST(CohereFrontEnd, MatchesTheTorchaudioReference) {
    struct Case {
        const char* name;
        CohereMelSpectrogram::Config config;
        std::size_t samples;
    };
    const Case cases[] = {
        {"recogniser settings", recogniserConfig(), 16000 * 3 / 2 + 37},
        {"window fills the FFT, magnitudes, no pre-emphasis",
         {16000, 512, 160, 128, 0.0f, 8000.0f, 0.0f, 1.0f, 1e-6f, 1e-5f}, 12345},
        {"short window, other hop and range, fractional power",
         {16000, 300, 100, 40, 300.0f, 7000.0f, 0.9f, 1.5f, 1e-5f, 1e-3f}, 8000},
        // One valid frame: no normalisation, the plain log energies, then zeros.
        {"one valid frame", recogniserConfig(), 160},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = testAudio(c.samples);
        const auto in = dir / "in.f32", out = dir / "out.f32";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the script opens it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                                  static_cast<std::streamsize>(audio.size() * sizeof(float)));
        const auto& k = c.config;
        char command[2048];
        // Nine significant digits are enough to carry a float through text without loss, so both
        // sides work with identical settings.
        std::snprintf(command, sizeof command,
                      "/usr/bin/python3 %s %s %s %lld %lld %lld %lld %.9g %.9g %.9g %.9g %.9g %.9g float64",
                      COHERE_MEL_REFERENCE_SCRIPT, in.c_str(), out.c_str(), static_cast<long long>(k.sampleRate),
                      static_cast<long long>(k.winLength), static_cast<long long>(k.hopLength),
                      static_cast<long long>(k.nMels), k.fMin, k.fMax, k.preemph, k.magPower, k.logZeroGuard,
                      k.cmvnEpsilon);
        FILE* pipe = popen(command, "r");
        ASSERT_NE(pipe, nullptr);
        long long frames = 0, valid = 0;
        double seconds = 0;
        // The output has to be read before pclose, which closes the pipe. The seconds are not
        // compared; they only count towards the three values expected.
        const int read = std::fscanf(pipe, "%lld %lld %lf", &frames, &valid, &seconds);
        // pclose waits for the script to end, so the output file is complete when it is opened
        // below. A failed script is reported with its command, ahead of the less telling count of
        // values.
        ASSERT_EQ(pclose(pipe), 0) << command;
        ASSERT_EQ(read, 3);

        std::ifstream reference(out, std::ios::binary);
        std::vector<float> expected(static_cast<std::size_t>(frames * k.nMels));
        reference.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 4));
        // A file shorter than frames * nMels floats sets the fail bit and stops the test here.
        ASSERT_TRUE(reference);

        const CohereMelSpectrogram mel(k);
        const auto ours = mel.compute(audio);
        EXPECT_EQ(ours.validFrames, valid);
        ASSERT_EQ(ours.mel.size(), static_cast<std::size_t>(k.nMels));
        // The reference lies band after band, so band m, frame t is at m * frames + t. Only the
        // largest difference is kept, which gives one verdict per case instead of thousands.
        double worst = 0;
        for (std::int64_t m = 0; m < k.nMels; ++m) {
            ASSERT_EQ(ours.mel[m].size(), static_cast<std::size_t>(frames));
            for (long long t = 0; t < frames; ++t)
                worst = std::max(worst, std::abs(static_cast<double>(ours.mel[m][t]) - expected[m * frames + t]));
        }
        EXPECT_LT(worst, 1e-4);
    }
}

// Valid frames are the whole hops in the audio, samples / 160 rounded down, and the spectrogram
// has one frame more: 160 samples give 1 valid of 2 frames, 159 give 0 of 1. The feature length is
// the valid count cut to 3500, so 600000 samples go from 3750 to 3500.
TEST(CohereFrontEnd, FrameCountsAndFixedLength) {
    const CohereMelSpectrogram mel(recogniserConfig());
    struct Case {
        std::size_t samples;
        std::int64_t frames, valid, featureLength;
    };
    for (const Case c : {Case{0, 1, 0, 0}, Case{159, 1, 0, 0}, Case{160, 2, 1, 1}, Case{560000, 3501, 3500, 3500},
                         Case{600000, 3751, 3750, 3500}}) {
        SCOPED_TRACE(c.samples);
        auto out = mel.compute(testAudio(c.samples));
        EXPECT_EQ(static_cast<std::int64_t>(out.mel[0].size()), c.frames);
        EXPECT_EQ(out.validFrames, c.valid);
        EXPECT_EQ(mel.validFrameCount(static_cast<std::int64_t>(c.samples)), c.valid);
        if (c.valid == 0) {
            for (const auto& row : out.mel)
                for (float v : row) ASSERT_EQ(v, 0.0f);
        }
        // The rows are moved out here, so the checks below use the expected frame count and no
        // longer out.mel.
        auto [fixed, featureLength] = CohereMelSpectrogram::padOrTruncate(std::move(out.mel), out.validFrames, 3500);
        EXPECT_EQ(featureLength, c.featureLength);
        ASSERT_EQ(fixed.size(), 128u);
        for (const auto& row : fixed) ASSERT_EQ(row.size(), 3500u);
        if (c.frames < 3500) {
            EXPECT_EQ(fixed[5][3499], 0.0f);  // padding is zeros
        }
    }
    // A negative sample count is treated as no audio, and an empty spectrogram has length 0
    // whatever valid count is claimed for it.
    EXPECT_EQ(mel.validFrameCount(-5), 0);
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 10, 3500).second, 0);
}

TEST(CohereFrontEnd, SilenceNormalisesToZeros) {
    // Every band is constant: its deviation is 0 and (v - mean) / eps is 0.
    const auto out = CohereMelSpectrogram(recogniserConfig()).compute(std::vector<float>(16000, 0.0f));
    for (const auto& row : out.mel)
        for (float v : row) ASSERT_EQ(v, 0.0f);
}

TEST(CohereFrontEnd, FftSizeAndRefusedConfigurations) {
    struct Case {
        std::int64_t winLength, nFFT;
    };
    // The FFT size is the smallest power of two that holds the window: 256 would be too short for
    // 257, so it becomes 512, while 512 stays as it is.
    for (const Case c : {Case{2, 2}, Case{257, 512}, Case{400, 512}, Case{512, 512}, Case{513, 1024}}) {
        auto config = recogniserConfig();
        config.winLength = c.winLength;
        EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), c.nFFT) << c.winLength;
    }
    // The unary plus turns each captureless lambda into a plain function pointer; without it the
    // list would mix three types and not compile.
    for (auto change : {+[](CohereMelSpectrogram::Config& c) { c.hopLength = 0; },
                        +[](CohereMelSpectrogram::Config& c) { c.winLength = 1; },
                        +[](CohereMelSpectrogram::Config& c) { c.nMels = -1; }}) {
        auto config = recogniserConfig();
        change(config);
        EXPECT_THROW(CohereMelSpectrogram{config}, std::invalid_argument);
    }
    // A transform the FFT library cannot take is an error, not the end of
    // the process; it fails before any window-sized table is built.
    auto config = recogniserConfig();
    // 2^31 + 1 rounds up to 2^32 = 4294967296, the size named in the message. The shift is done in
    // 64 bits because it would overflow an int.
    config.winLength = (std::int64_t{1} << 31) + 1;
    try {
        CohereMelSpectrogram mel(config);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FFT setup failed for n=4294967296");
    }
}

TEST(CohereFrontEnd, FilterBankEdges) {
    // Bins every 100 Hz; one band from 0 to 400 Hz centred on 200 Hz.
    const auto bank = CohereMelSpectrogram::slaneyMelFilter(800, 8, 1, 0.0, 400.0);
    ASSERT_EQ(bank.size(), 1u);
    ASSERT_EQ(bank[0].size(), 5u);
    // The triangle is scaled to unit area, 2 / width = 0.005 for 400 Hz. The bin at 100 Hz is
    // halfway up the slope, so its weight is 0.0025.
    const double scale = 2.0 / 400.0;
    EXPECT_EQ(bank[0][0], 0.0);  // on the left edge
    EXPECT_NEAR(bank[0][1], 0.5 * scale, 1e-12);
    EXPECT_NEAR(bank[0][2], 1.0 * scale, 1e-12);  // on the centre
    EXPECT_NEAR(bank[0][3], 0.5 * scale, 1e-12);
    EXPECT_NEAR(bank[0][4], 0.0, 1e-12);  // on the right edge
    // A band of no width (an empty range) gives bounded weights, not NaN.
    for (const auto& row : CohereMelSpectrogram::slaneyMelFilter(800, 8, 3, 300.0, 300.0))
        for (double w : row) EXPECT_TRUE(std::isfinite(w));
}

TEST(CohereConfig, LanguagesAndPrompts) {
    const auto& all = Cohere::allLanguages();
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all.front(), Cohere::Language::english);
    EXPECT_EQ(all.back(), Cohere::Language::korean);
    EXPECT_EQ(Cohere::languageFromRawValue("en"), Cohere::Language::english);
    EXPECT_EQ(Cohere::languageFromRawValue("vi"), Cohere::Language::vietnamese);
    // The match is exact: no case folding, no longer codes, no trimming of spaces.
    for (const char* bad : {"EN", "eng", "", "en "}) EXPECT_FALSE(Cohere::languageFromRawValue(bad)) << bad;
    for (auto language : all) EXPECT_EQ(Cohere::languageFromRawValue(Cohere::rawValue(language)), language);
    EXPECT_EQ(Cohere::englishName(Cohere::Language::greek), "Greek");
    EXPECT_EQ(Cohere::tokenId(Cohere::Language::spanish), 169);
    // The two prompts differ only at indexes 4 and 5, where the same language-dependent id stands
    // twice.
    EXPECT_EQ(Cohere::promptSequence(Cohere::Language::english),
              (std::array<std::int32_t, 10>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
    EXPECT_EQ(Cohere::promptSequence(Cohere::Language::korean),
              (std::array<std::int32_t, 10>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
    EXPECT_EQ(Cohere::chunkHopSeconds, 30.0f);
    EXPECT_EQ(Cohere::maxSamples, static_cast<std::int64_t>(Cohere::maxAudioSeconds) * Cohere::sampleRate);
}

}  // namespace
