// Finishing the folders of recordings whose process died.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

#include <csignal>
#include <cstring>

#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Recording/CafTrackRepair.h"
#include "scribwell/core/Recording/HeldFrames.h"
#include "scribwell/core/Recording/RecordingFinisher.h"
#include "scribwell/core/Recording/RecordingFolder.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/BeginningFolder.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Support/UserNotice.h"
#include <sys/syscall.h>
#include <sys/wait.h>
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/scribwell/core/Recording/NoRoomToGrow.h"
#include "tests/support/HeldLock.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/OddFiles.h"
#include "tests/support/SyscallGate.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

nlohmann::json readSessionJson(const fs::path& path) {
    auto text = platform::readFile(path);
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

// A pid that no process has: a child that has been reaped.
int32_t deadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

void setModified(const fs::path& file, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// A CAF track of `frames` mono float frames, as the recorders write it.
void writeCaf(const fs::path& path, int frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> samples(frames, 0.25f);
    sf_writef_float(f, samples.data(), frames);
    sf_close(f);
}

int64_t framesIn(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

// Overwrites the data chunk's stated length, as a recorder that died before
// updating its header leaves it.
void setDataLength(const fs::path& path, int64_t length) {
    std::string bytes = testsupport::readText(path);
    auto at = bytes.find("data");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 8; ++i) bytes[at + 4 + i] = static_cast<char>(static_cast<uint64_t>(length) >> (56 - 8 * i));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RecoveryTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    fs::path root = temp / "Recordings";
    std::vector<UserNotice> notices;
    UserNoticeRoute route{[this](const UserNotice& n) { notices.push_back(n); }};

    fs::path folder(const std::string& name, nlohmann::json manifest) {
        fs::create_directories(root / name);
        std::ofstream(root / name / ".recording.json") << manifest.dump();
        return root / name;
    }
    nlohmann::json manifest(std::optional<int32_t> pid) {
        nlohmann::json m = {{"started", "2026-12-01T10:00:00Z"},
                            {"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}},
                            {"trigger", "calendar"},
                            {"title", "Plan"},
                            {"calendar", {{"title", "Plan"}}},
                            {"start_offset_ms", {{"mic", 0}, {"system", 120}}}};
        if (pid) m["pid"] = *pid;
        // This process names itself as the recorder does.
        if (pid == ::getpid()) m.update(RecordingManifest::thisOwner());
        return m;
    }
};

TEST_F(RecoveryTest, RebuildsTheRecordOfADeadRecordingAndRepairsItsTracks) {
    auto dir = folder("2026.12.01-1000 Plan", manifest(deadPid()));
    writeCaf(dir / "mic.caf", 120000);     // 2.5 s
    writeCaf(dir / "system.caf", 139200);  // 2.9 s starting 120 ms later: the audio runs 3.02 s
    std::ofstream(dir / RecordingSession::manifestReserveName) << std::string(4096, '\0');
    setDataLength(dir / "mic.caf", 4);  // header written before any audio
    setModified(dir / "mic.caf", 1'796'119'290);      // 10:01:30Z
    setModified(dir / "system.caf", 1'796'119'200);   // 10:00:00Z
    ASSERT_EQ(framesIn(dir / "mic.caf"), 0);

    auto recovered = RecordingSession::recoverInterrupted(root);
    ASSERT_EQ(recovered, std::vector<fs::path>{dir});
    EXPECT_FALSE(fs::exists(dir / ".recording.json"));
    auto record = readSessionJson(dir / "meta.json");
    // The tracks were last touched 90 s after the start, but hold 3.02 s of audio.
    EXPECT_EQ(record, (nlohmann::json{{"started", "2026-12-01T10:00:00Z"},
                                      {"ended", "2026-12-01T10:01:30Z"},
                                      {"duration_seconds", 3},
                                      {"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}},
                                      {"start_offset_ms", {{"mic", 0}, {"system", 120}}},
                                      {"trigger", "calendar"},
                                      {"stop_reason", "recovered-after-crash"},
                                      {"recovered", true},
                                      {"title", "Plan"},
                                      {"calendar", {{"title", "Plan"}}}}));
    EXPECT_EQ(framesIn(dir / "mic.caf"), 120000);  // every frame on disk is readable again
    EXPECT_EQ(framesIn(dir / "system.caf"), 139200);
    EXPECT_FALSE(fs::exists(dir / RecordingSession::manifestReserveName));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vesk — interrupted recording recovered");
    EXPECT_EQ(notices[0].body, "2026.12.01-1000 Plan");

    // Nothing is left to do at the next run.
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
}

TEST_F(RecoveryTest, RepairsTrackHeadersThatDisagreeWithTheirData) {
    struct Case {
        int64_t stated;  // -1: unknown length
        CafRepairResult result;
    } cases[] = {{4, CafRepairResult::repaired}, {-1, CafRepairResult::repaired}, {4 + 4 * 100, CafRepairResult::repaired},
                 {1 << 30, CafRepairResult::repaired}};
    for (const auto& c : cases) {
        auto path = temp / "t.caf";
        writeCaf(path, 1000);
        EXPECT_EQ(repairCafTrack(path), CafRepairResult::consistent);
        setDataLength(path, c.stated);
        EXPECT_EQ(repairCafTrack(path), c.result) << c.stated;
        EXPECT_EQ(framesIn(path), 1000) << c.stated;
    }
    EXPECT_EQ(repairCafTrack(temp.write("x.caf", "RIFF....WAVE")), CafRepairResult::notRepairable);
    EXPECT_EQ(repairCafTrack(temp / "missing.caf"), CafRepairResult::notRepairable);
}

TEST_F(RecoveryTest, HandlesEachKindOfFolder) {
    // A finished recording whose manifest was left behind.
    auto finished = folder("a finished", manifest(deadPid()));
    std::ofstream(finished / "meta.json") << testsupport::meetingRecordText("{}");
    // A recording still running in this very process.
    auto alive = folder("b alive", manifest(::getpid()));
    writeCaf(alive / "mic.caf", 10);
    // A stop that could not write its record: the prepared record wins.
    auto m = manifest(std::nullopt);
    m["meta"] = {{"stop_reason", "manual"}, {"started", "2020-01-01T00:00:00Z"}};
    auto prepared = folder("c prepared", m);
    writeCaf(prepared / "mic.caf", 10);
    // No audio: only the manifest and an empty file.
    auto empty = folder("d empty", manifest(deadPid()));
    std::ofstream(empty / "mic.caf");
    std::ofstream(empty / RecordingSession::manifestReserveName) << std::string(4096, '\0');
    // Writes their owners ended under left their temporaries; a write in a
    // running recording and another file's are not ours to remove.
    std::ofstream(empty / "..recording.json.k3x9q0abzz.tmp") << "{\"pid\":";
    std::ofstream(prepared / ".meta.json.0123456789.tmp") << "{";
    std::ofstream(prepared / ".notes.md.0123456789.tmp") << "agenda";
    std::ofstream(alive / "..recording.json.0123456789.tmp") << "{";
    // No audio, but the user's notes hold the folder.
    auto noted = folder("e noted", manifest(std::nullopt));
    std::ofstream(noted / "notes.md") << "agenda";
    // A damaged manifest is left alone.
    fs::create_directories(root / "f damaged");
    std::ofstream(root / "f damaged" / ".recording.json") << "[1, 2";
    std::ofstream(root / "f damaged" / "mic.caf") << "audio";
    // A pid that does not fit 32 bits counts as gone; no start, no trigger.
    auto odd = folder("g odd", {{"pid", 1LL << 40}, {"files", {{"mic", "mic.caf"}}}});
    writeCaf(odd / "mic.caf", 10);
    // A forged track name that points outside the folder is never touched.
    auto forged = folder("h forged", {{"files", {{"mic", "../outside.caf"}, {"system", "system.caf"}}}});
    writeCaf(root / "outside.caf", 100);
    setDataLength(root / "outside.caf", 4);
    writeCaf(forged / "system.caf", 10);

    // Pid 0 names a process group, not an owner.
    auto group = folder("i group", {{"pid", 0}, {"files", {{"mic", "mic.caf"}}}});
    writeCaf(group / "mic.caf", 10);

    auto listed = RecordingSession::inProgress(root);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].dir, alive);
    EXPECT_EQ(listed[0].state, FolderState::Kind::recording);
    EXPECT_EQ(listed[1].dir, empty);
    EXPECT_EQ(listed[1].state, FolderState::Kind::interrupted);
    EXPECT_EQ(listed[2].dir, group);
    EXPECT_EQ(listed[2].state, FolderState::Kind::interrupted);
    EXPECT_EQ(listed[1].started, parseIsoDate("2026-12-01T10:00:00Z"));

    testing::internal::CaptureStderr();
    auto recovered = RecordingSession::recoverInterrupted(root);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(recovered, (std::vector<fs::path>{prepared, odd, forged, group}));
    EXPECT_NE(err.find("unreadable manifest in f damaged — leaving it alone\n"), std::string::npos);
    EXPECT_NE(err.find("interrupted session d empty has no audio — removing it\n"), std::string::npos);
    EXPECT_NE(err.find("recovered 4 interrupted recording(s)\n"), std::string::npos);

    EXPECT_FALSE(fs::exists(finished / ".recording.json"));
    EXPECT_TRUE(fs::exists(alive / ".recording.json"));
    EXPECT_FALSE(fs::exists(alive / "meta.json"));
    EXPECT_EQ(readSessionJson(prepared / "meta.json"),
              (nlohmann::json{{"stop_reason", "manual"}, {"started", "2020-01-01T00:00:00Z"}, {"recovered", true}}));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_FALSE(fs::exists(prepared / ".meta.json.0123456789.tmp"));
    EXPECT_TRUE(fs::exists(prepared / ".notes.md.0123456789.tmp"));
    EXPECT_TRUE(fs::exists(alive / "..recording.json.0123456789.tmp"));
    EXPECT_TRUE(fs::exists(noted / "notes.md"));
    EXPECT_FALSE(fs::exists(noted / ".recording.json"));
    EXPECT_TRUE(fs::exists(root / "f damaged" / ".recording.json"));
    auto oddRecord = readSessionJson(odd / "meta.json");
    EXPECT_EQ(oddRecord["trigger"], "manual");
    EXPECT_EQ(oddRecord["started"], oddRecord["ended"]);
    EXPECT_EQ(oddRecord["duration_seconds"], 1);  // ten frames of audio: never a meeting of 0 s
    EXPECT_EQ(oddRecord["start_offset_ms"], nlohmann::json::object());
    EXPECT_EQ(framesIn(root / "outside.caf"), 0);  // untouched

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, "c prepared, g odd, h forged, i group");
}

TEST_F(RecoveryTest, FailedRecordWriteIsRetriedNextTime) {
    auto dir = folder("x", manifest(deadPid()));
    writeCaf(dir / "mic.caf", 10);
    std::string before = testsupport::readText(dir / ".recording.json");
    testing::internal::CaptureStderr();
    auto none = RecordingSession::recoverInterrupted(root, [](const std::string&, const platform::OpenFolder&, std::string_view) { throw std::runtime_error("disk full"); });
    EXPECT_NE(testing::internal::GetCapturedStderr().find("couldn't write meta.json in x: disk full"), std::string::npos);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(testsupport::readText(dir / ".recording.json"), before);
    ASSERT_EQ(notices.size(), 1u);  // the failure report, no recovery notice
    EXPECT_EQ(RecordingSession::recoverInterrupted(root), std::vector<fs::path>{dir});
}

TEST_F(RecoveryTest, AFolderAnotherProgramKeepsLockedIsLeftForALaterPass) {
    using namespace std::chrono_literals;
    auto locked = folder("locked", manifest(deadPid()));
    writeCaf(locked / "mic.caf", 10);
    auto free = folder("unlocked", manifest(deadPid()));
    writeCaf(free / "mic.caf", 10);
    testsupport::HeldLock other(locked);

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RecordingSession::recoverInterrupted(root), std::vector<fs::path>{free});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "interrupted recording locked is locked by another program — recovering it later"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(locked / ".recording.json"));
    EXPECT_FALSE(fs::exists(locked / "meta.json"));

    // A later pass only tries the lock; once it goes, the folder is finished.
    auto pass = RecordingSession::recoverInterruptedPass(root, 0ms);
    EXPECT_TRUE(pass.recovered.empty());
    EXPECT_EQ(pass.deferred, std::vector<fs::path>{locked});
    other.release();
    pass = RecordingSession::recoverInterruptedPass(root, 0ms);
    EXPECT_EQ(pass.recovered, std::vector<fs::path>{locked});
    EXPECT_TRUE(pass.deferred.empty());
    EXPECT_EQ(readSessionJson(locked / "meta.json")["recovered"], true);
}

TEST_F(RecoveryTest, UnlistableRootGivesNothing) {
    EXPECT_TRUE(RecordingSession::inProgress(temp / "nowhere").empty());
    EXPECT_TRUE(RecordingSession::recoverInterrupted(temp / "nowhere").empty());
    EXPECT_TRUE(notices.empty());
}

// A process that runs and is not this one: its id is alive, its start is its own.
struct OtherProcess {
    pid_t pid = ::fork();
    OtherProcess() {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~OtherProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The owner a manifest names is the process it names by its id and its
// start: an id alone names whoever has it now (another program after the
// owner died, anything after a restart of the computer). A manifest of an
// earlier version names no start; its owner started before its recording.
TEST_F(RecoveryTest, TheOwnerIsTheProcessItsManifestNamesNotWhoeverHasItsIdNow) {
    OtherProcess other;
    const auto self = RecordingManifest::thisOwner();
    ASSERT_TRUE(self.contains("pid_start")) << self.dump();
    auto named = [&](int32_t pid, nlohmann::json start, const char* started = "2026-12-01T10:00:00Z") {
        auto m = manifest(pid);
        m["started"] = started;
        if (!start.is_null()) m["pid_start"] = start;
        return m;
    };
    auto rebooted = self["pid_start"];
    rebooted["boot_id"] = "00000000-0000-0000-0000-000000000000";
    const std::string later = isoDateText(std::chrono::system_clock::now() + std::chrono::minutes(5));
    const struct {
        const char* what;
        nlohmann::json manifest;
        bool owned;
    } cases[] = {
        {"this process", named(::getpid(), self["pid_start"]), true},
        {"another process now holding the id", named(other.pid, self["pid_start"]), false},
        {"this process's id and start, in an earlier boot", named(::getpid(), rebooted), false},
        {"an earlier version's, of a process that started after its recording", named(other.pid, nullptr), false},
        {"an earlier version's, of a process that started before its recording", named(other.pid, nullptr, later.c_str()), true},
        {"an earlier version's, of a process gone", named(deadPid(), nullptr), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        notices.clear();
        const auto dir = folder("2026.12.01-1000 Plan", c.manifest);
        writeCaf(dir / "mic.caf", 4800);
        EXPECT_EQ(RecordingManifest::ownerIsAlive(c.manifest), c.owned);
        const auto listed = RecordingSession::inProgress(root);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].state, c.owned ? FolderState::Kind::recording : FolderState::Kind::interrupted);
        EXPECT_EQ(FolderState::of(dir).kind, c.owned ? FolderState::Kind::recording : FolderState::Kind::interrupted);

        const auto recovered = RecordingSession::recoverInterrupted(root);
        EXPECT_EQ(recovered.empty(), c.owned);
        EXPECT_EQ(fs::exists(dir / ".recording.json"), c.owned);
        if (!c.owned) {
            const auto record = readSessionJson(dir / "meta.json");
            EXPECT_EQ(record["stop_reason"], "recovered-after-crash");
            EXPECT_EQ(record["title"], "Plan");
            EXPECT_EQ(notices.size(), 1u);
        }
    }
}

}  // namespace

namespace {

TEST_F(RecoveryTest, TwoCopiesRecoveringAtOnceWriteOneRecord) {
    auto dir = folder("x", manifest(deadPid()));
    writeCaf(dir / "mic.caf", 10);
    std::atomic<int> writes{0};
    auto slowWrite = [&](const std::string& bytes, const platform::OpenFolder& folder, std::string_view name) {
        ++writes;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RecordingSession::writeAtomically(bytes, folder, name);
    };
    std::vector<fs::path> first, second;
    std::thread other([&] { first = RecordingSession::recoverInterrupted(root, slowWrite); });
    second = RecordingSession::recoverInterrupted(root, slowWrite);
    other.join();
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(first.size() + second.size(), 1u);
    EXPECT_EQ(readSessionJson(dir / "meta.json")["recovered"], true);
}

}  // namespace

namespace {

// The sample a writer is handed at frame `i`, channel `c`: every frame
// differs from its neighbours, so lost or repeated frames show.
float sampleAt(int64_t i, int c) {
    return static_cast<float>((i * 7 + c * 3) % 2000 - 1000) / 1024.0f;
}

// A child process writes `deliveries` blocks of 240 stereo frames to a track
// with its sidecar, the last `refusedOnes` of them while every write to the
// track fails (as on a full disk), so that they wait beside it; then it
// reports the frames handed over and waits to be killed with SIGKILL.
int64_t killedWriter(const fs::path& track, int deliveries, int refusedOnes) {
    if (refusedOnes > 0 && !testsupport::SyscallGate::available()) return -1;
    int out[2];
    if (::pipe(out) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::atomic<bool> full{false};
        auto write = [&] {
            AudioFormat format{SampleType::float32, 48000, 2, true};
            auto file = createTrackFile(track, AudioFormats::pcmSettings(48000, 2), format, true);
            auto buffer = PcmBuffer::make(format, 240);
            int64_t frame = 0;
            for (int d = 0; d < deliveries; ++d) {
                if (d == deliveries - refusedOnes) full = true;
                for (int f = 0; f < 240; ++f, ++frame)
                    for (int c = 0; c < 2; ++c) buffer->floatData(0)[f * 2 + c] = sampleAt(frame, c);
                buffer->setFrameLength(240);
                try {
                    writeBuffer(*file, *buffer);
                } catch (const platform::TrackFileError&) {
                    if (!full) _exit(1);
                }
            }
            std::string line = std::to_string(frame) + "\n";
            if (::write(out[1], line.data(), line.size()) < 0) _exit(1);
            for (;;) ::pause();
        };
        if (refusedOnes == 0) write();
        const fs::path refused = fs::weakly_canonical(track);
        testsupport::SyscallGate::run({SYS_pwrite64, SYS_write}, write, [&](const testsupport::SyscallGate::Call& call) {
            testsupport::SyscallGate::Answer answer;
            if (full && call.path == refused) answer.error = ENOSPC;
            return answer;
        });
        _exit(1);
    }
    ::close(out[1]);
    char line[32] = {};
    ssize_t n = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return n > 0 ? std::stoll(line) : -1;
}

// Reads the track and checks frame for frame that it holds what was handed over.
void expectWholeTrack(const fs::path& track, int64_t frames) {
    SF_INFO info{};
    SNDFILE* f = sf_open(track.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> got(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, got.data(), info.frames);
    sf_close(f);
    ASSERT_EQ(info.frames, frames);
    int64_t wrong = 0;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            if (std::abs(got[static_cast<size_t>(i * 2 + c)] - sampleAt(i, c)) > 1.0f / 16384) ++wrong;
    EXPECT_EQ(wrong, 0);
}

// A recording killed in its first moments: tracks that hold nothing but
// their header make no meeting; one frame anywhere, even only beside its
// track, makes one.
TEST_F(RecoveryTest, ARecordingKilledBeforeItsFirstSoundIsNoMeeting) {
    // Frames wait beside a track only when the track refuses them.
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    struct Case {
        const char* what;
        int micDeliveries, systemDeliveries;
        bool micBeside, notes, meeting;
    } cases[] = {
        {"only headers", 0, 0, false, false, false},
        {"only headers, beside the user's notes", 0, 0, false, true, false},
        {"a tenth of a second beside the microphone's track", 20, 0, true, false, true},
        {"a second in both tracks", 200, 200, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        notices.clear();
        auto dir = folder("k", manifest(deadPid()));
        ASSERT_EQ(killedWriter(dir / "mic.caf", c.micDeliveries, c.micBeside ? c.micDeliveries : 0), c.micDeliveries * 240);
        ASSERT_EQ(killedWriter(dir / "system.caf", c.systemDeliveries, 0), c.systemDeliveries * 240);
        if (c.notes) std::ofstream(dir / "notes.md") << "agenda";
        testing::internal::CaptureStderr();
        auto recovered = RecordingSession::recoverInterrupted(root);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.meeting) {
            EXPECT_EQ(recovered, std::vector<fs::path>{dir});
            EXPECT_EQ(readSessionJson(dir / "meta.json")["stop_reason"], "recovered-after-crash");
            expectWholeTrack(dir / "mic.caf", c.micDeliveries * 240);
            EXPECT_EQ(notices.size(), 1u);
            continue;
        }
        EXPECT_TRUE(recovered.empty());
        EXPECT_NE(err.find("interrupted session k has no audio — removing it\n"), std::string::npos) << err;
        EXPECT_TRUE(notices.empty());
        EXPECT_FALSE(fs::exists(dir / "meta.json"));
        EXPECT_FALSE(fs::exists(dir / ".recording.json"));
        EXPECT_EQ(fs::exists(dir), c.notes);
        if (c.notes) {
            EXPECT_TRUE(fs::exists(dir / "notes.md"));
            EXPECT_EQ(FolderState::of(dir).kind, FolderState::Kind::none);
        }
        // Settled: the notes and the empty tracks are the user's now, and
        // the next pass says nothing of them and writes nothing.
        const auto settled = foreigntest::contentsOf(root);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(foreigntest::contentsOf(root), settled);
    }
}

TEST_F(RecoveryTest, AKilledWriterLosesNoFrameTheTrackOrItsSidecarTook) {
    // Frames wait beside a track only when the track refuses them.
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    struct Case {
        const char* what;
        int deliveries, refusedOnes;
    } cases[] = {
        {"killed with every frame in the track", 12, 0},
        {"killed with its last frames waiting beside the track", 12, 3},
        {"killed with every frame waiting beside the track", 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto track = temp / "system.caf";
        auto frames = killedWriter(track, c.deliveries, c.refusedOnes);
        ASSERT_EQ(frames, c.deliveries * 240);
        ASSERT_TRUE(fs::exists(platform::TrackFile::pendingPathFor(track)));
        const auto result = platform::TrackFile::recoverPending(track);
        // A sidecar that holds nothing names no place in the track: it goes.
        if (c.refusedOnes > 0) {
            EXPECT_EQ(result, platform::TrackFile::PendingRecovery::applied);
        }
        EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(track)));
        EXPECT_NE(repairCafTrack(track), CafRepairResult::notRepairable);
        expectWholeTrack(track, frames);
        // Again: nothing more to do, nothing changes.
        EXPECT_EQ(platform::TrackFile::recoverPending(track), platform::TrackFile::PendingRecovery::none);
        expectWholeTrack(track, frames);
    }
}

TEST_F(RecoveryTest, TheSidecarOfAKilledWriterIsAppliedOnceOrIgnoredWhenItDoesNotFit) {
    // Frames wait beside a track only when the track refuses them.
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    enum class Change { none, flushedNotReset, emptied, shortSidecar, wrongMagic, offsetPastTheTrack };
    struct Case {
        const char* what;
        Change change;
        platform::TrackFile::PendingRecovery result;
        bool held;  // the held frames come back
    } cases[] = {
        {"a batch not yet in the track", Change::none, platform::TrackFile::PendingRecovery::applied, true},
        {"a batch in the track whose count was not reset", Change::flushedNotReset, platform::TrackFile::PendingRecovery::applied, true},
        {"an empty batch", Change::emptied, platform::TrackFile::PendingRecovery::applied, false},
        {"a sidecar cut short", Change::shortSidecar, platform::TrackFile::PendingRecovery::ignored, false},
        {"a sidecar of something else", Change::wrongMagic, platform::TrackFile::PendingRecovery::ignored, false},
        {"a sidecar for a longer track", Change::offsetPastTheTrack, platform::TrackFile::PendingRecovery::ignored, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto track = temp / "mic.caf";
        auto sidecar = platform::TrackFile::pendingPathFor(track);
        // Six deliveries reach the track, the last three wait beside it.
        auto frames = killedWriter(track, 9, 3);
        ASSERT_EQ(frames, 9 * 240);
        std::string side = testsupport::readText(sidecar);
        ASSERT_GE(side.size(), 64u);
        uint32_t active;
        std::memcpy(&active, side.data() + 12, 4);
        ASSERT_LE(active, 1u);
        uint64_t offset, count;
        std::memcpy(&offset, side.data() + 16 + active * 16, 8);
        std::memcpy(&count, side.data() + 24 + active * 16, 8);
        ASSERT_EQ(static_cast<uint64_t>(fs::file_size(track)), offset);
        ASSERT_GT(count, 0u);
        const int64_t inTrack = frames - static_cast<int64_t>(count / 4);
        switch (c.change) {
            case Change::none: break;
            case Change::flushedNotReset: {
                // As if the batch's write finished just before the kill.
                std::ofstream(track, std::ios::binary | std::ios::app) << side.substr(64, count);
                break;
            }
            case Change::emptied: {
                uint64_t zero = 0;
                side.replace(24 + active * 16, 8, reinterpret_cast<const char*>(&zero), 8);
                break;
            }
            case Change::shortSidecar: side.resize(40); break;
            case Change::wrongMagic: side[0] = 'X'; break;
            case Change::offsetPastTheTrack: {
                uint64_t past = offset + 1'000'000;
                side.replace(16 + active * 16, 8, reinterpret_cast<const char*>(&past), 8);
                break;
            }
        }
        if (c.change != Change::none && c.change != Change::flushedNotReset)
            std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << side;
        EXPECT_EQ(platform::TrackFile::recoverPending(track), c.result);
        EXPECT_FALSE(fs::exists(sidecar));
        EXPECT_NE(repairCafTrack(track), CafRepairResult::notRepairable);
        // Never a frame twice, and what the track held stays.
        expectWholeTrack(track, c.held ? frames : inTrack);
    }
}

// Frames a killed or stopped writer held beside its track go in at recovery
// when there is room; without room they wait, the record says so, and they
// go in at the next chance. Held frames alone make a meeting.
TEST_F(RecoveryTest, HeldFramesGoInAtRecoveryOrWaitForRoomAndTheRecordSaysWhich) {
    // Frames wait beside a track only when the track refuses them.
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    struct Case {
        const char* what;
        bool stopRecorded;  // a stop on a full disk left its record in the manifest, frames waiting
        int deliveries, refusedOnes;
        bool room;
    } cases[] = {
        {"a stop's waiting frames, room at the next start", true, 9, 3, true},
        {"a crash's held frames, still no room", false, 9, 3, false},
        {"a crash with frames only beside the track, still no room", false, 5, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        auto m = manifest(c.stopRecorded ? std::nullopt : std::optional(deadPid()));
        if (c.stopRecorded)
            m["meta"] = {{"stop_reason", "manual"},
                         {"files", {{"mic", "mic.caf"}}},
                         {"held_frames", {{"mic", {{"state", "waiting"}, {"since", "2026-12-01T10:05:00Z"}}}}}};
        auto dir = folder("h", m);
        const auto frames = killedWriter(dir / "mic.caf", c.deliveries, c.refusedOnes);
        ASSERT_EQ(frames, c.deliveries * 240);
        std::vector<fs::path> recovered;
        {
            std::optional<recordingtest::NoRoomToGrow> full;
            if (!c.room) full.emplace(fs::file_size(dir / "mic.caf"));
            recovered = RecordingSession::recoverInterrupted(root);
        }
        ASSERT_EQ(recovered, std::vector<fs::path>{dir});
        const auto held = readSessionJson(dir / "meta.json")["held_frames"]["mic"];
        if (c.room) {
            EXPECT_EQ(held["state"], "folded");
            EXPECT_EQ(held["chance"], "recovery");
            EXPECT_EQ(held["since"], "2026-12-01T10:05:00Z");
        } else {
            EXPECT_EQ(held["state"], "waiting");
            EXPECT_TRUE(fs::exists(platform::TrackFile::pendingPathFor(dir / "mic.caf")));
            EXPECT_EQ(HeldFrames::waitingIn(root), std::vector<fs::path>{dir});
            EXPECT_TRUE(HeldFrames::fold(dir, HeldFrames::Chance::spaceReturned));
            EXPECT_EQ(readSessionJson(dir / "meta.json")["held_frames"]["mic"]["chance"], "space-returned");
        }
        EXPECT_TRUE(HeldFrames::waitingIn(root).empty());
        EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(dir / "mic.caf")));
        expectWholeTrack(dir / "mic.caf", frames);
    }
}

// A recording killed while it wrote its first manifest leaves only the
// manifest's temporary file: that goes, and the folder with it when nothing
// else is in it. Nothing else is ever touched.
TEST_F(RecoveryTest, AStartKilledBeforeItsManifestLeavesNothingBehind) {
    const std::string temporary = "..recording.json.a1b2c3d4e5.tmp";
    const std::string written = manifest(deadPid()).dump();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool temporaryGoes, folderGoes;
    } cases[] = {
        {"only the temporary file of a writer that is gone", [&](const fs::path& d) { std::ofstream(d / temporary) << written; }, true,
         true},
        {"beside the user's notes",
         [&](const fs::path& d) {
             std::ofstream(d / temporary) << written;
             std::ofstream(d / "notes.md") << "agenda";
         },
         true, false},
        {"of a writer still running", [&](const fs::path& d) { std::ofstream(d / temporary) << manifest(::getpid()).dump(); }, false,
         false},
        {"half written, just now", [&](const fs::path& d) { std::ofstream(d / temporary) << "{\"pid\": 1"; }, false, false},
        {"half written, long ago",
         [&](const fs::path& d) {
             std::ofstream(d / temporary) << "{\"pid\": 1";
             setModified(d / temporary, std::time(nullptr) - 120);
         },
         true, true},
        {"a link by that name", [&](const fs::path& d) { fs::create_symlink(temp / "elsewhere", d / temporary); }, false, false},
        {"in a finished recording",
         [&](const fs::path& d) {
             std::ofstream(d / temporary) << written;
             std::ofstream(d / "meta.json") << "{}";
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        std::ofstream(temp / "elsewhere") << "keep";
        const auto dir = root / "2026.12.01-1000";
        fs::create_directories(dir);
        c.make(dir);
        EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / temporary)), !c.temporaryGoes);
        EXPECT_EQ(fs::exists(dir), !c.folderGoes);
        EXPECT_EQ(testsupport::readText(temp / "elsewhere"), "keep");
        EXPECT_TRUE(notices.empty());
    }
}

// A copy killed while its stopped meeting's last audio waited in memory for
// room leaves the stop's record, which counts nothing of it. The recovery
// holds the record against the tracks: what a track lacks beyond what the
// record counts already, and beyond the second its length rounds off, is
// counted as unwritten, so the record's length less that is what the track
// holds.
TEST_F(RecoveryTest, AStopsRecordIsHeldAgainstItsTracksAndWhatTheyLackIsCounted) {
    struct Case {
        const char* what;
        int micFrames, systemFrames;
        nlohmann::json counted;   // the stop's own "unwritten_ms"
        nlohmann::json expected;  // the record's, once recovered (null: none)
    } cases[] = {
        {"tracks as long as the record", 11 * 48000 + 20000, 11 * 48000, nullptr, nullptr},
        {"tracks that lack what memory held", 4 * 48000, 3 * 48000 + 24000, nullptr, {{"mic", 7000}, {"system", 7380}}},
        {"one track that lacks what the record counts already", 9 * 48000, 11 * 48000, {{"mic", 2000}}, {{"mic", 2000}}},
        {"one track that lacks more than the record counts", 5 * 48000, 11 * 48000, {{"mic", 2000}}, {{"mic", 6000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        auto stop = manifest(deadPid());
        nlohmann::json record = {{"started", "2026-12-01T10:00:00Z"}, {"ended", "2026-12-01T10:00:11Z"}, {"duration_seconds", 11},
                                 {"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}, {"start_offset_ms", {{"mic", 0}, {"system", 120}}},
                                 {"stop_reason", "manual"}, {"trigger", "manual"}};
        if (!c.counted.is_null()) {
            record["unwritten_ms"] = c.counted;
            record["stalled_tracks"] = {"mic"};
        }
        stop["meta"] = record;
        stop["phase"] = "waiting";
        const auto dir = folder("2026.12.01-1000", stop);
        writeCaf(dir / "mic.caf", c.micFrames);
        writeCaf(dir / "system.caf", c.systemFrames);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RecordingSession::recoverInterrupted(root), std::vector<fs::path>{dir});
        testing::internal::GetCapturedStderr();
        const auto written = readSessionJson(dir / "meta.json");
        EXPECT_EQ(written["stop_reason"], "manual");
        EXPECT_EQ(written["duration_seconds"], 11);
        if (c.expected.is_null()) {
            EXPECT_FALSE(written.contains("unwritten_ms")) << written.dump();
            EXPECT_FALSE(written.contains("stalled_tracks")) << written.dump();
            continue;
        }
        EXPECT_EQ(written["unwritten_ms"], c.expected) << written.dump();
        std::vector<std::string> stalled;
        for (const auto& [key, ms] : c.expected.items()) stalled.push_back(key);
        EXPECT_EQ(written["stalled_tracks"], stalled) << written.dump();
    }
}

// A meeting's folder is marked as the program's from its making until its
// manifest is in. One whose maker still holds it is a meeting whose start
// waits for room, listed as waiting and left alone; one whose maker is gone
// (killed as it made it, or while a full disk kept the manifest out) goes
// at the next start while it is empty. The user's own folders, empty ones
// and one that holds anything at all, stay.
TEST_F(RecoveryTest, AFolderLeftAsItWasMadeGoesAndOnlyThat) {
    fs::create_directories(root);
    const platform::OpenFolder listed(root);
    auto held = [] { return std::make_unique<platform::MarkedFolder>(BeginningFolder::mode, BeginningFolder::plainMode); };
    auto first = held(), second = held();
    ASSERT_EQ(first->make(listed, "2026.12.01-1000"), 0);
    EXPECT_EQ(held()->make(listed, "2026.12.01-1000"), EEXIST);
    ASSERT_EQ(second->make(listed, "2026.12.01-1001"), 0);
    fs::create_directories(root / "empty of the user's");
    fs::create_directories(root / "marked of the user's");
    std::ofstream(root / "marked of the user's" / "notes.md") << "agenda";
    ::chmod((root / "marked of the user's").c_str(), BeginningFolder::mode);
    // A maker that ended without its manifest.
    ASSERT_EQ(held()->make(listed, "2026.12.01-1002"), 0);

    EXPECT_EQ(FolderState::of(root / "2026.12.01-1001").kind, FolderState::Kind::starting);
    EXPECT_STREQ(FolderState::rawValue(FolderState::Kind::starting), "waiting");
    EXPECT_EQ(FolderState::of(root / "2026.12.01-1002").kind, FolderState::Kind::none);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(root / "2026.12.01-1000"));
    EXPECT_TRUE(fs::exists(root / "2026.12.01-1001"));
    EXPECT_FALSE(fs::exists(root / "2026.12.01-1002")) << err;
    EXPECT_TRUE(fs::exists(root / "empty of the user's"));
    EXPECT_EQ(testsupport::readText(root / "marked of the user's" / "notes.md"), "agenda");

    // Its manifest in, the meeting is one like any other: no longer marked.
    std::ofstream(root / "2026.12.01-1001" / ".recording.json") << manifest(::getpid()).dump();
    second->unmark();
    EXPECT_EQ(fs::status(root / "2026.12.01-1001").permissions(), fs::perms::owner_all);
    EXPECT_EQ(FolderState::of(root / "2026.12.01-1001").kind, FolderState::Kind::recording);
    second.reset();
    // A maker that ends, its folder still empty: gone at the next start.
    first.reset();
    testing::internal::CaptureStderr();
    RecordingSession::recoverInterrupted(root);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(root / "2026.12.01-1000"));
    EXPECT_TRUE(fs::exists(root / "2026.12.01-1001"));
    EXPECT_TRUE(notices.empty());
}

// A meeting recorded on a disk that turned read-only (a file system that
// remounts itself so after an error): its manifest still says it records,
// but nothing more of it can be written, its record included. Every view
// lists it as waiting, saying why; the recovery leaves it alone.
TEST_F(RecoveryTest, AMeetingOnADiskThatTurnedReadOnlyIsListedAsWaitingForIt) {
    const auto disk = temp / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "can't mount a tmpfs here (" << std::strerror(errno) << ")";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    root = disk / "Recordings";
    const auto dir = folder("2026.12.01-1000", manifest(::getpid()));
    EXPECT_EQ(FolderState::of(dir).kind, FolderState::Kind::recording);
    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    const auto state = FolderState::of(dir);
    EXPECT_EQ(state.kind, FolderState::Kind::waiting);
    EXPECT_EQ(state.reason, "its disk is read-only: nothing more of it is written until the disk can be written again");
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
    EXPECT_TRUE(fs::exists(dir / ".recording.json"));
}

// Only a folder that holds the program's manifest is a recording to
// recover. Folders of the user's own, whatever their files are called, are
// never finished, listed as under way or changed in any way, pass after
// pass, beside one of the program's that is recovered: their state is what
// their own record says (none, or listed as it stands), never the
// program's.
TEST_F(RecoveryTest, AFolderWithoutTheManifestIsNeverTouched) {
    const auto foreign = foreigntest::makeForeignFolders(root);
    const auto before = foreigntest::contentsOf(root, foreign);
    const auto ours = folder("2026.12.01-1000 Plan", manifest(deadPid()));
    writeCaf(ours / "mic.caf", 48000);

    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(RecordingSession::inProgress(root).size(), pass == 1 ? 1u : 0u);
        testing::internal::CaptureStderr();
        const auto recovered = RecordingSession::recoverInterrupted(root);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(recovered, pass == 1 ? std::vector<fs::path>{ours} : std::vector<fs::path>{});
        for (const auto& name : foreign) {
            EXPECT_EQ(err.find(name), std::string::npos) << err;
            const auto state = FolderState::of(root / name);
            EXPECT_FALSE(state.ours) << name;
            EXPECT_NE(state.kind, FolderState::Kind::recording) << name;
            EXPECT_NE(state.kind, FolderState::Kind::interrupted) << name;
        }
        EXPECT_EQ(foreigntest::contentsOf(root, foreign), before);
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, ours.filename().string());
    EXPECT_EQ(readSessionJson(ours / "meta.json")["stop_reason"], "recovered-after-crash");
}

// The recovery judges a folder by its manifest and acts on the folder so
// judged. Should another take its name meanwhile (a link to a folder of the
// user's, or that folder itself, holding a track of the same name whose
// header is as short and frames beside it), its tracks are put right, its
// held frames taken and its record written in the folder judged, wherever
// that went; the user's folder stays as it was, and the recording's path,
// judged anew, is no recording.
TEST_F(RecoveryTest, AFolderSwappedAfterItIsJudgedIsNeitherRepairedNorWrittenThrough) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to the user's folder" : "the user's folder itself");
        const fs::path top = temp / (link ? "link" : "itself");
        const fs::path dir = top / "2026.12.01-1000 Plan", user = top / "Survey", moved = top / "moved";
        fs::create_directories(dir);
        std::ofstream(dir / ".recording.json") << manifest(deadPid()).dump();
        writeCaf(dir / "mic.caf", 4800);
        setDataLength(dir / "mic.caf", -1);
        std::ofstream(dir / "mic.caf.pending") << "not frames of a writer";
        fs::create_directories(user);
        for (const char* name : {"mic.caf", "mic.caf.pending"}) fs::copy_file(dir / name, user / name);
        std::ofstream(user / "meta.json") << R"({"project": "survey"})";
        const auto before = foreigntest::contentsOf(user);

        const auto judged = OurMeeting::open(dir);
        ASSERT_TRUE(OurMeeting::holdsManifest(judged));
        foreigntest::swapIn(dir, user, moved, link);

        testing::internal::CaptureStderr();
        EXPECT_EQ(RecordingFinisher::finish(dir, RecordingFinisher::By::recovery, RecordingSession::writeAtomically),
                  RecordingFinisher::Outcome::none);
        EXPECT_EQ(RecordingFinisher::finish(judged, RecordingFinisher::By::recovery, RecordingSession::writeAtomically),
                  RecordingFinisher::Outcome::written);
        testing::internal::GetCapturedStderr();

        EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
        EXPECT_EQ(readSessionJson(moved / "meta.json")["stop_reason"], "recovered-after-crash");
        EXPECT_FALSE(fs::exists(moved / ".recording.json"));
        EXPECT_FALSE(fs::exists(moved / "mic.caf.pending"));
        EXPECT_EQ(repairCafTrack(moved / "mic.caf"), CafRepairResult::consistent);
        EXPECT_EQ(framesIn(moved / "mic.caf"), 4800);
    }
}

// A stop whose writes waited (for room, say) while the recording's folder
// was moved away and a folder of the user's, or a link to it, put under its
// name: the manifest that keeps it waiting, the stop's record and an
// abandon go through the folder held since before the swap, wherever it
// went; the user's folder stays as it was.
TEST_F(RecoveryTest, AStopOrAnAbandonAfterTheFolderIsSwappedLeavesTheUsersFolderAsItWas) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to the user's folder" : "the user's folder itself");
        const fs::path top = temp / (link ? "stop link" : "stop itself");
        const fs::path dir = top / "2026.12.01-1000 Plan", user = top / "Survey", moved = top / "moved";
        fs::create_directories(dir);
        auto ownManifest = manifest(int32_t(::getpid()));
        std::ofstream(dir / ".recording.json") << ownManifest.dump();
        writeCaf(dir / "mic.caf", 4800);
        fs::create_directories(user);
        fs::copy_file(dir / "mic.caf", user / "mic.caf");
        std::ofstream(user / "meta.json") << R"({"project": "survey", "files": {"mic": "mic.caf"}})";
        const auto before = foreigntest::contentsOf(user);
        const auto held = OurMeeting::open(dir);
        foreigntest::swapIn(dir, user, moved, link);

        ownManifest["phase"] = "waiting";
        RecordingFolder::waiting(held, ownManifest, RecordingSession::writeAtomically);
        EXPECT_EQ(readSessionJson(moved / ".recording.json"), ownManifest);
        json record = {{"started", "2026-12-01T10:00:00Z"}, {"files", {{"mic", "mic.caf"}}}};
        std::string failure;
        EXPECT_TRUE(RecordingFolder::finished(held, record, std::chrono::system_clock::now(), RecordingSession::writeAtomically,
                                              &failure))
            << failure;
        EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
        EXPECT_EQ(readSessionJson(moved / "meta.json"), record);
        EXPECT_FALSE(fs::exists(moved / ".recording.json"));

        RecordingFolder::abandoned(held);
        EXPECT_FALSE(fs::exists(moved));
        EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
    }
}

// Held frames folded after a scan (before transcription or the archive) go
// into the tracks of the folder judged, and its record and log say so; a
// link or a folder of the user's put under the meeting's name meanwhile,
// naming a track with frames beside it in its own "meta.json", keeps them.
TEST_F(RecoveryTest, HeldFramesAreFoldedOnlyInTheFolderJudged) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to the user's folder" : "the user's folder itself");
        const fs::path top = temp / (link ? "held link" : "held itself");
        const fs::path dir = top / "2026.12.01-1000 Plan", user = top / "Survey", moved = top / "moved";
        fs::create_directories(dir);
        json record = {{"started", "2026-12-01T10:00:00Z"},
                       {"files", {{"mic", "mic.caf"}}},
                       {HeldFrames::recordKey, {{"mic", {{"state", "waiting"}, {"since", "2026-12-01T10:05:00Z"}}}}}};
        std::ofstream(dir / "meta.json") << record.dump();
        writeCaf(dir / "mic.caf", 4800);
        std::ofstream(dir / "mic.caf.pending") << "not frames of a writer";
        fs::create_directories(user);
        for (const char* name : {"mic.caf", "mic.caf.pending"}) fs::copy_file(dir / name, user / name);
        record.erase("started");
        std::ofstream(user / "meta.json") << record.dump();
        std::ofstream(user / "transcribe.log") << "the survey's own log\n";
        const auto before = foreigntest::contentsOf(user);

        const auto judged = OurMeeting::open(dir);
        ASSERT_TRUE(OurMeeting::is(judged));
        foreigntest::swapIn(dir, user, moved, link);

        testing::internal::CaptureStderr();
        EXPECT_TRUE(HeldFrames::fold(dir, HeldFrames::Chance::beforeTranscription));
        EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
        EXPECT_TRUE(HeldFrames::fold(judged, HeldFrames::Chance::beforeTranscription));
        testing::internal::GetCapturedStderr();

        EXPECT_EQ(foreigntest::contentsOf(link ? user : dir), before);
        EXPECT_FALSE(fs::exists(moved / "mic.caf.pending"));
        const auto held = readSessionJson(moved / "meta.json")[HeldFrames::recordKey]["mic"];
        EXPECT_EQ(held["state"], "folded");
        EXPECT_EQ(held["chance"], "before-transcription");
        EXPECT_NE(testsupport::readText(moved / "transcribe.log").find("the frames held beside mic.caf are in the track now"),
                  std::string::npos);
    }
}

// Something that is no record under the record's name of an interrupted
// recording: a named pipe, a device, a folder, a link. It is moved aside,
// never opened or followed, and the meeting is recovered as if nothing were
// there, its held frames folded into its track.
class OddRecordTest : public RecoveryTest {
protected:
    fs::path outside = temp / "outside";

    void expectRecoveredPast(const std::string& what, const std::function<void(const fs::path& at)>& place) {
        SCOPED_TRACE(what);
        fs::remove_all(root);
        notices.clear();
        fs::create_directories(outside);
        std::ofstream(outside / "outside-meta.json") << "text from outside the folder";
        const auto dir = folder("2026.12.01-1000 Plan", manifest(deadPid()));
        // A tenth of a second that the track refused, beside it.
        ASSERT_EQ(killedWriter(dir / "mic.caf", 20, 20), 20 * 240);
        ASSERT_TRUE(fs::exists(platform::TrackFile::pendingPathFor(dir / "mic.caf")));
        place(dir / "meta.json");
        const auto before = fs::symlink_status(dir / "meta.json").type();

        std::vector<RecordingInProgress> listed;
        std::vector<fs::path> recovered;
        testing::internal::CaptureStderr();
        const bool finished = testsupport::finishesWithin(
            std::chrono::seconds(60),
            [&] {
                listed = RecordingSession::inProgress(root);
                recovered = RecordingSession::recoverInterrupted(root);
            },
            {root, outside});
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(finished) << "recovery waited on what stands in place of the record";
        ASSERT_EQ(listed.size(), 1u);  // an interrupted recording, not a finished one
        EXPECT_EQ(listed[0].dir, dir);

        EXPECT_EQ(recovered, std::vector<fs::path>{dir}) << err;
        EXPECT_NE(err.find("moved it aside as meta.json.unreadable"), std::string::npos) << err;
        EXPECT_EQ(fs::symlink_status(dir / "meta.json.unreadable").type(), before);
        EXPECT_EQ(fs::symlink_status(dir / "meta.json").type(), fs::file_type::regular);
        const auto record = readSessionJson(dir / "meta.json");
        EXPECT_EQ(record["stop_reason"], "recovered-after-crash");
        EXPECT_EQ(record["title"], "Plan");
        EXPECT_FALSE(fs::exists(dir / ".recording.json"));
        EXPECT_FALSE(fs::exists(platform::TrackFile::pendingPathFor(dir / "mic.caf")));
        expectWholeTrack(dir / "mic.caf", 20 * 240);
        EXPECT_EQ(testsupport::readText(outside / "outside-meta.json"), "text from outside the folder");
        ASSERT_EQ(notices.size(), 1u);
        // Finished: nothing more at the next start, and it is no longer in progress.
        EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
        EXPECT_TRUE(RecordingSession::inProgress(root).empty());
    }
};

TEST_F(OddRecordTest, IsMovedAsideAndTheMeetingRecovered) {
    for (const auto& odd : testsupport::oddFiles()) {
        if (odd.kind == testsupport::OddFile::Kind::oversized) continue;  // below, with a record's own limit
        expectRecoveredPast(odd.label, [&](const fs::path& at) { testsupport::placeOddFile(odd, at.parent_path(), "meta.json", outside); });
    }
    expectRecoveredPast("a link that leads nowhere", [&](const fs::path& at) { fs::create_symlink(temp / "nowhere.json", at); });
    expectRecoveredPast("a link to a record elsewhere",
                        [&](const fs::path& at) { fs::create_symlink(outside / "outside-meta.json", at); });
    expectRecoveredPast("a file far larger than any record", [&](const fs::path& at) {
        std::ofstream(at) << "";
        fs::resize_file(at, platform::jsonSizeLimit + 1);
    });
    // A regular file is a record only once it parses as one.
    for (const char* text : {"", "{\"started\": \"2026-12-01T10:00:00Z\", \"ti", "[1, 2]", "null"})
        expectRecoveredPast(std::string("a record reading ") + text, [&](const fs::path& at) { std::ofstream(at) << text; });
}

TEST_F(OddRecordTest, ADeviceNodeIsMovedAsideToo) {
    fs::create_directories(temp / "probe");
    if (::mknod((temp / "probe" / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "a device node can't be made here: " << std::strerror(errno);
    expectRecoveredPast("a device node", [](const fs::path& at) { ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); });
}

// A recording that is still running keeps whatever stands there, and one
// whose odd entry can't be moved keeps its manifest for the next recovery.
TEST_F(OddRecordTest, IsLeftAloneWhileTheRecordingRunsOrWhenItCantBeMoved) {
    const auto alive = folder("alive", manifest(::getpid()));
    writeCaf(alive / "mic.caf", 10);
    ASSERT_EQ(::mkfifo((alive / "meta.json").c_str(), 0600), 0);
    const auto stuck = folder("stuck", manifest(deadPid()));
    writeCaf(stuck / "mic.caf", 10);
    ASSERT_EQ(::mkfifo((stuck / "meta.json").c_str(), 0600), 0);
    // Every name it could be moved to is taken.
    for (int n = 1; n < 1000; ++n) std::ofstream(stuck / (n == 1 ? "meta.json.unreadable" : "meta.json.unreadable-" + std::to_string(n)));

    testing::internal::CaptureStderr();
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the meta.json in stuck is no record (it is a named pipe) and can't be moved aside"),
              std::string::npos) << err;
    EXPECT_TRUE(fs::is_fifo(alive / "meta.json"));
    EXPECT_TRUE(fs::is_fifo(stuck / "meta.json"));
    EXPECT_TRUE(fs::exists(alive / ".recording.json"));
    EXPECT_TRUE(fs::exists(stuck / ".recording.json"));

    fs::remove(stuck / "meta.json.unreadable-7");
    EXPECT_EQ(RecordingSession::recoverInterrupted(root), std::vector<fs::path>{stuck});
    EXPECT_TRUE(fs::is_fifo(stuck / "meta.json.unreadable-7"));
}

// Frames put back into a track whose header the disk then refuses to count
// them in (a full copy-on-write disk takes no rewrite of a block): the
// sidecar stays, so the next fold puts the header right, and the track
// reads whole afterwards.
TEST_F(RecoveryTest, HeldFramesStayBesideATrackUntilItsHeaderCountsThem) {
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    const auto dir = folder("h", manifest(deadPid()));
    ASSERT_EQ(killedWriter(dir / "mic.caf", 20, 5), 20 * 240);
    const fs::path pending = platform::TrackFile::pendingPathFor(dir / "mic.caf");
    ASSERT_TRUE(fs::exists(pending));
    const nlohmann::json files = {{"mic", "mic.caf"}};
    const fs::path track = fs::weakly_canonical(dir / "mic.caf");

    std::vector<std::string> still;
    testsupport::SyscallGate::run(
        {SYS_pwrite64}, [&] { still = HeldFrames::foldTracks(platform::OpenFolder(dir), files); },
        [&](const testsupport::SyscallGate::Call& call) {
            testsupport::SyscallGate::Answer answer;
            // The header's bytes open the file; the frames go far past them.
            if (call.path == track && call.args[3] < 4096) answer.error = ENOSPC;
            return answer;
        });
    EXPECT_EQ(still, std::vector<std::string>{"mic"});
    EXPECT_TRUE(fs::exists(pending));

    EXPECT_TRUE(HeldFrames::foldTracks(platform::OpenFolder(dir), files).empty());
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(repairCafTrack(dir / "mic.caf"), CafRepairResult::consistent);
    expectWholeTrack(dir / "mic.caf", 20 * 240);
}

}  // namespace
