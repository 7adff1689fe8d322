/*
 * Feeds known samples to the level code and checks the peak, silence and audibility it reports.
 * One helper fills an interleaved 16-bit buffer in memory, the other writes float samples to a
 * mono track file and returns its path. Audibility is judged from a path, so a writer has to be
 * finished with its file before the check reads it. The last test reads a track back to pin down
 * its format on disk, and the failures of creating one.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include "platform/media/AudioFileWriter.h"

#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Capture/AudioFormats.h"
#include "scribwell/core/Capture/AudioLevel.h"
#include "tests/scribwell/core/Capture/TrackTools.h"
#include "tests/support/TempDir.h"

using namespace scribwell;

namespace {

// Samples are interleaved, so six samples in two channels make 3 frames. Their count must be a
// multiple of the channels, since the copy takes every sample while the length counts whole
// frames.
std::unique_ptr<PcmBuffer> int16Buffer(std::vector<int16_t> samples, uint32_t channels = 1) {
    auto b = PcmBuffer::make(AudioFormat{SampleType::int16, 48000, channels, true}, static_cast<uint32_t>(samples.size() / channels));
    b->setFrameLength(static_cast<uint32_t>(samples.size() / channels));
    std::memcpy(b->int16Data(), samples.data(), samples.size() * 2);
    return b;
}

std::filesystem::path writeMono(const testsupport::TempDir& dir, const std::string& name, const std::vector<float>& samples) {
    auto path = dir / name;
    auto file = createTrackFile(path, AudioFormats::pcmSettings(48000, 1), AudioFormat::monoFloat(48000));
    // Room for at least one frame, so that an empty track still has a buffer to pass on, with
    // length 0.
    auto b = PcmBuffer::make(AudioFormat::monoFloat(48000), static_cast<uint32_t>(std::max<size_t>(samples.size(), 1)));
    b->setFrameLength(static_cast<uint32_t>(samples.size()));
    if (!samples.empty()) std::memcpy(b->floatData(), samples.data(), samples.size() * 4);
    writeBuffer(*file, *b);
    return path;
}

}  // namespace

TEST(AudioLevel, PeakOfEachSampleType) {
    // -32768 / 32767 is about 1.00003, more than EXPECT_FLOAT_EQ lets pass, so the lowest sample
    // has to come out as 1.
    EXPECT_FLOAT_EQ(*AudioLevel::peak(*int16Buffer({100, -32768, 5})), 1.0f);
    EXPECT_FLOAT_EQ(*AudioLevel::peak(*int16Buffer({16384, -2})), 16384.0f / 32767.0f);
    // Interleaved stereo: the second channel of the last frame counts too.
    EXPECT_FLOAT_EQ(*AudioLevel::peak(*int16Buffer({1, 2, 3, 3000}, 2)), 3000.0f / 32767.0f);

    auto f = PcmBuffer::make(AudioFormat::monoFloat(48000), 4);
    // The buffer has room for 4 frames but holds 3: the 9.0 in the fourth slot would win if the
    // peak went by capacity. Float peaks above 1 are kept as they are.
    f->setFrameLength(3);
    f->floatData()[0] = 0.2f;
    f->floatData()[1] = -1.5f;
    f->floatData()[3] = 9.0f;  // beyond the frame length
    EXPECT_FLOAT_EQ(*AudioLevel::peak(*f), 1.5f);
    // No frames is a peak of 0, while a sample type that can't be judged, as int32 below, gives no
    // value at all.
    f->setFrameLength(0);
    EXPECT_EQ(*AudioLevel::peak(*f), 0.0f);

    auto i32 = PcmBuffer::make(AudioFormat{SampleType::int32, 48000, 1, false}, 4);
    i32->setFrameLength(4);
    EXPECT_FALSE(AudioLevel::peak(*i32));
}

TEST(AudioLevel, SilenceKeepsFormatAndLength) {
    auto b = int16Buffer({7, 8, 9, 10, 11, 12}, 2);
    auto s = AudioLevel::silence(*b);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->format(), b->format());
    EXPECT_EQ(s->frameLength(), 3u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s->int16Data()[i], 0);
}

TEST(AudioLevel, InaudibleFiles) {
    testsupport::TempDir dir;
    EXPECT_TRUE(AudioLevel::isInaudible(writeMono(dir, "empty.caf", {})));
    std::vector<float> quiet(100000, 0.0004f);
    EXPECT_TRUE(AudioLevel::isInaudible(writeMono(dir, "quiet.caf", quiet)));
    // One sample at 0.001 (well past the first read block) makes it audible.
    quiet[90000] = 0.0011f;  // 16-bit rounding keeps it at or above 0.001
    EXPECT_FALSE(AudioLevel::isInaudible(writeMono(dir, "one.caf", quiet)));
    // Stereo, the left side silent: the right side's own peak counts, not
    // the average of the two (which would be below the threshold).
    {
        auto path = dir / "right.caf";
        auto file = createTrackFile(path, AudioFormats::pcmSettings(48000, 2), AudioFormat{SampleType::float32, 48000, 2, true});
        std::vector<float> frames(2 * 100000, 0.0f);
        // Frame 90000, right channel. Averaged with the silent left side it would be 0.00075,
        // under the 0.001 that counts as audible.
        frames[2 * 90000 + 1] = 0.0015f;
        auto b = PcmBuffer::make(AudioFormat{SampleType::float32, 48000, 2, true}, 100000);
        b->setFrameLength(100000);
        std::memcpy(b->floatData(), frames.data(), frames.size() * 4);
        writeBuffer(*file, *b);
        // The writer is still in scope here, so it is closed by hand before the path is read.
        file->close();
        EXPECT_FALSE(AudioLevel::isInaudible(path));
    }
    // Compressed files are judged as well, every channel of them: a channel
    // at -91 dB is inaudible, a loud one beside it is not.
    const auto aac = [&](const std::string& name, std::vector<float> amplitudes) {
        const int channels = static_cast<int>(amplitudes.size());
        std::vector<float> frames(static_cast<size_t>(48000 * 2 * channels));
        // The remainder picks the channel and the quotient the frame, so all channels carry the
        // same sine, about 382 Hz at 48 kHz, each at its own amplitude.
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = amplitudes[i % channels] * static_cast<float>(std::sin(double(i / channels) * 0.05));
        auto writer = platform::AudioFileWriter::create(dir / name, platform::AudioFileWriter::Format::aac, 48000, channels);
        writer->write(frames.data(), 48000 * 2);
        writer->close();
        return dir / name;
    };
    // About 0.000028, less than one 16-bit step.
    const float quietest = std::pow(10.0f, -91.0f / 20);
    EXPECT_TRUE(AudioLevel::isInaudible(aac("silent.m4a", {quietest})));
    EXPECT_FALSE(AudioLevel::isInaudible(aac("loud.m4a", {0.3f})));
    EXPECT_FALSE(AudioLevel::isInaudible(aac("one-side.m4a", {quietest, 0.3f})));
    // A file that can't be read is not called inaudible, unlike the empty but valid track above:
    // false also covers "could not tell".
    EXPECT_FALSE(AudioLevel::isInaudible(dir / "missing.caf"));
    EXPECT_FALSE(AudioLevel::isInaudible(dir.write("junk.caf", "not audio")));
}

TEST(TrackFile, TrackFilesAreSixteenBitLittleEndianCaf) {
    testsupport::TempDir dir;
    auto path = writeMono(dir, "mic.caf", std::vector<float>(4800, 0.25f));
    auto t = capturetest::readTrack(path);
    ASSERT_TRUE(t.opened);
    EXPECT_EQ(t.info.format, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE);
    EXPECT_EQ(t.info.channels, 1);
    EXPECT_EQ(t.info.samplerate, 48000);
    EXPECT_EQ(t.info.frames, 4800);
    // The sample went through 16 bits, so it may come back one step off.
    EXPECT_NEAR(t.first[10], 0.25f, 1.0f / 32767);
    EXPECT_THROW(createTrackFile(dir / "x.mp9", AudioFormats::pcmSettings(48000, 1), AudioFormat::monoFloat(48000)), platform::TrackFileError);
    EXPECT_THROW(createTrackFile(dir / "nofolder" / "x.caf", AudioFormats::pcmSettings(48000, 1), AudioFormat::monoFloat(48000)),
                 platform::TrackFileError);
}
