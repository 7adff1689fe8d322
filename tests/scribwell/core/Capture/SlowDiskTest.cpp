// A track writer on a disk that stalls or is slow: every write to the track
// and its sidecar is held by the kernel until the test lets it go (a seccomp
// listener), while the test hands over a time-coded signal as the sound
// thread would.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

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
    // while `stalled` is set, and each one at least `slowness` in any case.
    void run(const std::function<void()>& work) {
        const std::string folder = dir.path().string() + "/";
        testsupport::SyscallGate::run({SYS_pwrite64, SYS_write}, work, [&](const testsupport::SyscallGate::Call& call) {
            testsupport::SyscallGate::Answer answer;
            if (call.path.string().rfind(folder, 0) != 0) return answer;
            ++writes;
            const auto due = std::chrono::steady_clock::now() + slowness;
            answer.ready = [this, due] { return !stalled.load() && std::chrono::steady_clock::now() >= due; };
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
    std::chrono::milliseconds slowness{0};
    std::atomic<int> writes{0};
    int64_t handed = 0;

    // Hands over `buffers` ten-millisecond buffers of the time code.
    void deliver(TrackWriter& writer, int buffers) {
        for (int i = 0; i < buffers; ++i, handed += 480) writer.write(*framesFrom(handed, 480));
    }

    // The same at the pace of a sound card: one buffer each ten milliseconds
    // (a thread that falls behind catches up at once, as a sound server's
    // burst does).
    void deliverInTime(TrackWriter& writer, int buffers) {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < buffers; ++i) {
            deliver(writer, 1);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    // Frames of the track that are not the time code at their own place.
    static int64_t misplaced(const std::vector<float>& samples, int64_t frames) {
        int64_t wrong = 0;
        for (int64_t i = 0; i < frames; ++i)
            if (!frameIs(samples, i, i)) ++wrong;
        return wrong;
    }
};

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
        outcome = writer->finish().get();
    });
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome.unkeptFrames, 24000);
    EXPECT_DOUBLE_EQ(outcome.unkeptSeconds, 0.5);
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

// Every write to the disk takes a tenth or three tenths of a second (a busy
// USB stick, a network home). Six seconds handed over at a sound card's pace
// through a queue of two seconds: the writer keeps up, and every frame of
// the time code is in the track at its own place.
TEST_F(SlowDisk, AWriterKeepsUpWithADiskThatTakesEveryWriteSlowly) {
    for (const auto each : {100ms, 300ms}) {
        SCOPED_TRACE(std::to_string(each.count()) + " ms a write");
        fs::remove(track);
        handed = 0;
        writes = 0;
        slowness = each;
        TrackWriter::Outcome outcome;
        UserNoticeRoute quiet([](const UserNotice&) {});
        run([&] {
            auto writer = open(2000ms);
            deliverInTime(*writer, 600);
            outcome = writer->finish().get();
        });

        EXPECT_EQ(outcome.unkeptFrames, 0);
        SF_INFO info{};
        const auto samples = samplesOf(track, info);
        ASSERT_EQ(info.frames, handed);
        EXPECT_EQ(misplaced(samples, info.frames), 0);
        // Few writes, each a batch: far fewer than the deliveries.
        EXPECT_LT(writes.load(), 120);
    }
}

// The disk freezes and the writer is ended meanwhile, as by a stop: the end
// returns at once, nothing queued is given up, and once the disk answers
// again the track holds all of it. With a queue shorter than the freeze,
// what did not fit is silence at its place, and exactly that is counted as
// not kept: what the track lacks. A writer's own queue holds a minute of a
// frozen disk.
TEST_F(SlowDisk, AnEndDuringAFrozenDiskKeepsWhatTheQueueHoldsAndCountsOnlyWhatTheTrackLacks) {
    // In ten-millisecond buffers.
    const int queued = static_cast<int>(TrackWriter::defaultQueue.count() / 10);
    const int minute = static_cast<int>(std::chrono::milliseconds(TrackWriter::longestStall).count() / 10);
    struct Case {
        const char* what;
        std::chrono::milliseconds queue;
        int buffers;
        int64_t unkept;
    } cases[] = {
        {"the queue holds the freeze", 10s, 300, 0},
        {"the queue holds one second of three", 1s, 300, 2 * 48000},
        {"a minute's freeze, the writer's own queue", TrackWriter::defaultQueue, minute, 0},
        {"past the writer's own queue", TrackWriter::defaultQueue, queued + 150, 150 * 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(track);
        handed = 0;
        TrackWriter::Outcome outcome;
        bool readyWhileFrozen = true;
        platform::TrackFile::PendingRecovery whileFrozen{};
        UserNoticeRoute quiet([](const UserNotice&) {});
        testing::internal::CaptureStderr();
        run([&] {
            auto writer = open(c.queue);
            deliver(*writer, 10);
            EXPECT_TRUE(writer->drain(10s));
            stalled = true;
            deliver(*writer, c.buffers);
            auto finished = writer->finish();
            writer.reset();
            // The disk holds every write: nothing can be done yet.
            readyWhileFrozen = finished.wait_for(0s) == std::future_status::ready;
            whileFrozen = platform::TrackFile::recoverPending(track);
            stalled = false;
            outcome = finished.get();
        });
        testing::internal::GetCapturedStderr();

        EXPECT_FALSE(readyWhileFrozen);
        EXPECT_EQ(whileFrozen, platform::TrackFile::PendingRecovery::ignored);
        EXPECT_EQ(outcome.unkeptFrames, c.unkept);
        EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(track)));
        SF_INFO info{};
        const auto samples = samplesOf(track, info);
        ASSERT_EQ(info.frames, handed);
        // The frames that are not the time code are silence, as many as were
        // counted, right after what the queue held.
        const int64_t keptUpTo = 4800 + static_cast<int64_t>(c.queue.count()) * 48;
        int64_t silent = 0, wrong = 0;
        for (int64_t i = 0; i < info.frames; ++i) {
            if (frameIs(samples, i, i)) continue;
            if (frameIsSilent(samples, i) && i >= keptUpTo) ++silent;
            else ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(silent, c.unkept);
    }
}

// The disk stalls while more is handed over than the queue holds, and once
// it answers it is full for a moment: it refuses the silence put in place of
// what could not wait. Each frame the track lacks is counted once: the count
// is exactly the frames of the track that are not the time code at their
// place, and the silence the disk refused is in the track all the same.
TEST_F(SlowDisk, FramesThatCouldNotWaitAreCountedOnceWhenTheDiskThenRefusesTheirSilence) {
    std::atomic<bool> refusing{false};
    std::atomic<int> refused{0};
    TrackWriter::Outcome outcome;
    UserNoticeRoute quiet([](const UserNotice&) {});
    testing::internal::CaptureStderr();
    testsupport::SyscallGate::run(
        {SYS_pwrite64, SYS_write},
        [&] {
            auto writer = open(1000ms);
            deliver(*writer, 10);
            EXPECT_TRUE(writer->drain(10s));
            refusing = true;
            stalled = true;
            deliver(*writer, 300);  // 3 s: 2 s more than the queue holds
            stalled = false;
            // Refused until the silence in place of those 2 s was tried.
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (refused.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(300ms);
            refusing = false;
            deliver(*writer, 10);
            outcome = writer->finish().get();
        },
        [&](const testsupport::SyscallGate::Call& call) {
            testsupport::SyscallGate::Answer answer;
            if (call.path != track) return answer;
            if (stalled) answer.ready = [this] { return !stalled.load(); };
            // Only silence is refused: a write of nothing but zeros.
            const auto* bytes = reinterpret_cast<const unsigned char*>(call.args[1]);
            const auto size = static_cast<size_t>(call.args[2]);
            if (refusing && size > 0 && std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; })) {
                ++refused;
                answer.error = ENOSPC;
            }
            return answer;
        });
    testing::internal::GetCapturedStderr();

    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(outcome.unkeptFrames, 2 * 48000);
    SF_INFO info{};
    const auto samples = samplesOf(track, info);
    ASSERT_EQ(info.frames, handed);
    int64_t silent = 0, wrong = 0;
    for (int64_t i = 0; i < info.frames; ++i) {
        if (frameIs(samples, i, i)) continue;
        if (frameIsSilent(samples, i)) ++silent;
        else ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(silent, outcome.unkeptFrames);
}

}  // namespace
