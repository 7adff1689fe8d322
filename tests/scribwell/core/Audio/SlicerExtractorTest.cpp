/*
 * Checks how long audio is cut into fixed-length pieces and how one channel is copied out of a
 * stereo track. Each test writes small tracks into a temporary folder of its own, makes the call,
 * then decodes the output or looks at the folder. The failure cases check the message as well as
 * the exception, and what was left on disk. Sample counts are compared with a tolerance because
 * the outputs are encoded files.
 */
#include <gtest/gtest.h>

#include "scribwell/core/Audio/AudioChannelExtractor.h"
#include "scribwell/core/Audio/AudioSlicer.h"
#include "tests/scribwell/core/Audio/AudioFixtures.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace testfixtures;
namespace fs = std::filesystem;

TEST(AudioSlicer, CutsConsecutivePiecesWithTheirOffsets) {
    testsupport::TempDir dir;
    const double rate = 8000;
    writeTrack(dir / "long.wav", tone(300, rate, int64_t(25 * rate)), rate);
    auto slices = AudioSlicer::slice(dir / "long.wav", 10, dir / "pieces");
    ASSERT_EQ(slices.size(), 3u);
    const char* names[] = {"slice-000.m4a", "slice-001.m4a", "slice-002.m4a"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slices[i].url, dir / "pieces" / names[i]);
        EXPECT_DOUBLE_EQ(slices[i].offset, 10.0 * i);
    }
    // 25 s at 8000 Hz cut every 10 s gives 80000, 80000 and 40000 frames, so the last piece is the
    // 5 s remainder.
    EXPECT_NEAR(double(decode(slices[0].url).decodedFrames()), 10 * rate, 16);
    EXPECT_NEAR(double(decode(slices[2].url).decodedFrames()), 5 * rate, 16);

    // A half-second remainder still becomes a piece of its own.
    writeTrack(dir / "odd.wav", tone(300, rate, int64_t(10.5 * rate)), rate);
    auto odd = AudioSlicer::slice(dir / "odd.wav", 10, dir / "odd");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_NEAR(double(decode(odd[1].url).decodedFrames()), 0.5 * rate, 16);
    // Numbers are padded to three digits but not cut to them, so index 1000 simply gets a longer
    // name.
    EXPECT_EQ(AudioSlicer::pieceName(1000), "slice-1000.m4a");
}

TEST(AudioSlicer, ShortSourceIsItsOwnSliceAndMissingSourceFails) {
    testsupport::TempDir dir;
    // 80000 frames at 8000 Hz last exactly the 10 s limit. A source of just that length is
    // returned uncut, under its own path, and the output folder isn't even created.
    writeTrack(dir / "short.wav", tone(300, 8000, 80000), 8000);
    auto slices = AudioSlicer::slice(dir / "short.wav", 10, dir / "pieces");
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].url, dir / "short.wav");
    EXPECT_EQ(slices[0].offset, 0);
    EXPECT_FALSE(fs::exists(dir / "pieces"));
    try {
        AudioSlicer::slice(dir / "gone.wav", 10, dir / "pieces");
        ADD_FAILURE();
    } catch (const AudioSlicer::SliceError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("can't read gone.wav: ", 0), 0u) << e.what();
    }
    EXPECT_THROW(AudioSlicer::slice(dir / "short.wav", 0, dir / "pieces"), std::invalid_argument);
}

TEST(AudioChannelExtractor, CopiesTheChosenChannel) {
    testsupport::TempDir dir;
    const int64_t n = 32000;
    auto left = tone(440, 16000, n, 0.5f);
    // Samples are interleaved: frame i has its left value at 2 * i and its right at 2 * i + 1,
    // which stays zero here.
    std::vector<float> stereo(n * 2, 0.0f);
    for (int64_t i = 0; i < n; ++i) stereo[2 * i] = left[i];
    writeTrack(dir / "st.caf", stereo, 16000, 2);
    // An older file at the destination must be replaced, not cause a failure.
    dir.write("out.m4a", "old");
    AudioChannelExtractor::extract(1, dir / "st.caf", dir / "out.m4a");
    auto right = decode(dir / "out.m4a");
    EXPECT_EQ(right.channels, 1);
    EXPECT_NEAR(double(right.decodedFrames()), double(n), 16);
    EXPECT_LT(rms(right.samples, 0, n), 1e-3);
    AudioChannelExtractor::extract(0, dir / "st.caf", dir / "out.m4a");
    EXPECT_GT(rms(decode(dir / "out.m4a").samples, 0, n), 0.3);
    EXPECT_EQ(fs::status(dir / "out.m4a").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AudioChannelExtractor, RejectsBadChannelsAndEmptySourcesWithoutTouchingTheDestination) {
    testsupport::TempDir dir;
    writeTrack(dir / "st.caf", std::vector<float>(200, 0.1f), 16000, 2);
    writeTrack(dir / "empty.caf", {}, 16000, 2);
    dir.write("out.m4a", "keep me");
    // A stereo track has channels 0 and 1, so these are the first index past the end and a
    // negative one.
    for (int64_t channel : {2, -1}) {
        try {
            AudioChannelExtractor::extract(channel, dir / "st.caf", dir / "out.m4a");
            ADD_FAILURE();
        } catch (const AudioChannelExtractor::ExtractionError& e) {
            EXPECT_EQ(e.what(), "audio has no channel " + std::to_string(channel));
        }
    }
    try {
        AudioChannelExtractor::extract(0, dir / "empty.caf", dir / "out.m4a");
        ADD_FAILURE();
    } catch (const AudioChannelExtractor::ExtractionError& e) {
        EXPECT_STREQ(e.what(), "can't read empty.caf");
    }
    EXPECT_EQ(testsupport::readText(dir / "out.m4a"), "keep me");
}
