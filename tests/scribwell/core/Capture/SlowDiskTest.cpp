// A track writer on a disk that stalls: every write to the track and its
// sidecar is held by the kernel until the test lets it go (a seccomp
// listener), while the test hands over a time-coded signal as the sound
// thread would.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>

#include "platform/dispatch/DetachedWork.h"
#include "scribwell/core/Capture/AudioFormats.h"
#include "scribwell/core/Capture/TrackWriter.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Capture/TrackTools.h"
#include "tests/support/SyscallGate.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using capturetest::frameIs;
using capturetest::frameIsSilent;
using capturetest::framesFrom;
using capturetest::samplesOf;
using capturetest::stereo;

namespace {

class SlowDisk : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    }

    // Runs `work` with the writes to the files in the test's folder held
    // while `stalled` is set.
    void run(const std::function<void()>& work) {
        const std::string folder = dir.path().string() + "/";
        testsupport::SyscallGate::run({SYS_pwrite64, SYS_write}, work, [&](const testsupport::SyscallGate::Call& call) {
            testsupport::SyscallGate::Answer answer;
            if (call.path.string().rfind(folder, 0) == 0) answer.ready = [this] { return !stalled.load(); };
            return answer;
        });
    }

    std::unique_ptr<TrackWriter> open(std::chrono::milliseconds queue) {
        return std::make_unique<TrackWriter>(
            std::shared_ptr<platform::TrackFile>(createTrackFile(track, AudioFormats::pcmSettings(48000, 2), stereo, true)), "system", queue);
    }

    testsupport::TempDir dir;
    fs::path track = dir / "system.caf";
    std::atomic<bool> stalled{false};
    int64_t handed = 0;

    // Hands over `buffers` ten-millisecond buffers of the time code.
    void deliver(TrackWriter& writer, int buffers) {
        for (int i = 0; i < buffers; ++i, handed += 480) writer.write(*framesFrom(handed, 480));
    }
};

}  // namespace

// Half a second of queue. A stall while less than that is handed over loses
// nothing; a stall while a whole second is handed over keeps the half second
// that fits and leaves silence for the rest, where it belongs, and what
// comes after the stall lands at its own place.
TEST_F(SlowDisk, AStallShorterThanTheQueueLosesNothingAndALongerOneLeavesSilenceInPlace) {
    std::vector<UserNotice> notices;
    UserNoticeRoute route([&](const UserNotice& n) { notices.push_back(n); });
    TrackWriter::Outcome outcome;
    testing::internal::CaptureStderr();
    run([&] {
        auto writer = open(500ms);
        deliver(*writer, 10);
        EXPECT_TRUE(writer->drain(10s));
        stalled = true;
        deliver(*writer, 40);  // 0.4 s
        stalled = false;
        EXPECT_TRUE(writer->drain(10s));
        stalled = true;
        deliver(*writer, 100);  // 1 s
        stalled = false;
        EXPECT_TRUE(writer->drain(10s));
        deliver(*writer, 10);
        outcome = writer->finish(10s, 10s);
    });
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.unkeptFrames, 24000);
    EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(track)));
    SF_INFO info{};
    const auto samples = samplesOf(track, info);
    ASSERT_EQ(info.frames, handed);
    // Everything up to the second stall's half second of queue, then silence
    // for what came while the queue was full, then the rest.
    const int64_t gapAt = 4800 + 19200 + 24000, gapEnd = gapAt + 24000;
    int64_t wrong = 0;
    for (int64_t i = 0; i < info.frames; ++i)
        if (i >= gapAt && i < gapEnd ? !frameIsSilent(samples, i) : !frameIs(samples, i, i)) ++wrong;
    EXPECT_EQ(wrong, 0);

    // Said once on standard error, and told to the user once.
    EXPECT_NE(err.find("system: the disk does not keep up with the track — audio that could not wait becomes silence"), std::string::npos) << err;
    EXPECT_NE(err.find("system: the track keeps up again (0.5 s could not be kept meanwhile)"), std::string::npos) << err;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk: the disk is too slow");
    EXPECT_EQ(notices[0].opening, dir.path());
}

// The disk takes nothing more: the writer's end gives up what is queued
// within its bound and says so; the track's last frames wait in the sidecar
// (which a recovery leaves alone while the writer holds it) until the disk
// answers and the writer closes the track.
TEST_F(SlowDisk, TheEndOfAWriterIsBoundedWhateverTheDiskDoes) {
    TrackWriter::Outcome outcome;
    double took = 0;
    platform::TrackFile::PendingRecovery whileHeld = platform::TrackFile::PendingRecovery::none;
    testing::internal::CaptureStderr();
    run([&] {
        auto writer = open(10s);
        deliver(*writer, 10);
        EXPECT_TRUE(writer->drain(10s));
        stalled = true;
        deliver(*writer, 50);
        const auto start = std::chrono::steady_clock::now();
        outcome = writer->finish(300ms, 200ms);
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.reset();
        whileHeld = platform::TrackFile::recoverPending(track);
        stalled = false;
        EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(10s));
    });
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(outcome.closed);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(outcome.unkeptFrames, 50 * 480);
    EXPECT_NE(err.find("system: the disk did not take the track's last 24000 frames in time — given up"), std::string::npos) << err;
    EXPECT_EQ(whileHeld, platform::TrackFile::PendingRecovery::ignored);
    // Once the disk answered, the writer closed the track: it holds the
    // frames written before the stall and, at most, the batch that was under
    // way, each at its place.
    EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(track)));
    SF_INFO info{};
    const auto samples = samplesOf(track, info);
    ASSERT_GE(info.frames, 4800);
    ASSERT_LE(info.frames, handed);
    int64_t wrong = 0;
    for (int64_t i = 0; i < info.frames; ++i)
        if (!frameIs(samples, i, i)) ++wrong;
    EXPECT_EQ(wrong, 0);
}
