// A meeting's archive that could not be made when its transcript was: the
// disk had no room for it, or the program was killed while its helper wrote
// it. The tracks stay whole meanwhile, the record says the archive is owed,
// and it is made once there is room, or soon after the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "SessionFixture.h"
#include "platform/media/AudioFile.h"
#include "scribwell/core/Recording/CafTrackRepair.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"
#include "tests/support/SmallDisk.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace pipelinetest;
using namespace std::chrono_literals;
using nlohmann::json;

namespace owedarchive {
namespace {

TranscriptionCoordinator::Options quietOptions(std::shared_ptr<TranscriptionEngine> engine) {
    TranscriptionCoordinator::Options options;
    options.engine = std::move(engine);
    options.onStop = [] { return std::optional<std::string>(); };
    options.handover.finish = [](const OurMeeting&) {};
    options.handover.deliver = [](const OurMeeting&) {};
    options.roomRetry = 50ms;
    return options;
}

json trackRecord() {
    return {{"started", "2026-12-01T10:00:00Z"},
            {"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}},
            {"start_offset_ms", {{"mic", 0}, {"system", 0}}}};
}

// The transcript is written on a disk that then has too little room for
// the archive: the meeting goes on (its transcript is there), the tracks
// stay, and the running program makes the archive once room returns.
TEST(OwedArchive, IsMadeByTheRunningProgramOnceTheDiskHasRoomForIt) {
    testsupport::SmallDisk disk(8 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    TestHome home(json{{"offline_echo_cancellation", false}, {"keep_audio", true}, {"transcription", {{"split_voices", false}}}});
    UserNoticeRoute quiet([](const UserNotice&) {});
    const fs::path dir = disk.path() / "Recordings" / "2026.12.01-1000";
    fs::create_directories(dir);
    std::ofstream(dir / "meta.json") << trackRecord().dump();
    writeTone(dir / "mic.caf", 40, {0.3f}, 16000);
    writeTone(dir / "system.caf", 40, {0.2f}, 16000);
    // Room for the transcript, but not for an archive of 40 s.
    const fs::path spare = disk.path() / "spare";
    std::ofstream(spare) << std::string(128 << 10, 'x');
    auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack, [&](const fs::path&, int call) {
        if (call == 0) {
            disk.fill();
            fs::remove(spare);
        }
        return std::vector{line(0.1, 1.0, "hello")};
    });
    TranscriptionCoordinator coordinator(quietOptions(engine));
    coordinator.enqueue(dir);
    ASSERT_TRUE(coordinator.waitUntilIdleFor(60s));
    std::this_thread::sleep_for(300ms);  // several looks at the disk, all without room

    EXPECT_TRUE(fs::exists(dir / "transcript.json")) << testsupport::readText(dir / "transcribe.log");
    EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
    EXPECT_FALSE(fs::exists(dir / "audio.tmp.m4a"));
    EXPECT_TRUE(fs::exists(dir / "mic.caf"));
    EXPECT_EQ(readJson(dir / "meta.json")["archive"], "owed");
    EXPECT_TRUE(logHas(dir, "the disk has too little room for the archive")) << testsupport::readText(dir / "transcribe.log");

    disk.release();
    ASSERT_TRUE(comesTrue([&] { return fs::exists(dir / "audio.m4a") && !fs::exists(dir / "mic.caf"); }))
        << testsupport::readText(dir / "transcribe.log");
    ASSERT_TRUE(comesTrue([&] { return !readJson(dir / "meta.json").contains("archive"); }));
    EXPECT_EQ(readJson(dir / "meta.json")["compressed"], true);
    EXPECT_GE(archivedFrames(dir / "audio.m4a"), static_cast<int64_t>(0.99 * 40 * 16000));
    EXPECT_EQ(engine->calls, 2);  // transcribed once
}

// The processes that are children of `parent` now.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid; in >> pid;) found.push_back(pid);
    }
    return found;
}

// Whether the process is gone (or only its exit is left to be collected).
bool hasEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return stat.empty() || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

// Whether the process holds a file of that name open.
bool holdsOpen(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code e;
        if (fs::read_symlink(fd.path(), e).filename() == name) return true;
    }
    return false;
}

// A track of `seconds` of silence beyond a short tone, as a file with holes:
// long enough that its archive takes a while, small on the disk.
void writeLongTrack(const fs::path& path, double seconds, double rate) {
    writeTone(path, 1, {0.3f}, static_cast<int>(rate));
    const auto bytes = fs::file_size(path);
    fs::resize_file(path, bytes + static_cast<uintmax_t>(seconds * rate) * 4);
    ASSERT_NE(repairCafTrack(path), CafRepairResult::notRepairable);
}

// The program is killed while its helper writes the archive: the helper
// ends with it, long before its archive is whole, and the next start makes
// the archive again, taking over the dead program's claim and replacing its
// half-written file.
TEST(OwedArchive, AKillDuringTheArchiveEndsItsHelperAndTheNextStartMakesItAgain) {
    TestHome home(json{{"offline_echo_cancellation", false}, {"keep_audio", true}, {"transcription", {{"split_voices", false}}}});
    UserNoticeRoute quiet([](const UserNotice&) {});
    const fs::path dir = home.root() / "2026.12.01-1000";
    fs::create_directories(dir);
    std::ofstream(dir / "meta.json") << trackRecord().dump();
    writeLongTrack(dir / "mic.caf", 180, 48000);
    writeLongTrack(dir / "system.caf", 180, 48000);
    const int64_t frames = platform::AudioFile::open(dir / "mic.caf")->frames();
    ASSERT_GT(frames, 180 * 48000);

    const pid_t program = ::fork();
    if (program == 0) {
        auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                       [](const fs::path&, int) { return std::vector{line(0.1, 1.0, "hello")}; });
        TranscriptionCoordinator coordinator(quietOptions(engine));
        try {
            coordinator.transcribeNow(dir);
        } catch (...) {
        }
        ::_exit(0);
    }
    ASSERT_GT(program, 0);
    // The helper, once it writes the archive.
    pid_t helper = 0;
    const bool writing = comesTrue([&] {
        for (pid_t child : childrenOf(program))
            if (holdsOpen(child, "audio.tmp.m4a")) helper = child;
        return helper != 0;
    });
    if (!writing) {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        FAIL() << "the archive's helper never started: " << testsupport::readText(dir / "transcribe.log");
    }
    // Nothing but the end of the program ends the helper here: its output
    // goes to files, and no signal reaches it.
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    const bool helperEnded = comesTrue([&] { return hasEnded(helper); }, 30s);
    if (!helperEnded) ::kill(helper, SIGKILL);
    EXPECT_TRUE(helperEnded) << "the archive's helper ran on after the program that asked for it";
    EXPECT_LT(archivedFrames(dir / "audio.tmp.m4a"), static_cast<int64_t>(0.99 * static_cast<double>(frames)))
        << "the archive's helper wrote its whole archive after the program that asked for it was gone";

    EXPECT_TRUE(fs::exists(dir / "transcript.json"));
    EXPECT_EQ(readJson(dir / "meta.json")["archive"], "owed");
    EXPECT_TRUE(fs::exists(dir / SessionClaim::fileName));
    EXPECT_TRUE(fs::exists(dir / "mic.caf"));

    // The next start.
    auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                   [](const fs::path&, int) { return std::vector{line(0.1, 1.0, "hello")}; });
    TranscriptionCoordinator next(quietOptions(engine));
    next.resumePending(home.root());
    ASSERT_TRUE(comesTrue([&] { return !readJson(dir / "meta.json").contains("archive"); }, 120s))
        << testsupport::readText(dir / "transcribe.log");
    EXPECT_EQ(engine->calls, 0);  // the transcript stays as it was
    EXPECT_TRUE(fs::exists(dir / "audio.m4a"));
    EXPECT_GE(archivedFrames(dir / "audio.m4a"), static_cast<int64_t>(0.99 * static_cast<double>(frames)));
    EXPECT_FALSE(fs::exists(dir / "audio.tmp.m4a"));
    EXPECT_FALSE(fs::exists(dir / "mic.caf"));
    EXPECT_FALSE(fs::exists(dir / "system.caf"));
    EXPECT_TRUE(comesTrue([&] { return !fs::exists(dir / SessionClaim::fileName); }));
}

// Kills, one after the other, up to `times` helpers of this process while
// they write an archive.
class HelperKiller {
public:
    explicit HelperKiller(int times)
        : thread_([this, times](std::stop_token stop) {
              std::vector<pid_t> done;
              while (!stop.stop_requested() && kills < times) {
                  for (pid_t child : childrenOf(::getpid())) {
                      if (std::find(done.begin(), done.end(), child) != done.end() || !holdsOpen(child, "audio.tmp.m4a"))
                          continue;
                      ::kill(child, SIGKILL);
                      done.push_back(child);
                      ++kills;
                  }
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    std::atomic<int> kills = 0;

private:
    std::jthread thread_;
};

// An archive whose helper was killed (or failed for any reason but its
// tracks) stays owed and is tried again a while later, on both roads that
// archive; one that keeps failing waits for the next start, which makes it.
TEST(OwedArchive, AnArchiveThatFailedForAnotherReasonThanItsTracksIsTriedAgainAndLands) {
    struct Case {
        bool transcription;
        int kills;
    };
    for (const Case c : {Case{true, 1}, Case{false, TranscriptionCoordinator::archiveTries}}) {
        SCOPED_TRACE(std::string(c.transcription ? "transcribed" : "only archived") + ", helper killed " +
                     std::to_string(c.kills) + " time(s)");
        TestHome home(json{{"offline_echo_cancellation", false},
                           {"keep_audio", true},
                           {"transcription", {{"enabled", c.transcription}, {"split_voices", false}}}});
        UserNoticeRoute quiet([](const UserNotice&) {});
        const fs::path dir = home.root() / "2026.12.01-1000";
        fs::create_directories(dir);
        std::ofstream(dir / "meta.json") << trackRecord().dump();
        writeLongTrack(dir / "mic.caf", 60, 48000);
        writeLongTrack(dir / "system.caf", 60, 48000);
        const int64_t frames = platform::AudioFile::open(dir / "mic.caf")->frames();
        auto engine = std::make_shared<ScriptedEngine>("parakeet", TranscriptionInput::perTrack,
                                                       [](const fs::path&, int) { return std::vector{line(0.1, 1.0, "hello")}; });
        auto options = quietOptions(engine);
        std::atomic<int> hooks = 0;
        options.onStop = [&] {
            ++hooks;
            return std::optional<std::string>();
        };
        auto archived = [&] { return fs::exists(dir / "audio.m4a") && !readJson(dir / "meta.json").contains("archive"); };
        {
            HelperKiller killer(c.kills);
            TranscriptionCoordinator coordinator(options);
            coordinator.enqueue(dir);
            ASSERT_TRUE(comesTrue([&] { return killer.kills == c.kills; })) << testsupport::readText(dir / "transcribe.log");
            if (c.kills < TranscriptionCoordinator::archiveTries) {
                ASSERT_TRUE(comesTrue(archived)) << testsupport::readText(dir / "transcribe.log");
                EXPECT_TRUE(logHas(dir, "the archive is tried again in a while"));
            } else {
                ASSERT_TRUE(comesTrue([&] { return logHas(dir, "the archive is tried again at the next start"); }))
                    << testsupport::readText(dir / "transcribe.log");
                std::this_thread::sleep_for(300ms);  // several retry periods: no other try in this run
                EXPECT_EQ(readJson(dir / "meta.json")["archive"], "owed");
                EXPECT_TRUE(fs::exists(dir / "mic.caf"));
                EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
                EXPECT_EQ(killer.kills, c.kills);
            }
        }
        EXPECT_TRUE(logHas(dir, "compression failed, keeping the originals: the archiver stopped (status 9)"))
            << testsupport::readText(dir / "transcribe.log");
        if (!archived()) {
            TranscriptionCoordinator next(options);  // the next start
            next.resumePending(home.root());
            ASSERT_TRUE(comesTrue(archived)) << testsupport::readText(dir / "transcribe.log");
        }
        EXPECT_GE(archivedFrames(dir / "audio.m4a"), static_cast<int64_t>(0.99 * static_cast<double>(frames)));
        EXPECT_FALSE(fs::exists(dir / "mic.caf"));
        EXPECT_FALSE(fs::exists(dir / "audio.tmp.m4a"));
        EXPECT_EQ(readJson(dir / "meta.json")["compressed"], true);
        EXPECT_EQ(engine->calls, c.transcription ? 2 : 0);  // transcribed once, or never
        EXPECT_EQ(hooks, 1);                                  // tries again without running the hook again
    }
}

}  // namespace
}  // namespace owedarchive
