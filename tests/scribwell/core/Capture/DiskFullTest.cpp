// Tracks written on a small disk that fills up while they record and then
// gets room again: a tmpfs, and a btrfs (copy-on-write) where the machine can
// make one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Capture/AudioFormats.h"
#include "scribwell/core/Capture/TrackWriter.h"
#include "scribwell/core/Recording/CafTrackRepair.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Capture/TrackTools.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/SyscallGate.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using capturetest::frameIs;
using capturetest::frameIsSilent;
using capturetest::framesFrom;
using capturetest::samplesOf;
using capturetest::stereo;

namespace {

// Runs `body` in a child process, so that a signal that kills the writer (a
// bus error from a mapped page with no room behind it) fails the test instead
// of ending the test program. The child's own expectations count.
testing::AssertionResult inChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        std::fflush(nullptr);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return testing::AssertionFailure() << "the writer was killed by " << ::strsignal(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return testing::AssertionFailure() << "the writer's own checks failed (above)";
    return testing::AssertionSuccess();
}

using Kind = testsupport::SmallDisk::Kind;

class DiskFull : public testing::TestWithParam<Kind> {};

std::string kindName(const testing::TestParamInfo<Kind>& info) { return testsupport::SmallDisk::nameOf(info.param); }

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, DiskFull, testing::Values(Kind::tmpfs, Kind::btrfs, Kind::ext4), kindName);

TEST_P(DiskFull, ATrackKeepsWhatItCouldWriteAndStaysInTimeOnceThereIsRoom) {
    testsupport::SmallDisk disk(2 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const auto track = disk.path() / "system.caf";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    auto writer = [&] {
        ::close(pipeFds[0]);
        auto file = createTrackFile(track, AudioFormats::pcmSettings(48000, 2), stereo, true);
        int64_t handed = 0;
        int failures = 0, errorNumber = 0;
        auto deliver = [&](int buffers) {
            for (int i = 0; i < buffers; ++i, handed += 480) {
                try {
                    writeBuffer(*file, *framesFrom(handed, 480));
                } catch (const platform::TrackFileError& e) {
                    ++failures;
                    errorNumber = e.errorNumber();
                }
            }
        };
        deliver(10);  // a tenth of a second on a disk with room
        EXPECT_EQ(failures, 0);
        disk.fill();
        deliver(200);  // two seconds that find the disk full
        EXPECT_GT(failures, 0);
        EXPECT_EQ(errorNumber, ENOSPC);
        EXPECT_GT(file->framesDropped(), 0);
        EXPECT_LT(file->framesDropped(), 2 * 48000);  // what the sidecar held is kept
        disk.release();
        std::this_thread::sleep_for(platform::TrackFile::retryInterval + 20ms);
        const int before = failures;
        deliver(100);  // another second once there is room again
        EXPECT_EQ(failures, before);
        const int64_t dropped = file->framesDropped();
        file.reset();
        const int64_t numbers[2] = {handed, dropped};
        EXPECT_EQ(::write(pipeFds[1], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
    };
    ASSERT_TRUE(inChild(writer));
    ::close(pipeFds[1]);
    int64_t numbers[2] = {};
    ASSERT_EQ(::read(pipeFds[0], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
    ::close(pipeFds[0]);
    const auto [handed, dropped] = numbers;

    EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(track)));
    SF_INFO info{};
    const auto samples = samplesOf(track, info);
    // The track is what was handed over, every frame at its own place, with
    // one stretch of silence: the frames that came while the disk was full
    // and the batch could take no more.
    ASSERT_EQ(info.frames, handed);
    int64_t at = 0;
    while (at < info.frames && frameIs(samples, at, at)) ++at;
    EXPECT_GE(at, 4800);
    int64_t wrong = 0;
    for (int64_t i = at; i < at + dropped; ++i)
        if (!frameIsSilent(samples, i)) ++wrong;
    for (int64_t i = at + dropped; i < info.frames; ++i)
        if (!frameIs(samples, i, i)) ++wrong;
    EXPECT_EQ(wrong, 0);
}

// A track made on a disk that is full already: the refusal says it is for
// lack of room (so that its writer waits for room rather than give the
// track up), and nothing is left under the track's name or its sidecar's.
TEST_P(DiskFull, ATrackThatFindsNoRoomToBeMadeSaysSoAndLeavesNothing) {
    testsupport::SmallDisk disk(2 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    disk.fill();
    const auto track = disk.path() / "system.caf";
    // Refused at its header, or at its sidecar's room.
    for (const bool withSidecar : {false, true}) {
        SCOPED_TRACE(withSidecar ? "with a sidecar" : "without one");
        int errorNumber = 0;
        try {
            createTrackFile(track, AudioFormats::pcmSettings(48000, 2), stereo, withSidecar);
            ADD_FAILURE() << "a track was made on a full disk";
        } catch (const platform::TrackFileError& e) {
            errorNumber = e.errorNumber();
        }
        EXPECT_EQ(errorNumber, ENOSPC);
        EXPECT_FALSE(fs::exists(track));
        EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(track)));
    }
}

TEST_P(DiskFull, TracksThatCantBeWrittenSayItOnceAndTheUserHearsOfAFullDiskOnce) {
    testsupport::SmallDisk disk(2 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    auto writers = [&] {
        std::vector<UserNotice> notices;
        UserNoticeRoute route([&](const UserNotice& n) { notices.push_back(n); });
        auto mono = AudioFormat::monoFloat(48000);
        auto open = [&](const char* name) {
            return std::shared_ptr<platform::TrackFile>(createTrackFile(disk.path() / name, AudioFormats::pcmSettings(48000, 1), mono, true));
        };
        auto micFile = open("mic.caf"), systemFile = open("system.caf");
        TrackWriter mic(micFile, "mic"), system(systemFile, "system");
        auto buffer = PcmBuffer::make(mono, 480);
        for (uint32_t i = 0; i < 480; ++i) buffer->floatData()[i] = 0.25f;
        buffer->setFrameLength(480);
        auto deliver = [&](int buffers) {
            for (int i = 0; i < buffers; ++i) {
                mic.write(*buffer);
                system.write(*buffer);
                std::this_thread::sleep_for(2ms);
            }
        };
        testing::internal::CaptureStderr();
        deliver(20);
        disk.fill();
        deliver(300);  // full for more than half a second: many retries
        disk.release();
        std::this_thread::sleep_for(platform::TrackFile::retryInterval + 20ms);
        deliver(20);
        // The writers' own threads write and report: what they hold first.
        EXPECT_TRUE(mic.drain(10s));
        EXPECT_TRUE(system.drain(10s));
        const std::string err = testing::internal::GetCapturedStderr();
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
            return n;
        };
        for (const std::string name : {"mic", "system"}) {
            EXPECT_EQ(count(name + ": track write failed: can't write the track: No space left on device"), 1u) << err;
            EXPECT_EQ(count(name + ": the track is written again"), 1u) << err;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, "Vesk: the disk is full");
        EXPECT_EQ(notices[0].opening, disk.path());
    };
    ASSERT_TRUE(inChild(writers));
}

// The disk fills while writers are handed a time code and stays full
// through the end of the writing: nothing is finished while it is full (the
// user hears once that the recording waits for room, and each track's
// header still opens), and once there is room every frame handed over is in
// its track at its own place, none counted as not kept. Also where the
// sidecar's own room fails (a file system that keeps no room set aside):
// memory holds what neither takes. Run after run, the disk filling at
// another moment.
TEST_P(DiskFull, AnEndOnAFullDiskKeepsEveryFrameInMemoryAndWritesThemAllOnceThereIsRoom) {
    testsupport::SmallDisk disk(GetParam() == Kind::btrfs ? 16 << 20 : 2 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const std::pair<const char*, uint32_t> tracks[] = {{"mic.caf", 1}, {"system.caf", 2}};
    for (int run = 0; run < 4; ++run) {
        const bool sidecarRefuses = run % 2 == 1;
        SCOPED_TRACE("run " + std::to_string(run + 1) + (sidecarRefuses ? ", the sidecar's room fails too" : ""));
        if (sidecarRefuses && !testsupport::SyscallGate::available()) continue;
        disk.release();
        for (const auto& [name, channels] : tracks) {
            fs::remove(disk.path() / name);
            fs::remove(platform::TrackFile::pendingPathFor(disk.path() / name));
        }
        std::atomic<bool> full{false};
        auto record = [&] {
            std::mutex noticesMutex;
            std::vector<UserNotice> notices;
            UserNoticeRoute route([&](const UserNotice& n) {
                std::lock_guard lock(noticesMutex);
                notices.push_back(n);
            });
            auto told = [&](const std::string& title) {
                std::lock_guard lock(noticesMutex);
                return std::count_if(notices.begin(), notices.end(), [&](const UserNotice& n) { return n.title == title; });
            };
            testing::internal::CaptureStderr();
            std::vector<std::unique_ptr<TrackWriter>> writers;
            for (const auto& [name, channels] : tracks) {
                const AudioFormat format = channels == 1 ? AudioFormat::monoFloat(48000) : stereo;
                writers.push_back(std::make_unique<TrackWriter>(
                    std::shared_ptr<platform::TrackFile>(createTrackFile(disk.path() / name, AudioFormats::pcmSettings(48000, channels), format, true)),
                    name));
            }
            int64_t handed = 0;
            auto deliver = [&](int buffers) {
                for (int i = 0; i < buffers; ++i, handed += 480) {
                    auto frames = framesFrom(handed, 480);
                    // The microphone gets the first channel of the time code.
                    auto mono = PcmBuffer::make(AudioFormat::monoFloat(48000), 480);
                    for (uint32_t f = 0; f < 480; ++f) mono->floatData()[f] = frames->floatData(0)[f * 2];
                    mono->setFrameLength(480);
                    writers[0]->write(*mono);
                    writers[1]->write(*frames);
                }
            };
            deliver(30 + 10 * run);
            for (auto& writer : writers) EXPECT_TRUE(writer->drain(10s));
            disk.fill();
            full = true;
            deliver(300);  // three seconds that find the disk full
            std::vector<std::shared_future<TrackWriter::Outcome>> finished;
            for (auto& writer : writers) finished.push_back(writer->finish());
            writers.clear();
            EXPECT_TRUE(testsupport::waitUntil([&] { return told("Vesk: the recording waits for room on the disk") > 0; }, 30s));
            for (auto& f : finished) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
            for (const auto& [name, channels] : tracks) {
                SF_INFO info{};
                SNDFILE* f = sf_open((disk.path() / name).c_str(), SFM_READ, &info);
                EXPECT_NE(f, nullptr) << name << " can't be read while the disk is full";
                if (f) sf_close(f);
            }
            full = false;
            disk.release();
            for (auto& f : finished) EXPECT_EQ(f.get().unkeptFrames, 0);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(told("Vesk: the recording waits for room on the disk"), 1);
            // A track that waits says so (not each must: a file system may
            // find a little room for one of them again).
            EXPECT_NE(err.find(".caf: the recording has stopped; what it holds waits in memory for room on the disk"), std::string::npos)
                << err;
            for (const auto& [name, channels] : tracks) {
                SCOPED_TRACE(name);
                EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(disk.path() / name)));
                SF_INFO info{};
                const auto samples = samplesOf(disk.path() / name, info);
                ASSERT_EQ(info.frames, handed);
                int64_t wrong = 0;
                for (int64_t i = 0; i < info.frames; ++i)
                    for (uint32_t c = 0; c < channels; ++c)
                        if (std::abs(samples[static_cast<size_t>(i * channels + c)] - capturetest::sampleAt(i, static_cast<int>(c))) >
                            1.0f / 16384)
                            ++wrong;
                EXPECT_EQ(wrong, 0);
            }
        };
        ASSERT_TRUE(inChild([&] {
            if (!sidecarRefuses) return record();
            testsupport::SyscallGate::run({SYS_pwrite64}, record, [&](const testsupport::SyscallGate::Call& call) {
                testsupport::SyscallGate::Answer answer;
                if (full && call.path.extension() == ".pending") answer.error = ENOSPC;
                return answer;
            });
        }));
    }
}

// A disk that stays full for longer than the writer's queue holds: what the
// queue could not take is lost, and exactly that is counted, as silence at
// its place in the track; everything else is there, at its own place, once
// the disk has room.
TEST_P(DiskFull, OnlyWhatTheQueueCannotHoldIsLostAndExactlyThatIsCounted) {
    testsupport::SmallDisk disk(GetParam() == Kind::btrfs ? 16 << 20 : 2 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const auto track = disk.path() / "system.caf";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_TRUE(inChild([&] {
        ::close(pipeFds[0]);
        std::atomic<bool> waits{false};
        UserNoticeRoute route([&](const UserNotice& n) {
            if (n.title == "Vesk: the recording waits for room on the disk") waits = true;
        });
        testing::internal::CaptureStderr();
        TrackWriter writer(std::shared_ptr<platform::TrackFile>(createTrackFile(track, AudioFormats::pcmSettings(48000, 2), stereo, true)),
                           "system", 1000ms);
        int64_t handed = 0;
        auto deliver = [&](int buffers) {
            for (int i = 0; i < buffers; ++i, handed += 480) writer.write(*framesFrom(handed, 480));
        };
        deliver(20);
        EXPECT_TRUE(writer.drain(10s));
        disk.fill();
        deliver(300);  // three seconds, two more than the queue holds
        auto finished = writer.finish();
        EXPECT_TRUE(testsupport::waitUntil([&] { return waits.load(); }, 30s));
        disk.release();
        const int64_t numbers[2] = {handed, finished.get().unkeptFrames};
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(::write(pipeFds[1], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
    }));
    ::close(pipeFds[1]);
    int64_t numbers[2] = {};
    ASSERT_EQ(::read(pipeFds[0], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
    ::close(pipeFds[0]);
    const auto [handed, unkept] = numbers;
    // The queue's second and what the track's sidecar held are kept.
    EXPECT_LE(unkept, 2 * 48000);
    EXPECT_GE(unkept, 2 * 48000 - 48000 / 2);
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
    EXPECT_EQ(silent, unkept);
}

// The same disk, and the program ends while the writer still waits for
// room: what the track lacks is counted once, whatever lost it (the queue,
// or the end while memory held it). Once the disk has room and the track's
// sidecar is put back, every frame the track holds is the one handed over
// at its place or silence, and the count is what the track lacks at its end
// plus that silence: never longer than the recording.
TEST_P(DiskFull, AnEndPastTheQueueCountsWhatTheTrackLacksOnce) {
    testsupport::SmallDisk disk(GetParam() == Kind::btrfs ? 16 << 20 : 2 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const auto track = disk.path() / "system.caf";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_TRUE(inChild([&] {
        ::close(pipeFds[0]);
        std::atomic<bool> waits{false};
        std::mutex noticesMutex;
        std::vector<UserNotice> notices;
        UserNoticeRoute route([&](const UserNotice& n) {
            if (n.title == "Vesk: the recording waits for room on the disk") waits = true;
            std::lock_guard lock(noticesMutex);
            notices.push_back(n);
        });
        testing::internal::CaptureStderr();
        TrackWriter writer(std::shared_ptr<platform::TrackFile>(createTrackFile(track, AudioFormats::pcmSettings(48000, 2), stereo, true)),
                           "system", 1000ms);
        int64_t handed = 0;
        auto deliver = [&](int buffers) {
            for (int i = 0; i < buffers; ++i, handed += 480) writer.write(*framesFrom(handed, 480));
        };
        deliver(20);
        EXPECT_TRUE(writer.drain(10s));
        disk.fill();
        deliver(300);  // three seconds, two more than the queue holds
        auto finished = writer.finish();
        EXPECT_TRUE(testsupport::waitUntil([&] { return waits.load(); }, 30s));
        TrackWriter::programEnds();
        const int64_t numbers[2] = {handed, finished.get().unkeptFrames};
        testing::internal::GetCapturedStderr();
        // One cause, one notice, which the word that the recording waits
        // replaces: frames the queue lost to the full disk are no slow disk.
        std::lock_guard lock(noticesMutex);
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0].title, "Vesk: the disk is full");
        EXPECT_EQ(notices[1].title, "Vesk: the recording waits for room on the disk");
        EXPECT_EQ(notices[0].replacing, notices[1].replacing);
        EXPECT_TRUE(notices[0].replacing);
        EXPECT_EQ(::write(pipeFds[1], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
    }));
    ::close(pipeFds[1]);
    int64_t numbers[2] = {};
    ASSERT_EQ(::read(pipeFds[0], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
    ::close(pipeFds[0]);
    const auto [handed, unkept] = numbers;
    disk.release();
    // As the next start puts what waits beside the track in, and its header right.
    EXPECT_NE(platform::TrackFile::recoverPending(track, [&] { return repairCafTrack(track) != CafRepairResult::unwritten; }),
              platform::TrackFile::PendingRecovery::ignored);
    SF_INFO info{};
    const auto samples = samplesOf(track, info);
    ASSERT_LE(info.frames, handed);
    int64_t silent = 0, wrong = 0;
    for (int64_t i = 0; i < info.frames; ++i) {
        if (frameIs(samples, i, i)) continue;
        if (frameIsSilent(samples, i)) ++silent;
        else ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(info.frames, 20 * 480);
    EXPECT_EQ(unkept, handed - info.frames + silent) << "handed " << handed << ", the track holds " << info.frames << " with " << silent
                                                     << " silent";
}

// A disk that turns read-only while the tracks record (a file system that
// remounts itself so after an error): the user hears of it at once, naming
// the read-only disk, once for the recording whichever track meets it; the
// audio from then on is lost, and exactly what the track lacks is counted.
TEST(ReadOnlyDisk, ATrackOnADiskThatTurnsReadOnlySaysSoOnceAndCountsWhatItLacks) {
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    testsupport::TempDir temp;
    const auto folder = temp / "2026.12.01-1000";
    fs::create_directories(folder);
    std::atomic<bool> readOnly{false};
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_TRUE(inChild([&] {
        ::close(pipeFds[0]);
        std::mutex noticesMutex;
        std::vector<UserNotice> notices;
        UserNoticeRoute route([&](const UserNotice& n) {
            std::lock_guard lock(noticesMutex);
            notices.push_back(n);
        });
        int64_t numbers[3] = {};
        testsupport::SyscallGate::run({SYS_pwrite64, SYS_ftruncate}, [&] {
            testing::internal::CaptureStderr();
            std::vector<std::unique_ptr<TrackWriter>> writers;
            for (const char* name : {"mic.caf", "system.caf"})
                writers.push_back(std::make_unique<TrackWriter>(
                    std::shared_ptr<platform::TrackFile>(createTrackFile(folder / name, AudioFormats::pcmSettings(48000, 2), stereo, true)), name));
            int64_t handed = 0;
            auto deliver = [&](int buffers) {
                for (int i = 0; i < buffers; ++i, handed += 480)
                    for (auto& writer : writers) writer->write(*framesFrom(handed, 480));
            };
            deliver(50);
            for (auto& writer : writers) EXPECT_TRUE(writer->drain(10s));
            readOnly = true;
            deliver(200);
            for (auto& writer : writers) EXPECT_TRUE(writer->drain(10s));
            {
                std::lock_guard lock(noticesMutex);
                EXPECT_EQ(notices.size(), 1u);
            }
            numbers[0] = handed;
            for (size_t w = 0; w < writers.size(); ++w) numbers[1 + w] = writers[w]->finish().get().unkeptFrames;
            writers.clear();
            testing::internal::GetCapturedStderr();
        }, [&](const testsupport::SyscallGate::Call& call) {
            testsupport::SyscallGate::Answer answer;
            if (readOnly && call.path.parent_path() == folder) answer.error = EROFS;
            return answer;
        });
        std::lock_guard lock(noticesMutex);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, "Vesk: the disk is read-only");
        EXPECT_NE(notices[0].body.find("has become read-only"), std::string::npos) << notices[0].body;
        EXPECT_NE(notices[0].body.find(temp.path().string()), std::string::npos) << notices[0].body;
        EXPECT_EQ(notices[0].opening, folder);
        EXPECT_EQ(::write(pipeFds[1], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
    }));
    ::close(pipeFds[1]);
    int64_t numbers[3] = {};
    ASSERT_EQ(::read(pipeFds[0], numbers, sizeof numbers), static_cast<ssize_t>(sizeof numbers));
    ::close(pipeFds[0]);
    const int64_t handed = numbers[0];
    for (const int track : {0, 1}) {
        const char* name = track == 0 ? "mic.caf" : "system.caf";
        const int64_t unkept = numbers[1 + track];
        SCOPED_TRACE(name);
        repairCafTrack(folder / name);
        SF_INFO info{};
        const auto samples = samplesOf(folder / name, info);
        EXPECT_GE(info.frames, 50 * 480);
        for (int64_t i = 0; i < info.frames; ++i)
            if (!frameIs(samples, i, i)) {
                ADD_FAILURE() << "frame " << i << " is not the one handed over";
                break;
            }
        // Nothing stands in for the lost audio: the track ends where the
        // disk turned read-only, and the count is what it lacks.
        EXPECT_EQ(unkept, handed - info.frames);
        EXPECT_GT(unkept, 0);
    }
}

}  // namespace
