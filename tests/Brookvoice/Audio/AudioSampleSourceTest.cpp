/*
 * Checks windowed reading of samples from an array, from a caller's buffer and from a raw file
 * made by the factory. All three are read through copySamples, which fills only what the source
 * holds and leaves the rest of the output untouched, so several checks prefill it with marker
 * values. The factory tests also follow the raw file from creation to cleanup, with TMPDIR pointed
 * at a folder of their own.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <regex>

#include "Brookvoice/Audio/AudioSampleSource.h"
#include "platform/env/Environment.h"
#include "platform/media/AudioFileWriter.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

TEST(AudioSampleSource, CopiesWindowsClippedToTheSource) {
    std::vector<float> samples(100);
    std::iota(samples.begin(), samples.end(), 0.0f);
    const ArrayAudioSampleSource array(samples);
    // A view reads the caller's samples in place, with the same clipping.
    const AudioSampleView view(samples.data(), static_cast<int64_t>(samples.size()));
    EXPECT_EQ(view.sampleCount(), 100);
    // A negative offset is moved to 0 without shortening the window: -5 with a count of 10 still
    // gives samples 0 to 9, not 0 to 4. At 95 just five samples remain, and the last five slots
    // keep their -1.
    struct Case { int64_t offset, count; std::vector<float> expected; };
    // The casts give the list one element type, which two different pointer types would not.
    for (const AudioSampleSource* source : {static_cast<const AudioSampleSource*>(&array), static_cast<const AudioSampleSource*>(&view)})
        for (const auto& c : {Case{-5, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, Case{95, 10, {95, 96, 97, 98, 99, -1, -1, -1, -1, -1}},
                              Case{100, 10, std::vector<float>(10, -1)}, Case{0, 0, std::vector<float>(10, -1)}}) {
            std::vector<float> out(10, -1);
            source->copySamples(out.data(), c.offset, c.count);
            EXPECT_EQ(out, c.expected) << c.offset << "," << c.count;
        }
    // Changed after the view was made, to show that the view holds no copy.
    samples[3] = 42;
    float one = 0;
    view.copySamples(&one, 3, 1);
    EXPECT_EQ(one, 42);
    // A negative length counts as empty.
    EXPECT_EQ(AudioSampleView(samples.data(), -1).sampleCount(), 0);
}

TEST(AudioSourceFactory, StreamsAFileIntoAMappedPrivateRawFile) {
    testsupport::TempDir dir;
    // Declared after dir, so it ends before the folder is removed.
    platform::Environment::Scope env({{"TMPDIR", dir.path().string()}});
    const int64_t frames = 44100 * 6;
    std::vector<float> stereo(frames * 2);
    // Sound on the right channel only: the left one holds nothing.
    for (int64_t i = 0; i < frames; ++i) stereo[2 * i + 1] = 0.5f;
    auto w = platform::AudioFileWriter::create(dir / "in.wav", platform::AudioFileWriter::Format::wav16, 44100, 2);
    w->write(stereo.data(), frames);
    w->close();

    auto made = AudioSourceFactory().makeDiskBackedSource(dir / "in.wav", 16000);
    const auto& source = made.source;
    EXPECT_NEAR(double(source.sampleCount()), 96000, 2);
    // Four bytes for each sample and no header: the file is bare floats.
    EXPECT_EQ(int64_t(fs::file_size(source.fileURL())), source.sampleCount() * 4);
    // The name ends in a random UUID in capitals, where the fixed 4 marks the version and 8, 9, A
    // or B the variant.
    EXPECT_TRUE(std::regex_match(source.fileURL().filename().string(),
                                 std::regex("brookvoice-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.raw")));
    // Mode 0600 exactly: group and others get no access to the decoded audio.
    EXPECT_EQ(fs::status(source.fileURL()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_GE(made.loadDuration, 0);
    float window[4];
    // Sample 50000 lies about 3.1 seconds into the 6, well away from both ends, where resampling
    // can bend the level.
    source.copySamples(window, 50000, 4);
    EXPECT_NEAR(window[0], 0.25f, 1e-3);  // the channels' average: the right one is heard
    auto copy = source;
    source.cleanup();
    // A repeated cleanup must be harmless, with the file already gone.
    source.cleanup();
    EXPECT_FALSE(fs::exists(source.fileURL()));
    copy.copySamples(window, 10, 4);  // the mapping outlives the file
    EXPECT_NEAR(window[0], 0.25f, 1e-3);
}

TEST(AudioSourceFactory, EmptyAndUndecodableFiles) {
    testsupport::TempDir dir;
    platform::Environment::Scope env({{"TMPDIR", dir.path().string()}});
    platform::AudioFileWriter::create(dir / "empty.wav", platform::AudioFileWriter::Format::wav16, 16000, 1)->close();
    auto made = AudioSourceFactory().makeDiskBackedSource(dir / "empty.wav", 16000);
    EXPECT_EQ(made.source.sampleCount(), 0);
    float out[2] = {7, 7};
    made.source.copySamples(out, 0, 2);
    EXPECT_EQ(out[0], 7);
    made.source.cleanup();

    // Plain text under an audio suffix, so the file exists and it is the decoding that fails.
    dir.write("noise.m4a", "this is no audio");
    try {
        AudioSourceFactory().makeDiskBackedSource(dir / "noise.m4a", 16000);
        ADD_FAILURE();
    } catch (const AudioSourceError& e) {
        // Searching backwards from position 0 can match only at the start, so this compares the
        // prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Processing failed: Streaming audio source creation failed: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(AudioSourceError::failedToAllocateBuffer("Input", 16384).message(), "Failed to allocate input buffer (16384 frames)");
}
