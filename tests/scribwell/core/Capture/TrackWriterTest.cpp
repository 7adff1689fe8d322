#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/ErrorText.h"
#include "scribwell/core/Capture/AudioFormats.h"
#include "scribwell/core/Capture/TrackWriter.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Capture/TrackTools.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<PcmBuffer> constant(float value, uint32_t frames, double rate = 48000) {
    auto b = PcmBuffer::make(AudioFormat::monoFloat(rate), frames);
    b->setFrameLength(frames);
    for (uint32_t i = 0; i < frames; ++i) b->floatData()[i] = value;
    return b;
}

struct Fixture {
    testsupport::TempDir dir;
    std::shared_ptr<platform::TrackFile> file;
    std::unique_ptr<TrackWriter> writer;
    Fixture() {
        file = std::shared_ptr<platform::TrackFile>(createTrackFile(dir / "mic.caf", AudioFormats::pcmSettings(48000, 1), AudioFormat::monoFloat(48000)));
        writer = std::make_unique<TrackWriter>(file, "mic");
    }
    capturetest::Track finish() {
        writer->finish().wait();
        writer.reset();
        file.reset();
        return capturetest::readTrack(dir / "mic.caf");
    }
};

}  // namespace

TEST(TrackWriter, AnOpenTracksHeaderShowsItsFirstSamplesOnceTheyAreWritten) {
    // Others (the muted-track check, a crash's recovery) read the length of a
    // track still being written from its header.
    Fixture f;
    f.writer->write(*constant(0.5f, 480));
    ASSERT_TRUE(f.writer->drain(10s));
    EXPECT_EQ(platform::TrackFile::openForReading(f.dir / "mic.caf")->length(), 480);
}

TEST(TrackWriter, GapSilenceTapeAndBufferLandInOrder) {
    Fixture f;
    f.writer->write(*constant(0.1f, 100));
    TrackWriter::Tape tape{std::vector<float>(2400, 0.25f), 48000};
    // 2.5 s of silence, then the tape, then the buffer; the next plain buffer
    // must queue behind them rather than overtake.
    f.writer->write(*constant(0.5f, 480), 120000, tape);
    f.writer->write(*constant(0.75f, 480));
    ASSERT_TRUE(f.writer->drain(10s));
    auto t = f.finish();
    ASSERT_EQ(t.first.size(), 100u + 120000 + 2400 + 480 + 480);
    EXPECT_NEAR(t.first[99], 0.1f, 1e-3);
    EXPECT_EQ(t.first[100], 0.0f);
    EXPECT_EQ(t.first[100 + 119999], 0.0f);
    EXPECT_NEAR(t.first[100 + 120000], 0.25f, 1e-3);
    EXPECT_NEAR(t.first[100 + 120000 + 2400], 0.5f, 1e-3);
    EXPECT_NEAR(t.first.back(), 0.75f, 1e-3);
}

TEST(TrackWriter, TapeWithoutBufferAtStop) {
    Fixture f;
    f.writer->write(TrackWriter::Tape{std::vector<float>(100, 0.25f), 48000}, 50);
    auto t = f.finish();
    ASSERT_EQ(t.first.size(), 150u);
    EXPECT_EQ(t.first[49], 0.0f);
    EXPECT_NEAR(t.first[50], 0.25f, 1e-3);
}

TEST(TrackWriter, ALostTapeIsReportedUnderTheTracksLabelAndTheRestIsWritten) {
    Fixture f;
    testing::internal::CaptureStderr();
    // A tape without a usable rate can't be converted: it is dropped, the
    // silence and the buffer still land.
    f.writer->write(*constant(0.5f, 10), 20, TrackWriter::Tape{std::vector<float>(7, 0.25f), 0});
    ASSERT_TRUE(f.writer->drain(10s));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "mic: couldn't convert 7 samples from the bridge — dropped\n");
    auto t = f.finish();
    ASSERT_EQ(t.first.size(), 30u);
    EXPECT_EQ(t.first[19], 0.0f);
    EXPECT_NEAR(t.first[20], 0.5f, 1e-3);
}

// A writer given the way to make its track makes it on its own thread:
// what is handed over while that waits (a disk slow to make the file, a
// folder not there yet) goes into the track first, in order, with nothing
// lost.
TEST(TrackWriter, ATrackMadeOnTheWritersThreadTakesWhatCameWhileItWasBeingMade) {
    testsupport::TempDir dir;
    std::promise<void> folderThere;
    auto there = folderThere.get_future().share();
    const auto mono = AudioFormat::monoFloat(48000);
    TrackWriter writer({dir / "mic.caf", mono,
                        [&] {
                            there.wait();
                            return std::shared_ptr<platform::TrackFile>(createTrackFile(dir / "mic.caf", AudioFormats::pcmSettings(48000, 1), mono));
                        },
                        nullptr},
                       "mic");
    writer.write(*constant(0.1f, 480));
    writer.write(*constant(0.2f, 480), 100);
    EXPECT_FALSE(writer.drain(100ms));
    EXPECT_FALSE(std::filesystem::exists(dir / "mic.caf"));
    EXPECT_EQ(writer.framesInTrack(), std::nullopt);  // no track yet
    folderThere.set_value();
    EXPECT_EQ(writer.finish().get().unkeptFrames, 0);
    // The writer says what its track holds, as the file itself does.
    EXPECT_EQ(writer.framesInTrack(), 1060);
    auto t = capturetest::readTrack(dir / "mic.caf");
    ASSERT_EQ(t.first.size(), 1060u);
    EXPECT_NEAR(t.first[479], 0.1f, 1e-3);
    EXPECT_EQ(t.first[480], 0.0f);
    EXPECT_EQ(t.first[579], 0.0f);
    EXPECT_NEAR(t.first[580], 0.2f, 1e-3);
}

// A track that can't be made is told once; nothing is written, and all that
// was handed over, before and after, counts as not kept.
TEST(TrackWriter, ATrackThatCannotBeMadeIsToldOnceAndCountsAllItWasHandedAsNotKept) {
    testsupport::TempDir dir;
    std::promise<void> tried;
    auto triedYet = tried.get_future().share();
    std::vector<std::string> told;
    std::mutex toldMutex;
    testing::internal::CaptureStderr();
    TrackWriter writer({dir / "mic.caf", AudioFormat::monoFloat(48000),
                        [&]() -> std::shared_ptr<platform::TrackFile> {
                            triedYet.wait();
                            throw platform::TrackFileError("the disk refuses the track", EIO);
                        },
                        [&](std::exception_ptr error) {
                            std::lock_guard lock(toldMutex);
                            told.push_back(platform::errorText(error));
                        }},
                       "mic");
    writer.write(*constant(0.1f, 480));
    tried.set_value();
    EXPECT_TRUE(writer.drain(10s));
    writer.write(*constant(0.2f, 480), 20);
    const auto outcome = writer.finish().get();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, std::vector<std::string>{"the disk refuses the track"});
    EXPECT_NE(err.find("mic: can't make the track: the disk refuses the track"), std::string::npos) << err;
    EXPECT_EQ(outcome.unkeptFrames, 980);
    EXPECT_FALSE(std::filesystem::exists(dir / "mic.caf"));
    EXPECT_EQ(writer.framesInTrack(), std::nullopt);
}

// A disk with no room for a new track: what is handed over waits in memory,
// the end of the writing too, the user hears once that the disk is full, and
// once there is room the track is made and holds all of it.
TEST(TrackWriter, ATrackWithNoRoomToBeMadeHoldsItsAudioUntilThereIsRoom) {
    testsupport::TempDir dir;
    std::vector<UserNotice> notices;
    UserNoticeRoute route([&](const UserNotice& n) { notices.push_back(n); });
    std::atomic<int> tries{0};
    std::atomic<bool> room{false};
    testing::internal::CaptureStderr();
    TrackWriter writer({dir / "mic.caf", AudioFormat::monoFloat(48000),
                        [&]() -> std::shared_ptr<platform::TrackFile> {
                            ++tries;
                            if (!room) throw platform::TrackFileError("no room on the disk for the track", ENOSPC);
                            return createTrackFile(dir / "mic.caf", AudioFormats::pcmSettings(48000, 1), AudioFormat::monoFloat(48000));
                        },
                        [](std::exception_ptr) { ADD_FAILURE() << "the track was given up"; }},
                       "mic");
    writer.write(*constant(0.1f, 480));
    ASSERT_TRUE(testsupport::waitUntil([&] { return tries >= 3; }, 10s));
    writer.write(*constant(0.2f, 480), 20);
    auto finished = writer.finish();
    EXPECT_EQ(finished.wait_for(0s), std::future_status::timeout);
    room = true;
    const auto outcome = finished.get();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.unkeptFrames, 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: the disk is full");
    const auto track = capturetest::readTrack(dir / "mic.caf");
    // The first buffer, the gap's silence, the second buffer.
    ASSERT_EQ(track.first.size(), 980u);
    EXPECT_NEAR(track.first[0], 0.1f, 1e-3);
    EXPECT_EQ(track.first[490], 0.0f);
    EXPECT_NEAR(track.first[979], 0.2f, 1e-3);
}

TEST(TrackWriter, TapeIsResampledToTheTrackRate) {
    // 10,000 samples at 44.1 kHz last as long as 10,884 at 48 kHz.
    std::vector<float> samples(10000, 0.5f);
    auto converted = convertTape(samples, 44100, AudioFormat::monoFloat(48000));
    ASSERT_TRUE(converted);
    EXPECT_NEAR(static_cast<double>(converted->frameLength()), 10884.0, 2.0);
    EXPECT_NEAR(converted->floatData()[5000], 0.5f, 0.01f);
    // Same rate: copied as is.
    auto same = convertTape(samples, 48000, AudioFormat::monoFloat(48000));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->frameLength(), 10000u);
    EXPECT_FALSE(convertTape(samples, 0, AudioFormat::monoFloat(48000)));
}

TEST(PcmBuffer, CopyOfAnEmptyBufferHasRoomForOneFrame) {
    auto empty = constant(0, 0);
    auto copy = empty->copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->frameCapacity(), 1u);
    EXPECT_EQ(copy->frameLength(), 0u);
}
