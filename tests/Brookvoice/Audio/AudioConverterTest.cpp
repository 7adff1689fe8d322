#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "Brookvoice/Audio/AudioConverter.h"
#include "platform/media/AudioFileWriter.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

namespace {

// The last channel a 0.5 tone, every other channel silent.
std::vector<float> lastTone(double rate, int64_t frames, int channels) {
    std::vector<float> out(frames * channels, 0.0f);
    for (int64_t i = 0; i < frames; ++i)
        out[i * channels + channels - 1] = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * i / rate));
    return out;
}

double rms(const std::vector<float>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
}

}  // namespace

TEST(AudioConverter, ConvertsFilesOfEveryKindToSixteenKilohertzMixingEveryChannel) {
    testsupport::TempDir dir;
    struct Case { const char* name; double rate; int channels; int64_t frames; double tolerance; };
    // Lossy formats may differ by the codec's frame rounding; PCM is exact to the resampler's rounding.
    for (const auto& c : {Case{"a.wav", 44100, 2, 44100 * 2 + 7, 1}, Case{"b.caf", 48000, 1, 48000, 1},
                          Case{"c.wav", 16000, 2, 16003, 0}, Case{"d.caf", 8000, 3, 8000 * 3, 1},
                          Case{"e.m4a", 48000, 2, 48000 * 2, 16}, Case{"f.mp3", 44100, 2, 44100 * 2, 1200},
                          Case{"g.mp3", 22050, 1, 22050 * 2, 1200}}) {
        const fs::path path = dir / c.name;
        auto frames = lastTone(c.rate, c.frames, c.channels);
        if (path.extension() == ".mp3") {
            fs::path wav = dir / (std::string(c.name) + ".wav");
            auto w = platform::AudioFileWriter::create(wav, platform::AudioFileWriter::Format::wav16, c.rate, c.channels);
            w->write(frames.data(), c.frames);
            w->close();
            std::string cmd = "ffmpeg -v error -y -i '" + wav.string() + "' -c:a libmp3lame -b:a 128k '" + path.string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
        } else {
            auto format = path.extension() == ".m4a"   ? platform::AudioFileWriter::Format::aac
                          : path.extension() == ".wav" ? platform::AudioFileWriter::Format::wav16
                                                       : platform::AudioFileWriter::Format::caf16;
            auto w = platform::AudioFileWriter::create(path, format, c.rate, c.channels);
            w->write(frames.data(), c.frames);
            w->close();
        }
        auto samples = AudioConverter().resampleAudioFile(path);
        const double expected = double(c.frames) * 16000 / c.rate;
        EXPECT_NEAR(double(samples.size()), expected, c.tolerance) << c.name;
        ASSERT_GT(samples.size(), 4000u) << c.name;
        // Every channel mixed: the tone of amplitude 0.5 (rms 0.354) on the
        // last one alone is heard at its own level, however many channels.
        EXPECT_NEAR(rms(samples, 2000, samples.size() - 2000), 0.354, 0.03) << c.name;
    }
    EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "missing.wav"), std::exception);
}

TEST(AudioConverter, EmptyFileAndEmptyOrSameRateArrays) {
    testsupport::TempDir dir;
    platform::AudioFileWriter::create(dir / "empty.wav", platform::AudioFileWriter::Format::wav16, 44100, 1)->close();
    EXPECT_TRUE(AudioConverter().resampleAudioFile((dir / "empty.wav").string()).empty());
    AudioConverter converter;
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    std::vector<float> same{0.1f, -0.2f, 0.3f};
    EXPECT_EQ(converter.resample(same, 16000), same);
    EXPECT_NEAR(double(converter.resample(std::vector<float>(44100, 0.1f), 44100).size()), 16000, 1);
}

TEST(AudioConverter, BuffersByChannelCount) {
    AudioConverter converter;
    // Already the target form: copied.
    PCMBuffer target{AudioFormat::monoFloat(16000), 3, {0.1f, 0.2f, 0.3f}};
    EXPECT_EQ(converter.resampleBuffer(target), target.samples);
    // Two channels at the target rate, either layout: a few frames, too
    // few for the mix to learn from, are their average, so sound on the
    // right channel alone is kept.
    PCMBuffer stereo{{16000, 2, true}, 3, {0, 0.2f, 0, 0.4f, 0, 0.6f}};
    PCMBuffer planar{{16000, 2, false}, 3, {0, 0, 0, 0.2f, 0.4f, 0.6f}};
    for (const auto* b : {&stereo, &planar}) {
        auto mixed = converter.resampleBuffer(*b);
        ASSERT_EQ(mixed.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(mixed[i], 0.1f * float(i + 1));
    }
    // Two sides in opposite phase: added the right way round, each at its
    // share (1 and 0.6 of the tone give 1/1.6 and 0.6/1.6), once the mix
    // has heard them, not their average's near silence.
    PCMBuffer opposed{{16000, 2, false}, 1600, std::vector<float>(3200)};
    for (int64_t i = 0; i < 1600; ++i) {
        opposed.samples[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
        opposed.samples[1600 + i] = -0.6f * opposed.samples[i];
    }
    const auto heard = converter.resampleBuffer(opposed);
    ASSERT_EQ(heard.size(), 1600u);
    for (size_t i = 800; i < 1600; ++i) ASSERT_NEAR(heard[i], opposed.samples[i] * 1.36f / 1.6f, 2e-3) << i;
    // Four channels at the target rate: the per-frame average.
    PCMBuffer four{{16000, 4, true}, 2, {1, 2, 3, 4, 0, 0, 0, 4}};
    EXPECT_EQ(converter.resampleBuffer(four), std::vector<float>({2.5f, 1.0f}));
    // Four channels at 48 kHz: every third averaged frame.
    PCMBuffer fast{{48000, 4, false}, 10, std::vector<float>(40)};
    for (int64_t i = 0; i < 10; ++i) fast.samples[i] = float(i) * 4;  // channel 0; others 0
    auto out = converter.resampleBuffer(fast);
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], float(3 * i));
}

TEST(AudioConverter, MalformedBuffersAreRefusedNotRead) {
    AudioConverter converter;
    struct Case {
        const char* what;
        PCMBuffer buffer;
    };
    const Case cases[] = {
        {"target form, fewer samples than frames", {AudioFormat::monoFloat(16000), 1000, {0.1f, 0.2f}}},
        {"four channels at rate 0", {{0, 4, true}, 2, std::vector<float>(8, 0.5f)}},
        {"four channels at a negative rate", {{-48000, 4, true}, 2, std::vector<float>(8, 0.5f)}},
        {"two channels, fewer samples than frames", {{48000, 2, true}, 1000, {0.1f, 0.2f}}},
    };
    for (const auto& c : cases) EXPECT_THROW(converter.resampleBuffer(c.buffer), AudioConverterError) << c.what;
}
