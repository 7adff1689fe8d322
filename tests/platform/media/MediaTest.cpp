#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <vector>

#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/DownMix.h"
#include "platform/media/MediaInfo.h"
#include "platform/media/MonoAudioStream.h"
#include "platform/media/Mp4Length.h"
#include "platform/fs/OpenFolder.h"
#include "platform/media/Resampler.h"
#include "tests/support/JoinedAudio.h"
#include "tests/support/OddFiles.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {
std::vector<float> tone(double freq, double rate, int64_t frames, float amp = 0.5f) {
    std::vector<float> out(frames);
    for (int64_t i = 0; i < frames; ++i) out[i] = amp * std::sin(2 * std::numbers::pi * freq * i / rate);
    return out;
}

std::vector<float> readAll(AudioFile& f) {
    std::vector<float> all, block(4096 * f.channels());
    while (int64_t n = f.read(block.data(), 4096)) all.insert(all.end(), block.begin(), block.begin() + n * f.channels());
    return all;
}
}  // namespace

TEST(Resampler, LengthsFollowTheRateRatio) {
    struct Case { double in, out; int64_t frames; };
    for (auto c : {Case{48000, 16000, 48000}, Case{44100, 16000, 44100 * 2 + 17}, Case{16000, 48000, 1600}, Case{22050, 16000, 1000}}) {
        auto in = tone(440, c.in, c.frames);
        auto out = Resampler::convert(in.data(), c.frames, c.in, c.out);
        double expected = c.frames * c.out / c.in;
        EXPECT_NEAR(double(out.size()), expected, 2.0) << c.in << "->" << c.out;
    }
    std::vector<float> same{1, 2, 3};
    EXPECT_EQ(Resampler::convert(same.data(), 3, 16000, 16000), same);
}

TEST(AudioFileWriter, Pcm16CafRoundTripsAndClips) {
    testsupport::TempDir dir;
    std::vector<float> frames{0.5f, -0.25f, 1.5f, -2.0f, 0.0f, 0.125f};  // three stereo frames
    auto w = AudioFileWriter::create(dir / "t.caf", AudioFileWriter::Format::caf16, 48000, 2);
    w->write(frames.data(), 3);
    w->close();
    auto f = AudioFile::open(dir / "t.caf");
    EXPECT_EQ(f->channels(), 2);
    EXPECT_EQ(f->frames(), 3);
    EXPECT_EQ(f->sampleRate(), 48000);
    auto back = readAll(*f);
    ASSERT_EQ(back.size(), 6u);
    EXPECT_NEAR(back[0], 0.5f, 1e-4);
    EXPECT_NEAR(back[1], -0.25f, 1e-4);
    EXPECT_NEAR(back[2], 1.0f, 1e-3);  // clipped, not wrapped
    EXPECT_NEAR(back[3], -1.0f, 1e-3);
}

TEST(AudioFileWriter, AacKeepsLengthAndChannels) {
    testsupport::TempDir dir;
    const int64_t n = 48000 * 2 + 333;
    auto left = tone(440, 48000, n), right = tone(1000, 48000, n, 0.0f);
    std::vector<float> inter(n * 2);
    for (int64_t i = 0; i < n; ++i) inter[2 * i] = left[i], inter[2 * i + 1] = right[i];
    auto w = AudioFileWriter::create(dir / "a.m4a", AudioFileWriter::Format::aac, 48000, 2, 128000);
    w->write(inter.data(), n);
    w->close();
    auto f = AudioFile::open(dir / "a.m4a");
    EXPECT_EQ(f->channels(), 2);
    EXPECT_EQ(f->sampleRate(), 48000);
    auto back = readAll(*f);
    // The encoder's padding of the last frame is not read back; the container
    // keeps the length to the millisecond.
    EXPECT_NEAR(double(back.size() / 2), double(n), 48);
    EXPECT_NEAR(double(f->frames()), double(n), 48);
    double energyL = 0, energyR = 0;
    for (size_t i = 0; i + 1 < back.size(); i += 2) energyL += back[i] * back[i], energyR += back[i + 1] * back[i + 1];
    EXPECT_GT(energyL, 1000 * (energyR + 1e-9));
}

// A seek lands where it was asked, in a PCM file and in a compressed one
// (within a packet), also back after the end and past the end.
TEST(AudioFile, SeeksToTheFrameAsked) {
    testsupport::TempDir dir;
    // Three seconds: silence, a tone, silence.
    const int64_t second = 48000;
    std::vector<float> signal(3 * second, 0.0f);
    const auto middle = tone(440, 48000, second);
    std::copy(middle.begin(), middle.end(), signal.begin() + second);
    auto level = [](const std::vector<float>& samples, int64_t from, int64_t count) {
        double sum = 0;
        for (int64_t i = from; i < from + count; ++i) sum += samples[i] * samples[i];
        return std::sqrt(sum / double(count));
    };
    struct Case {
        const char* name;
        AudioFileWriter::Format format;
        int64_t within;  // how far from the frame asked the audio may start
    };
    for (const auto& c : {Case{"t.caf", AudioFileWriter::Format::caf16, 0}, Case{"t.m4a", AudioFileWriter::Format::aac, 1024}}) {
        SCOPED_TRACE(c.name);
        auto w = AudioFileWriter::create(dir / c.name, c.format, 48000, 1, 96000);
        w->write(signal.data(), 3 * second);
        w->close();
        auto f = AudioFile::open(dir / c.name);
        std::vector<float> block(second);
        // Half a second before the tone: silence, then the tone where it begins.
        f->seek(second / 2);
        EXPECT_EQ(f->position(), second / 2);
        ASSERT_EQ(f->read(block.data(), second), second);
        EXPECT_LT(level(block, 0, second / 2 - c.within - 512), 0.02);
        EXPECT_GT(level(block, second / 2 + c.within + 512, second / 2 - c.within - 512), 0.3);
        // Into the tone after reading to the end.
        readAll(*f);
        f->seek(second * 3 / 2);
        ASSERT_EQ(f->read(block.data(), 4096), 4096);
        EXPECT_GT(level(block, 0, 4096), 0.3);
        // Back to the start: all of it again.
        f->seek(0);
        EXPECT_NEAR(double(readAll(*f).size()), double(3 * second), double(c.within + 48));
        // Past the end: nothing.
        f->seek(10 * second);
        EXPECT_EQ(f->read(block.data(), 4096), 0);
    }
}

// The movie header's length, read without the codecs, is the length the
// codecs find; what is no MPEG-4 file, or a damaged one, declares nothing.
TEST(Mp4Length, IsTheLengthTheCodecsDeclareAndNothingForWhatIsNoMovie) {
    testsupport::TempDir dir;
    const int64_t n = 48000 * 3 + 4321;
    std::vector<float> frames = tone(440, 48000, n);
    auto w = AudioFileWriter::create(dir / "a.m4a", AudioFileWriter::Format::aac, 48000, 1, 64000);
    w->write(frames.data(), n);
    w->close();
    const OpenFolder folder(dir.path());
    const auto declared = mp4DeclaredSeconds(folder.open("a.m4a", SIZE_MAX));
    ASSERT_TRUE(declared);
    auto f = AudioFile::open(dir / "a.m4a");
    // The movie header counts whole milliseconds.
    EXPECT_NEAR(*declared, double(f->frames()) / f->sampleRate(), 0.0015);
    EXPECT_NEAR(*declared, double(n) / 48000, 0.0015);

    std::ifstream in(dir / "a.m4a", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const struct {
        const char* what;
        std::string bytes;
    } nothing[] = {
        {"empty", ""},
        {"text", "not audio at all"},
        {"a WAV header", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)},
        {"cut before its movie box ends", whole.substr(0, whole.size() - 40)},
        {"a box longer than the file", std::string("\0\0\0\x18" "ftypM4A ", 12) + std::string("\xff\xff\xff\xf0moov", 8)},
    };
    for (const auto& c : nothing) {
        SCOPED_TRACE(c.what);
        dir.write("odd.m4a", c.bytes);
        EXPECT_EQ(mp4DeclaredSeconds(folder.open("odd.m4a", SIZE_MAX)), std::nullopt);
    }
}

TEST(AudioFile, MissingAndGarbageFilesFail) {
    testsupport::TempDir dir;
    EXPECT_THROW(AudioFile::open(dir / "none.wav"), MediaError);
    EXPECT_THROW(AudioFile::open(dir.write("x.m4a", "not audio at all")), MediaError);
}

// Files joined end to end change their channels (and rate) part-way: every
// frame is converted by what it is, into the channels and rate the file
// began with, so the whole file is read and the mono part is heard whole on
// both channels, at its own level, after the stereo part.
TEST(AudioFile, AStreamThatChangesItsChannelsOrRatePartWayIsReadWhole) {
    using testsupport::JoinedAudio;
    testsupport::TempDir dir;
    for (const JoinedAudio& joined :
         {JoinedAudio{JoinedAudio::Format::mp3}, JoinedAudio{JoinedAudio::Format::adts},
          JoinedAudio{JoinedAudio::Format::mp3, 1.5, 1.0, 44100, 22050},
          JoinedAudio{JoinedAudio::Format::adts, 1.5, 1.0, 48000, 16000}}) {
        SCOPED_TRACE(joined.label());
        const auto file = joined.make(dir.path(), "joined");
        auto audio = AudioFile::open(file);
        ASSERT_EQ(audio->channels(), 2);
        ASSERT_EQ(audio->sampleRate(), joined.stereoRate);
        const auto all = readAll(*audio);
        const double rate = audio->sampleRate();
        const double seconds = double(all.size() / 2) / rate;
        // Each piece carries its encoder's padding: a few hundredths at most.
        EXPECT_NEAR(seconds, joined.stereoSeconds + joined.monoSeconds, 0.15);
        EXPECT_EQ(audio->position(), int64_t(all.size() / 2));
        const double monoFrom = joined.stereoSeconds + 0.2;
        for (int channel : {0, 1}) {
            const auto stereo = testsupport::stretchOf(all, 2, channel, rate, 0.2, joined.stereoSeconds - 0.2);
            EXPECT_NEAR(stereo.crossingsPerSecond, 880, 30) << channel;
            // The mono part: the 1 kHz tone whole on each channel, at the
            // level of the generator's sine (an amplitude of 1/8).
            const auto mono = testsupport::stretchOf(all, 2, channel, rate, monoFrom, seconds - 0.2);
            EXPECT_NEAR(mono.crossingsPerSecond, 2000, 60) << channel;
            EXPECT_NEAR(mono.level, 0.125 / std::sqrt(2.0), 0.015) << channel;
        }
        // The import's reader, mixing every channel at 16 kHz, takes it whole too.
        MonoAudioStream mixed(AudioFile::open(file), 16000, MonoAudioStream::averageChannels);
        std::vector<float> out(16000 * 4);
        int64_t got = 0, step;
        while ((step = mixed.read(out.data() + got, 999)) > 0) got += step;
        EXPECT_NEAR(double(got) / 16000, seconds, 0.01);
        out.resize(static_cast<size_t>(got));
        EXPECT_NEAR(testsupport::stretchOf(out, 1, 0, 16000, monoFrom, seconds - 0.2).crossingsPerSecond, 2000, 60);
        // A seek into the mono part reads on from there. (Where the rate
        // changes too, a raw stream's time stamps go by its first rate, so
        // a place in it is found only roughly.)
        if (joined.monoRate != joined.stereoRate) continue;
        audio->seek(static_cast<int64_t>((joined.stereoSeconds + 0.3) * rate));
        const auto rest = readAll(*audio);
        EXPECT_NEAR(double(rest.size() / 2) / rate, seconds - joined.stereoSeconds - 0.3, 0.15);
    }
}

TEST(MonoAudioStream, PicksAChannelAndDeliversExactLength) {
    testsupport::TempDir dir;
    const int64_t n = 44100 * 3 + 5;
    std::vector<float> inter(n * 2);
    for (int64_t i = 0; i < n; ++i) inter[2 * i] = 0.25f, inter[2 * i + 1] = -0.5f;
    auto w = AudioFileWriter::create(dir / "s.wav", AudioFileWriter::Format::wav16, 44100, 2);
    w->write(inter.data(), n);
    w->close();
    for (int channel : {0, 1, MonoAudioStream::averageChannels}) {
        MonoAudioStream s(AudioFile::open(dir / "s.wav"), 16000, channel, std::llround(n * 16000.0 / 44100));
        std::vector<float> out(300000);
        int64_t got = 0, step;
        while ((step = s.read(out.data() + got, 999)) > 0) got += step;
        EXPECT_EQ(got, s.expectedFrames());
        float expected = channel == 0 ? 0.25f : channel == 1 ? -0.5f : -0.125f;
        EXPECT_NEAR(out[got / 2], expected, 1e-3);
    }
    EXPECT_THROW(MonoAudioStream(AudioFile::open(dir / "s.wav"), 16000, 2), MediaError);
}

// A stereo file made into one channel, as every engine and the echo step
// read a track: sound on either side alone is heard at its own level, two
// sides alike at their level, and sides in opposite phase, whose average is
// silence, added the right way round. Sides that merely differ are both
// heard, each at its share.
TEST(DownMix, EveryChannelIsHeardEvenInOppositePhase) {
    testsupport::TempDir dir;
    const int64_t n = 44100 * 2;
    const auto voice = tone(440, 44100, n, 0.4f);
    const auto other = tone(700, 44100, n, 0.3f);
    auto rmsOf = [](const std::vector<float>& v, size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
        return std::sqrt(sum / double(to - from));
    };
    const double level = 0.4 / std::sqrt(2.0);
    // Shares follow the sides' levels: 0.6 and 1 give 0.6/1.6 and 1/1.6.
    struct Case { const char* what; float left, right, otherRight; double expected; };
    for (const auto& c : {Case{"left only", 1, 0, 0, level}, Case{"right only", 0, 1, 0, level},
                          Case{"both alike", 1, 1, 0, level}, Case{"opposite phase", 1, -1, 0, level},
                          Case{"the quieter side inverted", -0.6f, 1, 0, level * (0.36 + 1) / 1.6},
                          Case{"a faint side inverted", 1, -0.3f, 0, level * (1 + 0.09) / 1.3},
                          Case{"different sounds", 1, 0, 1, std::hypot(0.4 * 4 / 7, 0.3 * 3 / 7) / std::sqrt(2.0)}}) {
        SCOPED_TRACE(c.what);
        std::vector<float> inter(n * 2), planar(n * 2);
        for (int64_t i = 0; i < n; ++i) {
            inter[2 * i] = planar[i] = c.left * voice[i];
            inter[2 * i + 1] = planar[n + i] = c.right * voice[i] + c.otherRight * other[i];
        }
        // In memory, either layout.
        std::vector<float> fromInterleaved(n), fromPlanar(n);
        DownMix::mixAll(inter.data(), n, 2, 44100, 2, 1, fromInterleaved.data());
        DownMix::mixAll(planar.data(), n, 2, 44100, 1, n, fromPlanar.data());
        EXPECT_EQ(fromInterleaved, fromPlanar);
        EXPECT_NEAR(rmsOf(fromInterleaved, 4410, n), c.expected, 0.002);
        // From a file, streamed and resampled as the engines get it.
        const auto path = dir / (std::string(c.what) + ".wav");
        auto w = AudioFileWriter::create(path, AudioFileWriter::Format::wav16, 44100, 2);
        w->write(inter.data(), n);
        w->close();
        MonoAudioStream s(AudioFile::open(path), 16000, MonoAudioStream::averageChannels);
        std::vector<float> out(s.expectedFrames() + 64);
        int64_t got = 0, step;
        while ((step = s.read(out.data() + got, 999)) > 0) got += step;
        ASSERT_GT(got, 8000);
        EXPECT_NEAR(rmsOf(out, 1600, size_t(got) - 1000), c.expected, 0.003);
    }
    // Three channels, the third alone carrying sound: heard as it is once
    // the mix has heard it (a few milliseconds), at its share of the
    // average before. An offset is no sound: two channels that hold still
    // at different values keep their average.
    const auto third = tone(440, 48000, 4800, 0.3f);
    std::vector<float> three(3 * 4800, 0.0f), mono(4800);
    for (int i = 0; i < 4800; ++i) three[3 * i] = 0.25f, three[3 * i + 1] = -0.5f, three[3 * i + 2] = third[i];
    DownMix::mixAllInterleaved(three.data(), 4800, 3, 48000, mono.data());
    EXPECT_NEAR(mono[1], (0.25f - 0.5f + third[1]) / 3, 1e-6);
    for (int i = 2400; i < 4800; ++i) ASSERT_NEAR(mono[i], third[i], 2e-3) << i;
}

// The amplitude of one frequency in out[from, to) (Goertzel).
double toneAmplitudeIn(const std::vector<float>& x, size_t from, size_t to, double rate, double frequency) {
    const double w = 2 * std::numbers::pi * frequency / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double count = double(to - from);
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / count;
}

// Two talkers on two of many channels, one of them also heard the other
// way round on a second channel, the others all but silent; each talks
// alone, then both at once. However many channels: whoever talks is heard,
// alone near their own level, together both; the signal never steps more
// than the talkers' own sound does (a change of weights is no click), and
// never rises above the loudest channel. A stream mixed in chunks of any
// size comes out as the whole buffer at once.
TEST(DownMix, EveryTalkerIsHeardOnAnyNumberOfChannelsWithoutAStep) {
    const double rate = 48000;
    const int64_t n = int64_t(2.5 * rate);
    const double a = 300, b = 1100;
    // On for [from, to) seconds, faded in and out over 10 ms.
    auto envelope = [&](int64_t i, double from, double to) {
        const double t = double(i) / rate, fade = 0.01;
        if (t < from || t >= to) return 0.0;
        return std::min({1.0, (t - from) / fade, (to - t) / fade});
    };
    auto talkerA = [&](int64_t i) { return envelope(i, 0.0, 1.0) + envelope(i, 1.8, 2.5); };
    auto talkerB = [&](int64_t i) { return envelope(i, 0.5, 2.5); };
    for (int channels : {2, 3, 4, 5, 6, 8}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const int last = channels - 1;
        std::vector<float> in(size_t(n * channels));
        uint32_t noise = 12345;
        double inputStep = 0;
        float inputPeak = 0;
        for (int64_t i = 0; i < n; ++i) {
            const double va = 0.5 * talkerA(i) * std::sin(2 * std::numbers::pi * a * double(i) / rate);
            const double vb = 0.5 * talkerB(i) * std::sin(2 * std::numbers::pi * b * double(i) / rate);
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                double v = 0.001 * (double(noise >> 8) / double(1u << 24) - 0.5);
                if (c == 0) v += va;
                if (c == last) v += vb;
                if (c == 1 && channels > 2) v -= 0.8 * va;
                float& sample = in[size_t(i * channels + c)];
                sample = float(v);
                inputPeak = std::max(inputPeak, std::fabs(sample));
                if (i > 0) inputStep = std::max(inputStep, double(std::fabs(sample - in[size_t((i - 1) * channels + c)])));
            }
        }
        std::vector<float> out(static_cast<size_t>(n));
        DownMix::mixAllInterleaved(in.data(), n, channels, rate, out.data());

        auto at = [&](double seconds) { return size_t(seconds * rate); };
        struct Stretch { const char* who; double from, to, a, b; };
        for (const auto& s : {Stretch{"A alone", 0.2, 0.45, 0.4, -1}, Stretch{"both", 0.7, 0.95, 0.15, 0.15},
                              Stretch{"B alone", 1.5, 1.75, -1, 0.4}, Stretch{"both again", 2.0, 2.45, 0.15, 0.15}}) {
            SCOPED_TRACE(s.who);
            if (s.a > 0) {
                EXPECT_GT(toneAmplitudeIn(out, at(s.from), at(s.to), rate, a), s.a);
            }
            if (s.b > 0) {
                EXPECT_GT(toneAmplitudeIn(out, at(s.from), at(s.to), rate, b), s.b);
            }
        }
        double outputStep = 0;
        float outputPeak = 0;
        for (int64_t i = 0; i < n; ++i) {
            outputPeak = std::max(outputPeak, std::fabs(out[size_t(i)]));
            if (i > 0) outputStep = std::max(outputStep, double(std::fabs(out[size_t(i)] - out[size_t(i - 1)])));
        }
        EXPECT_LT(outputStep, inputStep + 0.01);
        EXPECT_LE(outputPeak, inputPeak);

        DownMix stream(channels, rate);
        std::vector<float> streamed(static_cast<size_t>(n));
        const int64_t chunks[] = {1, 63, 1000, 4096, 333};
        for (int64_t done = 0, k = 0; done < n; ++k) {
            const int64_t take = std::min(chunks[k % 5], n - done);
            stream.mixInterleaved(in.data() + done * channels, take, streamed.data() + done);
            done += take;
        }
        EXPECT_EQ(streamed, out);
    }
}

TEST(AudioFile, LookingIntoAHugeFileOfNothingGivesUpAndSaysSo) {
    // A sparse 2 GB ".mp3": FFmpeg once read all of it, twice, before
    // saying it held nothing, while the phone inbox waited.
    testsupport::TempDir dir;
    const auto file = dir / "huge.mp3";
    { std::ofstream(file) << ""; }
    std::filesystem::resize_file(file, uintmax_t(2) << 30);
    std::string inspected, opened;
    const bool finished = testsupport::finishesWithin(
        std::chrono::minutes(2),
        [&] {
            try {
                platform::inspectMedia(file);
            } catch (const MediaError& e) {
                inspected = e.what();
            }
            try {
                AudioFile::open(file);
            } catch (const MediaError& e) {
                opened = e.what();
            }
        },
        {});
    ASSERT_TRUE(finished);
    EXPECT_EQ(inspected, "gave up after reading 128 MB without finding what the file holds");
    EXPECT_NE(opened.find("gave up after reading 128 MB"), std::string::npos) << opened;
}

namespace {

// A short tone as a WAV file's bytes: what a link out of a folder leads to,
// so that a reader that followed it would find good audio there.
std::string wavBytes() {
    testsupport::TempDir dir;
    auto samples = tone(440, 16000, 1600);
    auto w = AudioFileWriter::create(dir / "tone.wav", AudioFileWriter::Format::wav16, 16000, 1);
    w->write(samples.data(), static_cast<int64_t>(samples.size()));
    w->close();
    return testsupport::readText(dir / "tone.wav");
}


}  // namespace

// Every opener and writer of the media layer meets the odd-file table: the
// call fails at once with the reason, nothing outside the folder is read or
// written, and a plain file (however large) is taken as a file.
TEST(AudioFile, OddFilesUnderAnAudioFilesNameAreRefusedAtOnce) {
    testsupport::TempDir dir;
    testsupport::TempDir outside;
    const std::string outsideAudio = wavBytes();
    struct Call {
        const char* label;
        const char* name;
        std::function<void(const std::filesystem::path&)> run;
        bool writes;
    };
    const std::vector<float> silence(4800, 0.0f);
    const std::vector<Call> calls = {
        {"open", "mic.wav", [](const auto& p) { AudioFile::open(p); }, false},
        {"inspect", "audio.m4a", [](const auto& p) { inspectMedia(p); }, false},
        {"write wav", "mic.wav",
         [&](const auto& p) {
             auto w = AudioFileWriter::create(p, AudioFileWriter::Format::wav16, 16000, 1);
             w->write(silence.data(), 4800);
             w->close();
         },
         true},
        {"write aac", "audio.m4a",
         [&](const auto& p) {
             auto w = AudioFileWriter::create(p, AudioFileWriter::Format::aac, 16000, 1);
             w->write(silence.data(), 4800);
             w->close();
         },
         true},
    };
    for (const auto& odd : testsupport::oddFiles()) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(odd.label) + ", " + call.label);
            testsupport::placeOddFile(odd, dir.path(), call.name, outside.path(), 1 << 20, outsideAudio);
            std::string failure;
            ASSERT_TRUE(testsupport::finishesWithin(
                std::chrono::seconds(10), [&] { failure = testsupport::failureOf([&] { call.run(dir / call.name); }); },
                {dir.path(), outside.path()}));
            if (odd.kind == testsupport::OddFile::Kind::oversized) {
                // A plain file: read as what it holds (nothing), or replaced.
                EXPECT_EQ(failure.empty(), call.writes) << failure;
                continue;
            }
            EXPECT_FALSE(failure.empty()) << "an odd file was taken as audio";
            const char* reason = odd.kind == testsupport::OddFile::Kind::fifo     ? "named pipe"
                                 : odd.kind == testsupport::OddFile::Kind::folder ? "folder"
                                 : call.writes                                    ? "it is a link"
                                                                                  : "leads out of its folder";
            EXPECT_NE(failure.find(reason), std::string::npos) << failure;
            if (odd.kind == testsupport::OddFile::Kind::linkOut) {
                EXPECT_EQ(testsupport::readText(outside / (std::string("outside-") + call.name)), outsideAudio);
            }
        }
    }
    // The same calls on plain files work, and a new file is the user's alone.
    std::filesystem::remove_all(dir / "mic.wav");
    std::filesystem::remove_all(dir / "audio.m4a");
    for (const auto& call : calls)
        if (call.writes) {
            EXPECT_EQ(testsupport::failureOf([&] { call.run(dir / call.name); }), "") << call.label;
        }
    EXPECT_EQ(testsupport::modeOf(dir / "audio.m4a"), 0600u);
    EXPECT_EQ(AudioFile::open(dir / "mic.wav")->frames(), 4800);
    EXPECT_EQ(AudioFile::open(dir / "audio.m4a")->channels(), 1);
    EXPECT_EQ(inspectMedia(dir / "audio.m4a").audioStreams, 1);
}

// A file already open is read by each library through a descriptor of its
// own: two readers of one open file, and the caller's own reads, never move
// one another.
TEST(AudioFile, ReadersOfOneOpenFileKeepTheirOwnPlaces) {
    testsupport::TempDir dir;
    const int64_t n = 16000;
    auto samples = tone(440, 16000, n);
    for (auto format : {AudioFileWriter::Format::wav16, AudioFileWriter::Format::aac}) {
        const std::string name = format == AudioFileWriter::Format::aac ? "a.m4a" : "a.wav";
        auto w = AudioFileWriter::create(dir / name, format, 16000, 1);
        w->write(samples.data(), n);
        w->close();
        OpenFile opened = openBeneath(dir.path(), name, SIZE_MAX);
        ASSERT_TRUE(opened);
        auto first = AudioFile::open(opened, name);
        std::vector<float> block(4000);
        first->read(block.data(), 4000);
        auto second = AudioFile::open(opened, name);
        EXPECT_EQ(inspectMedia(opened, name).audioStreams, 1);
        EXPECT_EQ(readAll(*second).size(), readAll(*first).size() + 4000) << name;
    }
}
