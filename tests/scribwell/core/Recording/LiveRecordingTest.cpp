// Real recordings on a private sound server: one stopped normally, and one
// in a child process killed at several moments and then recovered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <sstream>
#include <thread>

#include "platform/fs/AtomicFile.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/FolderState.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Recording/TrackRecorders.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/SpeakerRoom.h"
#include "tests/support/SyscallGate.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

nlohmann::json readJson(const fs::path& path) {
    auto text = platform::readFile(path);
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

int64_t framesIn(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

// The helper child with its standard output readable line by line, its
// standard input to tell it things, and its standard error in `errors` when
// one is given.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    int in = -1;

    Child(const fs::path& root, const std::string& mode, const fs::path& errors = {}) {
        int pipeFds[2], inFds[2];
        if (pipe(pipeFds) != 0 || pipe(inFds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            dup2(inFds[0], 0);
            if (!errors.empty()) {
                int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd >= 0) dup2(fd, 2);
            }
            for (int fd : {pipeFds[0], pipeFds[1], inFds[0], inFds[1]}) close(fd);
            execl(RECORDING_HELPER, RECORDING_HELPER, root.c_str(), mode.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(pipeFds[1]);
        close(inFds[0]);
        in = inFds[1];
        out = fdopen(pipeFds[0], "r");
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out) fclose(out);
        if (in >= 0) close(in);
    }
    void tell(const std::string& line) {
        std::string text = line + "\n";
        if (write(in, text.data(), text.size()) < 0) ADD_FAILURE() << "couldn't tell the helper " << line;
    }
    // Waits for the child to end; its exit status, or -1 when a signal ended it.
    int exitStatus() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The next line that starts with `prefix` (rest of it), or nothing at end of output.
    std::optional<std::string> await(const std::string& prefix) {
        char line[4096];
        while (out && fgets(line, sizeof line, out)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
        }
        return std::nullopt;
    }
    void killNow() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

class LiveRecordingTest : public testsupport::PulseServerSuite {
protected:
    testsupport::TempDir temp;
    fs::path root = temp / "Recordings";
    Home::Scope home{Home{temp / "home", Home::Environment{}}};
    std::vector<UserNotice> notices;
    UserNoticeRoute route{[this](const UserNotice& n) { notices.push_back(n); }};
};

TEST_F(LiveRecordingTest, RecordsBothTracksAndStopsWithARecord) {
    MeetingContext context;
    context.title = "Live";
    RecordingSession session(root, context, RecordingTrigger::manual);
    session.start("all");
    ASSERT_TRUE(session.drainWrites(10s));
    EXPECT_TRUE(readJson(session.dir().value() / ".recording.json").contains("pid"));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && !(session.micLastSoundAt() && session.systemLastSoundAt() != std::nullopt)) {
        platform::MainQueue::drain();
        std::this_thread::sleep_for(20ms);
        std::error_code ec;
        if (session.micLastSoundAt() && fs::file_size(session.dir().value() / "system.caf", ec) > 20000 && !ec) break;
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(session.stop("manual").get());

    EXPECT_FALSE(fs::exists(session.dir().value() / ".recording.json"));
    auto record = readJson(session.dir().value() / "meta.json");
    for (const char* key : {"started", "ended", "duration_seconds", "files", "start_offset_ms", "trigger", "stop_reason", "system_audio",
                            "title", "mic_capture"})
        EXPECT_TRUE(record.contains(key)) << key;
    EXPECT_EQ(record["system_audio"], "all");
    EXPECT_EQ(record["trigger"], "manual");
    EXPECT_EQ(record["stop_reason"], "manual");
    EXPECT_TRUE(record["start_offset_ms"]["mic"].is_number_integer());
    EXPECT_GT(framesIn(session.dir().value() / "mic.caf"), 0);
    EXPECT_GE(framesIn(session.dir().value() / "system.caf"), 0);
    EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
}

TEST_F(LiveRecordingTest, KilledRecordingsAreRecoveredOnceWithTheirAudio) {
    struct Case {
        const char* mode;
        const char* killAfter;
        bool audio;          // tracks hold audio frames when killed (unknown when false)
        bool stopReachedRecord;
    } cases[] = {
        {"record", "started ", false, false},
        {"record", "audio", true, false},
        {"stop", "stopping", true, false},
        {"written", "written", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.killAfter);
        fs::remove_all(root);
        notices.clear();
        std::string dirText;
        {
            Child child(root, c.mode);
            auto started = child.await("started ");
            ASSERT_TRUE(started);
            dirText = *started;
            if (std::string(c.killAfter) != "started ") {
                ASSERT_TRUE(child.await(c.killAfter));
            }
            child.killNow();
        }
        fs::path dir = dirText;
        ASSERT_TRUE(fs::exists(dir / ".recording.json"));
        auto listed = RecordingSession::inProgress(root);
        if (!c.stopReachedRecord) {
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].state, FolderState::Kind::interrupted);
        }

        auto recovered = RecordingSession::recoverInterrupted(root);
        size_t folders = std::distance(fs::directory_iterator(root), fs::directory_iterator());
        if (!c.audio && recovered.empty()) {
            // Killed before any sound reached a track: no meeting is made of it.
            EXPECT_FALSE(fs::exists(dir));
            EXPECT_TRUE(notices.empty());
            continue;
        }
        if (c.stopReachedRecord) {
            // The record was already written: no second one, no recovery notice.
            EXPECT_TRUE(recovered.empty());
            EXPECT_EQ(readJson(dir / "meta.json")["stop_reason"], "manual");
        } else {
            ASSERT_EQ(recovered, std::vector<fs::path>{dir});
            auto record = readJson(dir / "meta.json");
            EXPECT_EQ(record["stop_reason"], "recovered-after-crash");
            EXPECT_EQ(record["recovered"], true);
            EXPECT_EQ(record["title"], "Crash test");
        }
        EXPECT_EQ(folders, 1u);
        EXPECT_FALSE(fs::exists(dir / ".recording.json"));
        for (const char* track : {"mic.caf", "system.caf"}) {
            if (!c.audio && !fs::exists(dir / track)) continue;  // killed before the recorder made it
            auto frames = framesIn(dir / track);
            EXPECT_GE(frames, 0) << track;  // readable
            EXPECT_FALSE(fs::exists(dir / (std::string(track) + ".pending"))) << track;  // held frames went back
            // Bytes beyond the header are all audio that a reader sees.
            if (c.audio) {
                EXPECT_GT(frames, 2000) << track;
            }
        }
        EXPECT_TRUE(RecordingSession::recoverInterrupted(root).empty());
    }
}

// Killed in its first seconds, while the capture is still coming up: before
// its manifest was in place the folder goes; once a track holds audio it is
// a meeting that lasts as long as the recording ran (whole seconds, never
// 0); without any audio it goes too.
TEST_F(LiveRecordingTest, AKillInTheFirstSecondsLeavesAMeetingOfItsRealLengthOrNothing) {
    // A microphone that delivers in small blocks, as a sound card does.
    const unsigned room = server->loadModule("module-remap-source", "master=speakers.monitor source_name=room");
    server->pactl({"set-default-source", "room"});
    struct Restore {
        unsigned room;
        ~Restore() {
            server->pactl({"set-default-source", "mic"});
            server->pactl({"unload-module", std::to_string(room)});
        }
    } restore{room};

    const struct {
        const char* mode;
        int killAfterMs;  // after "started"; -1: at the manifest
        bool surelyAudio;
    } cases[] = {{"manifest", -1, false}, {"record", 0, false}, {"record", 600, false},
                 {"record", 900, false},  {"record", 1500, false}, {"record", 3000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " killed after " + std::to_string(c.killAfterMs) + " ms");
        fs::remove_all(root);
        notices.clear();
        double ran = 0;
        {
            Child child(root, c.mode);
            if (c.killAfterMs < 0) {
                ASSERT_TRUE(child.await("manifest"));
            } else {
                ASSERT_TRUE(child.await("started "));
                const auto started = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(c.killAfterMs));
                ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            }
            child.killNow();
        }
        std::vector<fs::path> folders(fs::directory_iterator(root), fs::directory_iterator{});
        ASSERT_EQ(folders.size(), 1u);
        const fs::path dir = folders[0];

        auto recovered = RecordingSession::recoverInterrupted(root);
        std::string left;
        for (const auto& entry : fs::directory_iterator(root)) left += " " + entry.path().filename().string();
        if (recovered.empty()) {
            EXPECT_FALSE(c.surelyAudio) << "no meeting was made of " << ran << " s";
            // Nothing left of it: no folder, no notice.
            EXPECT_EQ(left, "");
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(recovered, std::vector<fs::path>{dir});
        const auto record = readJson(dir / "meta.json");
        const auto seconds = record["duration_seconds"].get<int64_t>();
        EXPECT_GE(seconds, std::max<int64_t>(1, static_cast<int64_t>(ran - 0.5))) << record.dump();
        EXPECT_LE(seconds, std::max<int64_t>(1, static_cast<int64_t>(std::ceil(ran + 0.5)))) << record.dump();
        EXPECT_EQ(notices.size(), 1u);
        for (const char* track : {"mic.caf", "system.caf"})
            EXPECT_FALSE(fs::exists(dir / (std::string(track) + ".pending"))) << track;
    }
}

TEST_F(LiveRecordingTest, AFullDiskLeavesTheRecordingRunningAndItRecordsAgainOnceThereIsRoom) {
    testsupport::SmallDisk disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const fs::path errors = temp / "errors.txt";
    Child child(disk.path() / "Recordings", "asked", errors);
    auto started = child.await("started ");
    ASSERT_TRUE(started);
    const fs::path dir = *started;
    ASSERT_TRUE(child.await("audio"));

    disk.fill();
    // Both tracks run out of room (each says so when its writer next
    // writes) and keep retrying.
    auto bothFailed = [&] {
        const std::string said = testsupport::readText(errors);
        return said.find("mic: track write failed") != std::string::npos &&
               said.find("system: track write failed") != std::string::npos;
    };
    for (auto until = std::chrono::steady_clock::now() + 60s; !bothFailed() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(bothFailed()) << testsupport::readText(errors);
    ASSERT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the recording process ended";
    auto size = [&](const char* name) {
        std::error_code ec;
        auto n = fs::file_size(dir / name, ec);
        return ec ? uintmax_t{0} : n;
    };
    const uintmax_t micAtFull = size("mic.caf"), systemAtFull = size("system.caf");

    disk.release();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !(size("mic.caf") > micAtFull + 48000 && size("system.caf") > systemAtFull + 96000))
        std::this_thread::sleep_for(50ms);
    EXPECT_GT(size("mic.caf"), micAtFull + 48000) << "the microphone track did not grow again";
    EXPECT_GT(size("system.caf"), systemAtFull + 96000) << "the system track did not grow again";

    child.tell("stop");
    EXPECT_EQ(child.await("stopped "), "true");
    EXPECT_EQ(child.exitStatus(), 0);
    EXPECT_EQ(readJson(dir / "meta.json")["stop_reason"], "manual");
    for (const char* track : {"mic.caf", "system.caf"}) {
        EXPECT_GT(framesIn(dir / track), 24000) << track;
        EXPECT_FALSE(fs::exists(dir / (std::string(track) + ".pending"))) << track;
    }
    // Told once, not once a buffer: one notice for the full disk (the helper
    // has no notification service, so it lands on standard error), one line
    // per track when its writes began to fail and one when they succeeded.
    const std::string text = testsupport::readText(errors);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Vesk: the disk is full"), 1u) << text;
    for (const std::string track : {"mic", "system"}) {
        EXPECT_EQ(count(track + ": track write failed"), 1u) << text;
        EXPECT_EQ(count(track + ": the track is written again"), 1u) << text;
    }
}

// A time code: every second a tenth of a second of tone whose pitch says
// which second it is (ten pitches in turn), silence between.
constexpr double codeRate = 48000;
double codePitch(int second) { return 600.0 + 100.0 * (second % 10); }

void writeTimeCode(const fs::path& path, int seconds) {
    std::ofstream out(path, std::ios::binary);
    for (int s = 0; s < seconds; ++s)
        for (int i = 0; i < static_cast<int>(codeRate); ++i) {
            const double t = i / codeRate;
            const float v = t < 0.1 ? 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * codePitch(s) * t)) : 0.0f;
            out.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
}

struct Tick {
    double at;  // seconds into the track
    int pitch;  // 0 to 9
};

// A track's first channel and its rate.
struct Heard {
    std::vector<float> first;
    double rate = 0;
};
Heard heardIn(const fs::path& track) {
    SF_INFO info{};
    SNDFILE* f = sf_open(track.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    Heard heard;
    heard.rate = info.samplerate;
    heard.first.resize(static_cast<size_t>(info.frames));
    for (size_t i = 0; i < heard.first.size(); ++i) heard.first[i] = all[i * static_cast<size_t>(info.channels)];
    return heard;
}

// The time code's ticks in a track (first channel), each where its tone
// begins. A tick cut short (by the track's start, or by a gap) is left out.
std::vector<Tick> ticksIn(const fs::path& track) {
    const Heard heard = heardIn(track);
    const std::vector<float>& x = heard.first;
    const double rate = heard.rate;
    auto loudIn = [&](size_t from, size_t to) {
        for (size_t i = from; i < std::min(to, x.size()); ++i)
            if (std::fabs(x[i]) > 0.1f) return true;
        return false;
    };
    auto power = [&](size_t from, size_t count, double frequency) {
        const double c = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
        double s1 = 0, s2 = 0;
        for (size_t i = from; i < from + count && i < x.size(); ++i) {
            const double v = x[i] + c * s1 - s2;
            s2 = s1;
            s1 = v;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    std::vector<Tick> ticks;
    const auto quiet = static_cast<size_t>(0.3 * rate);
    size_t lastLoud = 0;
    bool any = false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= 0.1f) continue;
        const bool onset = i >= quiet && (!any || i - lastLoud > quiet);
        any = true;
        lastLoud = i;
        if (!onset || !loudIn(i + static_cast<size_t>(0.08 * rate), i + static_cast<size_t>(0.095 * rate))) continue;
        int best = 0;
        for (int p = 1; p < 10; ++p)
            if (power(i + static_cast<size_t>(0.01 * rate), static_cast<size_t>(0.06 * rate), codePitch(p)) >
                power(i + static_cast<size_t>(0.01 * rate), static_cast<size_t>(0.06 * rate), codePitch(best)))
                best = p;
        ticks.push_back({static_cast<double>(i) / rate, best});
    }
    return ticks;
}

// How far each tick lies from where the time code puts it, counted from the
// track's first tick: zero for a track that keeps time with the clock.
std::vector<double> slipsOf(const std::vector<Tick>& ticks) {
    std::vector<double> slips;
    for (const auto& t : ticks) {
        const double elapsed = t.at - ticks[0].at;
        const int step = (t.pitch - ticks[0].pitch + 10) % 10;
        const double seconds = std::round((elapsed - step) / 10) * 10 + step;
        slips.push_back(elapsed - seconds);
    }
    return slips;
}

// The speakers play the time code and a microphone hears the same sound:
// a source that remaps the speakers' monitor, made the default microphone.
// Undone (player stopped, source unloaded, the server's own microphone the
// default again) when it goes. `serverRestarts` brings a killed sound server
// back with the room already in place.
struct TimeCodeRoom {
    static constexpr const char* remap = "master=speakers.monitor source_name=room";
    testsupport::PulseServer& server;
    fs::path code;
    pid_t player = -1;

    TimeCodeRoom(testsupport::PulseServer& server, const fs::path& code) : server(server), code(code) {
        server.loadModule("module-remap-source", remap);
        server.pactl({"set-default-source", "room"});
        play();
    }
    ~TimeCodeRoom() {
        testsupport::PulseServer::stopChild(player);
        try {
            server.pactl({"set-default-source", "mic"});
            server.pactl({"unload-module", "module-remap-source"});
        } catch (const std::exception&) {
            // A server that did not come back has nothing to undo.
        }
    }
    // The server starts again as a desktop's sound service does: with the
    // room as its default microphone before any client connects, so a
    // recorder that comes back takes the room and never the server's own
    // sine, whose blocks run seconds ahead of the clock. The speakers play
    // the time code anew.
    void serverRestarts() {
        testsupport::PulseServer::stopChild(player);
        server.restart({std::string("module-remap-source ") + remap}, "room");
        play();
    }

private:
    void play() {
        // A deep buffer: a player that starves on a busy machine would shift
        // the time code itself.
        player = server.spawn({"pacat", "--playback", "--device=speakers", "--latency-msec=500", "--raw", "--format=float32le", "--rate=48000",
                               "--channels=1", code.string()});
    }
};

std::string listed(const std::vector<Tick>& ticks) {
    std::string text;
    for (const auto& t : ticks) text += " " + std::to_string(t.at) + "/" + std::to_string(t.pitch);
    return text;
}

// The tracks line up across an episode (a full disk, a restart) that
// lasted `episode` seconds: a tick heard on both, placed on the recording's
// clock through "start_offset_ms", lies as far apart on the two before the
// episode as after it, within 50 ms.
testing::AssertionResult alignedAcross(const nlohmann::json& record, const std::vector<Tick>& mic, const std::vector<Tick>& system,
                                       double episode) {
    const double micStart = record["start_offset_ms"]["mic"].get<double>() / 1000;
    const double systemStart = record["start_offset_ms"]["system"].get<double>() / 1000;
    std::vector<double> apart;
    double firstPaired = 1e9, lastPaired = -1e9;
    for (const auto& m : mic)
        for (const auto& s : system)
            if (m.pitch == s.pitch && std::fabs((m.at + micStart) - (s.at + systemStart)) < 0.5) {
                apart.push_back((m.at + micStart) - (s.at + systemStart));
                firstPaired = std::min(firstPaired, m.at);
                lastPaired = std::max(lastPaired, m.at);
            }
    if (apart.size() < 4) return testing::AssertionFailure() << "only " << apart.size() << " ticks heard on both tracks";
    if (lastPaired - firstPaired <= episode + 2) return testing::AssertionFailure() << "no tick heard on both tracks on each side of the episode";
    const auto [least, most] = std::minmax_element(apart.begin(), apart.end());
    if (*most - *least >= 0.05) return testing::AssertionFailure() << "the tracks drifted apart by " << (*most - *least) * 1000 << " ms";
    return testing::AssertionSuccess();
}

class FullDiskTimeline : public LiveRecordingTest, public testing::WithParamInterface<testsupport::SmallDisk::Kind> {};

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, FullDiskTimeline,
                         testing::Values(testsupport::SmallDisk::Kind::tmpfs, testsupport::SmallDisk::Kind::btrfs),
                         [](const auto& info) { return std::string(info.param == testsupport::SmallDisk::Kind::btrfs ? "btrfs" : "tmpfs"); });

// The speakers play a time code; the microphone hears the same sound. The
// disk fills for three seconds: what both tracks captured meanwhile waits in
// memory and is written once there is room, so both stay in time with the
// clock and with each other, and the record counts nothing as lost.
TEST_P(FullDiskTimeline, BothTracksKeepTheirPlaceThroughAFullDiskAndLoseNothing) {
    testsupport::SmallDisk disk(4 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    writeTimeCode(temp / "code.raw", 40);
    TimeCodeRoom room(*server, temp / "code.raw");

    const fs::path errors = temp / "errors.txt";
    Child child(disk.path() / "Recordings", "asked", errors);
    auto started = child.await("started ");
    ASSERT_TRUE(started);
    const fs::path dir = *started;
    ASSERT_TRUE(child.await("audio"));
    std::this_thread::sleep_for(3000ms);
    const auto filled = std::chrono::steady_clock::now();
    disk.fill();
    std::this_thread::sleep_for(3000ms);
    ASSERT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the recording process ended";
    disk.release();
    const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - filled).count();
    std::this_thread::sleep_for(4000ms);
    child.tell("stop");
    ASSERT_EQ(child.await("stopped "), "true") << testsupport::readText(errors);
    EXPECT_EQ(child.exitStatus(), 0);

    const auto record = readJson(dir / "meta.json");
    EXPECT_FALSE(record.contains("unwritten_ms")) << record.dump();
    EXPECT_FALSE(record.contains("stalled_tracks")) << record.dump();

    const auto mic = ticksIn(dir / "mic.caf"), system = ticksIn(dir / "system.caf");
    const std::string heard = record["start_offset_ms"].dump() + "\nmic:" + listed(mic) + "\nsystem:" + listed(system) + "\n" +
                              testsupport::readText(errors);
    ASSERT_GE(mic.size(), 4u) << heard;
    ASSERT_GE(system.size(), 4u) << heard;
    // Each track keeps time with the clock across the episode...
    for (const auto& [name, ticks] : {std::pair{"mic", &mic}, std::pair{"system", &system}}) {
        const auto slips = slipsOf(*ticks);
        for (size_t i = 0; i < slips.size(); ++i) EXPECT_LT(std::fabs(slips[i]), 0.05) << name << " tick " << i << "\n" << heard;
    }
    // ...and with the other track.
    EXPECT_TRUE(alignedAcross(record, mic, system, full)) << heard;
}

// The disk fills three seconds into a recording and is still full at the
// stop. The stop waits for room with everything captured held in memory, and
// the record says the meeting waits; once there is room the same copy
// finishes it, with no restart: each track holds its audio up to the stop,
// the two end together, and nothing is counted as lost.
TEST_P(FullDiskTimeline, AStopOnAFullDiskWaitsForRoomAndKeepsEachTracksAudioToTheStop) {
    testsupport::SmallDisk disk(4 << 20, GetParam());
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    writeTimeCode(temp / "code.raw", 40);
    TimeCodeRoom room(*server, temp / "code.raw");
    const fs::path recordings = disk.path() / "Recordings";

    const fs::path errors = temp / "errors.txt";
    Child child(recordings, "asked", errors);
    auto started = child.await("started ");
    ASSERT_TRUE(started);
    const fs::path dir = *started;
    ASSERT_TRUE(child.await("audio"));
    std::this_thread::sleep_for(3000ms);
    disk.fill();
    std::this_thread::sleep_for(3000ms);
    child.tell("stop");
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto manifest = RecordingManifest::read(dir);
            return manifest && manifest->value("phase", "") == "waiting";
        },
        60s))
        << testsupport::readText(errors);
    ASSERT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the recording process ended";

    disk.release();
    ASSERT_EQ(child.await("stopped "), "true") << testsupport::readText(errors);
    EXPECT_EQ(child.exitStatus(), 0);
    const auto record = readJson(dir / "meta.json");
    EXPECT_EQ(record["stop_reason"], "manual") << record.dump();
    EXPECT_FALSE(record.contains("unwritten_ms")) << record.dump();
    double ends[2] = {};
    int i = 0;
    for (const char* track : {"mic", "system"}) {
        EXPECT_FALSE(fs::exists(dir / (std::string(track) + ".caf.pending"))) << track;
        SF_INFO info{};
        SNDFILE* f = sf_open((dir / (std::string(track) + ".caf")).c_str(), SFM_READ, &info);
        ASSERT_TRUE(f) << track;
        sf_close(f);
        ASSERT_GT(info.frames, 0) << track;
        ends[i++] = record["start_offset_ms"][track].get<double>() / 1000 + static_cast<double>(info.frames) / info.samplerate;
    }
    EXPECT_LT(std::fabs(ends[0] - ends[1]), 0.3) << "mic ends at " << ends[0] << " s, system at " << ends[1] << " s\n" << record.dump();
}

// The disk fills once a recording runs and stays full; then the program
// ends (a quit, a signal) while what the tracks captured since waits in
// memory: after a stop that waits for room, or while it still records. What
// fits beside the tracks is kept, the rest is lost, and the record counts
// it (the one the next start finishes, or the quit's own where the disk
// found room for a record): each track's audio and what it lost add up to
// the recording's length.
TEST_P(FullDiskTimeline, AnEndOfTheProgramWhileAudioWaitsForRoomCountsWhatIsLost) {
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "after a stop that waits for room" : "during the recording");
        testsupport::SmallDisk disk(4 << 20, GetParam());
        if (!disk.mounted()) GTEST_SKIP() << disk.reason();
        const fs::path recordings = disk.path() / "Recordings";
        const fs::path errors = temp / "errors.txt";
        Child child(recordings, "quit", errors);
        auto started = child.await("started ");
        ASSERT_TRUE(started);
        const fs::path dir = *started;
        ASSERT_TRUE(child.await("audio"));
        disk.fill();
        // Seconds of audio that find no room.
        std::this_thread::sleep_for(3000ms);
        if (stopFirst) {
            child.tell("stop");
            ASSERT_TRUE(child.await("stopping"));
            ASSERT_TRUE(testsupport::waitUntil(
                [&] {
                    const auto manifest = RecordingManifest::read(dir);
                    return manifest && manifest->value("phase", "") == "waiting";
                },
                60s))
                << testsupport::readText(errors);
        }
        child.tell("quit");
        const auto written = child.await("written ");
        ASSERT_TRUE(written == "false" || written == "true") << written.value_or("nothing") << "\n" << testsupport::readText(errors);
        EXPECT_EQ(child.exitStatus(), 0);

        if (written == "false") {
            // The disk is still full, and the folder says what was lost already.
            const auto manifest = RecordingManifest::read(dir).value_or(nlohmann::json());
            ASSERT_TRUE(manifest.contains("meta")) << manifest.dump() << "\n" << testsupport::readText(errors);
            EXPECT_TRUE(manifest["meta"].contains("unwritten_ms")) << manifest.dump();
            disk.release();
            EXPECT_EQ(RecordingSession::recoverInterrupted(recordings), std::vector<fs::path>{dir}) << testsupport::readText(errors);
        } else {
            // A few pages came free after the disk was filled (a track cuts
            // off again the part of a write the disk took only in part):
            // room for the record, not for the audio held, so the quit
            // finished the meeting itself and counted the loss there.
            EXPECT_FALSE(fs::exists(dir / RecordingManifest::name));
            disk.release();
            EXPECT_TRUE(RecordingSession::recoverInterrupted(recordings).empty());
        }
        const auto record = readJson(dir / "meta.json");
        EXPECT_EQ(record["stop_reason"], stopFirst ? "manual" : "app-quit") << record.dump();
        // The record's times are whole seconds: the tracks agree with them
        // to a second, and with each other closely.
        const auto from = parseIsoDate(record.value("started", "")), to = parseIsoDate(record.value("ended", ""));
        ASSERT_TRUE(from && to) << record.dump();
        const double span = std::chrono::duration<double>(*to - *from).count();
        std::map<std::string, double> ends;
        for (const char* track : {"mic", "system"}) {
            EXPECT_FALSE(fs::exists(dir / (std::string(track) + ".caf.pending"))) << track;
            SF_INFO info{};
            SNDFILE* f = sf_open((dir / (std::string(track) + ".caf")).c_str(), SFM_READ, &info);
            ASSERT_TRUE(f) << track;
            sf_close(f);
            const double lost = record.contains("unwritten_ms") ? record["unwritten_ms"].value(track, 0.0) / 1000 : 0.0;
            EXPECT_GT(lost, 1.0) << track << "\n" << record.dump();
            const double kept = static_cast<double>(info.frames) / info.samplerate;
            ends[track] = record["start_offset_ms"].value(track, 0.0) / 1000 + kept + lost;
            EXPECT_NEAR(ends[track], span, 1.0) << track << ": " << kept << " s kept, " << lost << " s lost\n" << record.dump();
        }
        EXPECT_NEAR(ends["mic"], ends["system"], 0.3) << record.dump() << "\n" << testsupport::readText(errors);
    }
}

// A recording started on a disk that is full already behaves as one whose
// disk fills at once: the capture runs, the user hears that the disk is
// full, the folder holds nothing yet (no manifest, no track: the audio waits
// in memory), and once there is room the manifest and both tracks are
// written, each holding its audio from the start, and nothing is lost.
TEST_F(LiveRecordingTest, AStartOnAFullDiskHoldsTheWholeRecordingOnceThereIsRoom) {
    testsupport::SmallDisk disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const fs::path recordings = disk.path() / "Recordings";
    fs::create_directories(recordings);
    disk.fill();
    const fs::path errors = temp / "errors.txt";
    Child child(recordings, "roomless", errors);
    auto started = child.await("started ");
    ASSERT_TRUE(started) << testsupport::readText(errors);
    const fs::path dir = *started;
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readText(errors).find("Vesk: the disk is full") != std::string::npos; }, 30s))
        << testsupport::readText(errors);
    // Seconds of audio with no room for any of it.
    std::this_thread::sleep_for(3000ms);
    ASSERT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the recording process ended\n" << testsupport::readText(errors);
    for (const char* name : {RecordingManifest::name, "mic.caf", "system.caf"}) EXPECT_FALSE(fs::exists(dir / name)) << name;

    disk.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return framesIn(dir / "mic.caf") > 0 && framesIn(dir / "system.caf") > 0; }, 30s))
        << testsupport::readText(errors);
    std::this_thread::sleep_for(2000ms);
    child.tell("stop");
    ASSERT_EQ(child.await("stopped "), "true") << testsupport::readText(errors);
    EXPECT_EQ(child.exitStatus(), 0);

    const auto record = readJson(dir / "meta.json");
    EXPECT_FALSE(record.contains("unwritten_ms")) << record.dump();
    const auto from = parseIsoDate(record.value("started", "")), to = parseIsoDate(record.value("ended", ""));
    ASSERT_TRUE(from && to) << record.dump();
    const double span = std::chrono::duration<double>(*to - *from).count();
    EXPECT_GE(span, 5.0) << record.dump();
    std::map<std::string, double> ends;
    for (const char* track : {"mic", "system"}) {
        SF_INFO info{};
        SNDFILE* f = sf_open((dir / (std::string(track) + ".caf")).c_str(), SFM_READ, &info);
        ASSERT_TRUE(f) << track;
        sf_close(f);
        ends[track] = record["start_offset_ms"].value(track, 0.0) / 1000 + static_cast<double>(info.frames) / info.samplerate;
        // The record's times are whole seconds.
        EXPECT_NEAR(ends[track], span, 1.0) << track << "\n" << record.dump();
    }
    EXPECT_NEAR(ends["mic"], ends["system"], 0.3) << record.dump();
}

// The disk freezes (every write into the recordings held) while a
// recording runs, and the recording is stopped during the freeze. The stop
// returns at once and nothing of the record is written yet; once the disk
// answers again, the tracks take everything captured up to the stop, each
// keeping time with the clock, and then the record follows, counting
// nothing as lost.
TEST_F(LiveRecordingTest, AStopDuringAFrozenDiskKeepsEverythingCapturedAndTheRecordFollows) {
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    writeTimeCode(temp / "code.raw", 40);
    TimeCodeRoom room(*server, temp / "code.raw");

    const fs::path errors = temp / "errors.txt";
    Child child(root, "frozen", errors);
    auto started = child.await("started ");
    ASSERT_TRUE(started);
    const fs::path dir = *started;
    ASSERT_TRUE(child.await("audio"));
    std::this_thread::sleep_for(3000ms);
    child.tell("freeze");
    ASSERT_TRUE(child.await("frozen"));
    const auto frozen = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3000ms);
    const auto frozenFor = std::chrono::steady_clock::now() - frozen;
    child.tell("stop");
    ASSERT_TRUE(child.await("stopped")) << testsupport::readText(errors);
    EXPECT_FALSE(fs::exists(dir / "meta.json"));
    // Longer than a stop used to wait for the disk before giving up.
    std::this_thread::sleep_for(2500ms);
    child.tell("thaw");
    ASSERT_EQ(child.await("written "), "true") << testsupport::readText(errors);
    EXPECT_EQ(child.exitStatus(), 0);

    const auto record = readJson(dir / "meta.json");
    EXPECT_EQ(record["stop_reason"], "manual");
    EXPECT_FALSE(record.contains("unwritten_ms")) << record.dump();
    EXPECT_FALSE(record.contains("stalled_tracks")) << record.dump();
    for (const char* track : {"mic.caf", "system.caf"}) EXPECT_FALSE(fs::exists(dir / (std::string(track) + ".pending"))) << track;

    const auto mic = ticksIn(dir / "mic.caf"), system = ticksIn(dir / "system.caf");
    const std::string heard = record.dump() + "\nmic:" + listed(mic) + "\nsystem:" + listed(system) + "\n" + testsupport::readText(errors);
    ASSERT_GE(mic.size(), 5u) << heard;
    ASSERT_GE(system.size(), 5u) << heard;
    for (const auto& [name, ticks] : {std::pair{"mic", &mic}, std::pair{"system", &system}}) {
        const auto slips = slipsOf(*ticks);
        for (size_t i = 0; i < slips.size(); ++i) EXPECT_LT(std::fabs(slips[i]), 0.05) << name << " tick " << i << "\n" << heard;
    }
    // Both run to the stop's moment, the seconds of the freeze included.
    double ends[2] = {};
    int i = 0;
    for (const char* track : {"mic", "system"}) {
        SF_INFO info{};
        SNDFILE* f = sf_open((dir / (std::string(track) + ".caf")).c_str(), SFM_READ, &info);
        ASSERT_TRUE(f) << track;
        sf_close(f);
        ends[i++] = record["start_offset_ms"][track].get<double>() / 1000 + static_cast<double>(info.frames) / info.samplerate;
    }
    EXPECT_LT(std::fabs(ends[0] - ends[1]), 0.3) << heard;
    const double earliest = std::min(ends[0], ends[1]);
    EXPECT_GT(earliest, std::chrono::duration<double>(frozenFor).count() + 2.0) << "tracks end at " << ends[0] << " s and " << ends[1] << " s\n" << heard;
}

// The sound server dies a few seconds into a recording and comes back three
// seconds later, as when the desktop's sound service restarts. Both tracks
// resume on the new server, each with silence for the time it was gone, and
// a tick heard on both lies as far apart on the two after the restart as
// before it.
TEST_F(LiveRecordingTest, TheTracksStayAlignedWhenTheSoundServerRestarts) {
    writeTimeCode(temp / "code.raw", 40);
    TimeCodeRoom room(*server, temp / "code.raw");

    const fs::path errors = temp / "errors.txt";
    Child child(root, "asked", errors);
    auto started = child.await("started ");
    ASSERT_TRUE(started);
    const fs::path dir = *started;
    ASSERT_TRUE(child.await("audio"));
    std::this_thread::sleep_for(4000ms);
    const auto killed = std::chrono::steady_clock::now();
    server->kill();
    std::this_thread::sleep_for(3000ms);
    room.serverRestarts();
    const double away = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    // Both recorders try again every two seconds; then a few ticks more.
    std::this_thread::sleep_for(7000ms);
    child.tell("stop");
    ASSERT_EQ(child.await("stopped "), "true") << testsupport::readText(errors);
    EXPECT_EQ(child.exitStatus(), 0);

    const auto record = readJson(dir / "meta.json");
    const auto mic = ticksIn(dir / "mic.caf"), system = ticksIn(dir / "system.caf");
    const std::string heard = record.dump() + "\nmic:" + listed(mic) + "\nsystem:" + listed(system) + "\n" + testsupport::readText(errors);
    EXPECT_TRUE(alignedAcross(record, mic, system, away)) << heard;
}

// The source the recording's microphone stream records from, by name; empty
// while there is no such stream (or no server).
std::string microphoneSource(const testsupport::PulseServer& server) {
    try {
        std::istringstream outputs(server.pactl({"list", "source-outputs"}));
        std::string line, index, recording;
        while (std::getline(outputs, line)) {
            const auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos) continue;
            const std::string text = line.substr(start);
            if (text.rfind("Source Output #", 0) == 0) index.clear();
            else if (text.rfind("Source: ", 0) == 0) index = text.substr(8);
            else if (text == "media.name = \"scribwell microphone\"") recording = index;
        }
        if (recording.empty()) return {};
        std::istringstream sources(server.pactl({"list", "short", "sources"}));
        while (std::getline(sources, line)) {
            std::istringstream fields(line);
            std::string number, name;
            if (fields >> number >> name && number == recording) return name;
        }
    } catch (const std::exception&) {
    }
    return {};
}

// The sound server restarts and comes back with only its own microphone,
// which the recording takes up again; then the desktop makes another
// microphone the default. The recording follows it there, as it follows
// such a change on the server it started on.
TEST_F(LiveRecordingTest, AfterTheSoundServerRestartsTheMicrophoneStillFollowsTheDefault) {
    struct Room {
        testsupport::PulseServer& server;
        ~Room() {
            try {
                server.pactl({"set-default-source", "mic"});
                server.pactl({"unload-module", "module-remap-source"});
            } catch (const std::exception&) {
            }
        }
    } room{*server};
    const fs::path errors = temp / "errors.txt";
    Child child(root, "asked", errors);
    ASSERT_TRUE(child.await("started "));
    ASSERT_TRUE(child.await("audio"));
    ASSERT_EQ(microphoneSource(*server), "mic");

    server->restart();
    ASSERT_TRUE(testsupport::waitUntil([&] { return microphoneSource(*server) == "mic"; }, 60s)) << testsupport::readText(errors);
    server->loadModule("module-remap-source", TimeCodeRoom::remap);
    server->pactl({"set-default-source", "room"});
    EXPECT_TRUE(testsupport::waitUntil([&] { return microphoneSource(*server) == "room"; }, 60s)) << testsupport::readText(errors);

    child.tell("stop");
    ASSERT_EQ(child.await("stopped "), "true") << testsupport::readText(errors);
    EXPECT_EQ(child.exitStatus(), 0);
}

class AlignedTracks : public LiveRecordingTest, public testing::WithParamInterface<testsupport::SpeakerRoom::Layout> {};

INSTANTIATE_TEST_SUITE_P(InEachRoom, AlignedTracks,
                         testing::Values(testsupport::SpeakerRoom::Layout::plain, testsupport::SpeakerRoom::Layout::combined),
                         [](const auto& info) {
                             return std::string(info.param == testsupport::SpeakerRoom::Layout::combined ? "combined" : "plain");
                         });

// The microphone hears the speakers, so both tracks hold the same sound,
// and where a sound lies in each says how far apart they truly began. In
// every take the record's start offsets place the two tracks that far apart
// (within one of the sound server's blocks), and both tracks' sound ends
// at the stop's moment together, whatever each source's delay: a
// microphone that delivers a fragment later than the speakers' monitor
// (under a combined sink) is no later for it, and the monitor, which hears
// the speakers' sound before they play it, no earlier.
TEST_P(AlignedTracks, EveryTakesTracksLineUpAndEndTogether) {
    testsupport::SpeakerRoom room(*server, GetParam(), temp.path());
    for (int take = 1; take <= 4; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        RecordingSession session(root, MeetingContext{}, RecordingTrigger::manual);
        session.start("all");
        ASSERT_TRUE(session.drainWrites(10s));
        const auto dir = session.dir().value();
        ASSERT_TRUE(testsupport::waitUntil([&] { return framesIn(dir / "mic.caf") > 96000 && framesIn(dir / "system.caf") > 96000; }, 60s));
        ASSERT_TRUE(session.stop("manual").get());

        const auto record = readJson(dir / "meta.json");
        const auto mic = heardIn(dir / "mic.caf"), system = heardIn(dir / "system.caf");
        ASSERT_EQ(mic.rate, system.rate);
        const auto lag = testsupport::soundLag(mic.first, system.first, static_cast<long>(mic.rate / 2));
        ASSERT_TRUE(lag) << "the tracks hold no common sound\n" << record.dump();
        // How much later than the system's the microphone's track began:
        // as its sound says, and as the record says.
        const double truly = static_cast<double>(*lag) / mic.rate;
        const double recorded = (record["start_offset_ms"]["mic"].get<double>() - record["start_offset_ms"]["system"].get<double>()) / 1000;
        // Where each track's sound ends on the system track's time line: the
        // audio written, without the silence the stop pads a track with up
        // to its moment (the noise never holds a run of exact zeros).
        auto trailing = [](const std::vector<float>& x) {
            size_t n = 0;
            while (n < x.size() && x[x.size() - 1 - n] == 0.0f) ++n;
            return n;
        };
        const double micEnds = truly + static_cast<double>(mic.first.size() - trailing(mic.first)) / mic.rate;
        const double systemEnds = static_cast<double>(system.first.size() - trailing(system.first)) / system.rate;
        const std::string said = record["start_offset_ms"].dump() + ": the microphone began " + std::to_string(truly * 1000) +
                                 " ms after the system, and its sound ends " + std::to_string((micEnds - systemEnds) * 1000) +
                                 " ms after the system's (padded with " + std::to_string(trailing(mic.first)) + " and " +
                                 std::to_string(trailing(system.first)) + " frames of silence)";
        EXPECT_NEAR(recorded, truly, testsupport::oneServerBlock) << said;
        EXPECT_NEAR(micEnds, systemEnds, testsupport::oneServerBlock) << said;
    }
}

// A microphone made of the speakers' own monitor, as a user makes one with
// `pactl load-module module-remap-source master=<sink>.monitor`: the
// speakers are the default output, that remap is the default input, and the
// speakers are silent when each take begins; a sound is played once both
// tracks run. Both tracks hear the same samples, so the record's start
// offsets (which place the tracks in the archive) must set them as far apart
// as that sound lies on the two. The speakers are the server's own (a null
// sink, which takes back what it played ahead when a stream joins), or
// speakers loaded just before that never take anything back, as a device
// plays: the server tells their latency to the remap's streams no more than
// to the other's, and a microphone placed without it comes that much early.
class RemappedMonitor : public LiveRecordingTest, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(OfEachSpeakers, RemappedMonitor, testing::Values("speakers", "loud"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(RemappedMonitor, TheMicrophoneLinesUpWithTheSpeakersWhenTheirSoundComesLater) {
    const std::string sink = GetParam();
    struct Remap {
        testsupport::PulseServer& server;
        std::optional<unsigned> sinkModule;
        unsigned module = 0;
        Remap(testsupport::PulseServer& s, const std::string& sink) : server(s) {
            // PipeWire's null sinks take no choice of rewinding.
            const bool pulseaudio = testsupport::PulseServer::kind() == testsupport::PulseServer::Kind::pulseaudio;
            if (sink != "speakers")
                sinkModule = s.loadModule("module-null-sink", "sink_name=" + sink + " rate=48000" + (pulseaudio ? " norewinds=1" : ""));
            module = s.loadModule("module-remap-source", "master=" + sink + ".monitor source_name=heard");
        }
        ~Remap() {
            try {
                server.pactl({"set-default-source", "mic"});
                server.pactl({"set-default-sink", "speakers"});
                server.pactl({"unload-module", std::to_string(module)});
                if (sinkModule) server.pactl({"unload-module", std::to_string(*sinkModule)});
            } catch (const std::exception&) {
                // A server that is gone has nothing left to undo.
            }
        }
    } remap(*server, sink);
    // The session manager takes a default a moment after it is set.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        if (server->pactl({"get-default-sink"}) != sink) server->pactl({"set-default-sink", sink});
        if (server->pactl({"get-default-source"}) != "heard") server->pactl({"set-default-source", "heard"});
        return server->pactl({"get-default-sink"}) == sink && server->pactl({"get-default-source"}) == "heard";
    }, 30s));
    const fs::path noise = temp / "noise.raw";
    testsupport::writeNoise(noise, 20);
    for (int take = 1; take <= 3; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        RecordingSession session(root, MeetingContext{}, RecordingTrigger::manual);
        session.start("all");
        ASSERT_TRUE(session.drainWrites(10s));
        const auto dir = session.dir().value();
        ASSERT_TRUE(testsupport::waitUntil([&] { return framesIn(dir / "mic.caf") > 0 && framesIn(dir / "system.caf") > 0; }, 60s));
        const pid_t player = server->spawn({"pacat", "--playback", "--device=" + sink, "--raw", "--format=s16le", "--rate=48000",
                                            "--channels=1", noise.string()});
        const bool heard = testsupport::waitUntil([&] {
            const auto mic = heardIn(dir / "mic.caf"), system = heardIn(dir / "system.caf");
            const auto loud = [](const std::vector<float>& x) {
                size_t n = 0;
                for (float v : x) n += std::fabs(v) > 0.05f;
                return n;
            };
            return mic.rate > 0 && loud(mic.first) > mic.rate * 2 && loud(system.first) > system.rate * 2;
        }, 60s);
        ASSERT_TRUE(session.stop("manual").get());
        testsupport::PulseServer::stopChild(player);
        ASSERT_TRUE(heard) << "the speakers' sound did not reach both tracks";

        const auto record = readJson(dir / "meta.json");
        const auto mic = heardIn(dir / "mic.caf"), system = heardIn(dir / "system.caf");
        ASSERT_EQ(mic.rate, system.rate);
        const auto lag = testsupport::soundLag(mic.first, system.first, static_cast<long>(mic.rate / 2));
        ASSERT_TRUE(lag) << "the tracks hold no common sound\n" << record.dump();
        const double truly = static_cast<double>(*lag) / mic.rate;
        const double recorded = (record["start_offset_ms"]["mic"].get<double>() - record["start_offset_ms"]["system"].get<double>()) / 1000;
        EXPECT_NEAR(recorded, truly, testsupport::oneServerBlock)
            << record["start_offset_ms"].dump() << ": the microphone began " << truly * 1000 << " ms after the system";
    }
}

// The capture layer's recorders, each saying what its stop was told and
// when its track's first frame was heard. A stop held for `slowBy` before
// it stops its track is a window thread slow between stopping one track
// and the other (a busy machine, a window being drawn).
struct StopSeen {
    std::optional<std::chrono::system_clock::time_point> end, first;
};

// Runs `act` with the name of the track's folder once the recording has
// handed the folder over, just before the recorder makes its track there.
using BeforeTrack = std::function<void(const fs::path&)>;
FolderReady actingBeforeTrack(FolderReady ready, BeforeTrack act) {
    if (!act || !ready.wait) return ready;
    ready.wait = [wait = std::move(ready.wait), act = std::move(act)] {
        auto folder = wait();
        act(folder->path());
        return folder;
    };
    return ready;
}

class WatchedMic final : public MicTrackRecorder {
public:
    explicit WatchedMic(StopSeen& seen, BeforeTrack beforeTrack = {})
        : inner_(makeDefaultMicRecorder()), seen_(seen), beforeTrack_(std::move(beforeTrack)) {}
    void start(const fs::path& url, std::vector<std::string> callApps, FailureHandler onFailure, FolderReady ready) override {
        inner_->start(url, std::move(callApps), std::move(onFailure), actingBeforeTrack(std::move(ready), beforeTrack_));
    }
    void follow(std::vector<std::string> callApps) override { inner_->follow(std::move(callApps)); }
    void checkRoute() override { inner_->checkRoute(); }
    TrackClosed stop(Time end) override {
        seen_.end = end;
        auto closed = inner_->stop(end);
        seen_.first = inner_->firstBufferAt();
        return closed;
    }
    void endAt(Time end) override { inner_->endAt(end); }
    nlohmann::json captureMeta() override { return inner_->captureMeta(); }
    std::vector<nlohmann::json> restartsMeta(const IsoFormat& iso) override { return inner_->restartsMeta(iso); }
    std::optional<Time> firstBufferAt() override { return inner_->firstBufferAt(); }
    void watchStart(std::function<void()> moved) override { inner_->watchStart(std::move(moved)); }
    void watchCapture(std::function<void()> capturing) override { inner_->watchCapture(std::move(capturing)); }
    std::optional<Time> lastSoundAt() override { return inner_->lastSoundAt(); }
    bool levelMeasurable() override { return inner_->levelMeasurable(); }
    std::optional<int64_t> trackFrames() override { return inner_->trackFrames(); }
    void setMuted(bool muted) override { inner_->setMuted(muted); }
    LiveAudioBufferRelay& liveAudio() override { return inner_->liveAudio(); }

private:
    std::unique_ptr<MicTrackRecorder> inner_;
    StopSeen& seen_;
    BeforeTrack beforeTrack_;
};

class WatchedSystem final : public SystemTrackRecorder {
public:
    WatchedSystem(StopSeen& seen, std::chrono::milliseconds slowBy, BeforeTrack beforeTrack = {})
        : inner_(makeDefaultSystemRecorder()), seen_(seen), slowBy_(slowBy), beforeTrack_(std::move(beforeTrack)) {}
    void start(const fs::path& url, const TrackScope& scope, FolderReady ready, FailureHandler onFailure) override {
        inner_->start(url, scope, actingBeforeTrack(std::move(ready), beforeTrack_), std::move(onFailure));
    }
    void refresh(const TrackScope& scope) override { inner_->refresh(scope); }
    TrackClosed stop(Time end) override {
        std::this_thread::sleep_for(slowBy_);
        seen_.end = end;
        auto closed = inner_->stop(end);
        seen_.first = inner_->firstBufferAt();
        return closed;
    }
    void endAt(Time end) override { inner_->endAt(end); }
    TrackScope scope() override { return inner_->scope(); }
    std::optional<Time> firstBufferAt() override { return inner_->firstBufferAt(); }
    void watchStart(std::function<void()> moved) override { inner_->watchStart(std::move(moved)); }
    std::optional<Time> lastSoundAt() override { return inner_->lastSoundAt(); }
    bool levelMeasurable() override { return inner_->levelMeasurable(); }
    std::optional<int64_t> trackFrames() override { return inner_->trackFrames(); }
    void setMuted(bool muted) override { inner_->setMuted(muted); }
    LiveAudioBufferRelay& liveAudio() override { return inner_->liveAudio(); }

private:
    std::unique_ptr<SystemTrackRecorder> inner_;
    StopSeen& seen_;
    std::chrono::milliseconds slowBy_;
    BeforeTrack beforeTrack_;
};

// The meeting's folder renamed away, and a user's folder (holding a copy of
// the meeting's record and tracks of its own) or a link to one put under its
// name, just as the recorders are about to make their tracks: the tracks are
// made in the meeting's own folder, wherever it went, and the user's folder
// keeps every byte.
TEST_F(LiveRecordingTest, TracksAreMadeInTheMeetingsFolderWhateverComesToStandUnderItsName) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to the user's folder" : "the user's folder");
        const fs::path base = temp / (link ? "link" : "folder");
        root = base / "Recordings";
        const fs::path user = base / "Survey", moved = base / "moved";
        fs::create_directories(user);
        std::ofstream(user / "mic.caf") << "the survey's own microphone";
        std::ofstream(user / "system.caf") << "the survey's own speakers";

        std::once_flag swap;
        std::optional<fs::path> swapped;
        foreigntest::Contents before;
        auto swapBeforeTrack = [&](const fs::path& dir) {
            std::call_once(swap, [&] {
                // A copy of the meeting's manifest, as its folder holds it now.
                fs::copy_file(dir / RecordingManifest::name, user / RecordingManifest::name);
                before = foreigntest::contentsOf(user);
                swapped = dir;
                foreigntest::swapIn(dir, user, moved, link);
            });
        };
        StopSeen micSeen, systemSeen;
        {
            RecordingSession session(root, MeetingContext{}, RecordingTrigger::manual, std::make_unique<WatchedMic>(micSeen, swapBeforeTrack),
                                     std::make_unique<WatchedSystem>(systemSeen, 0ms, swapBeforeTrack));
            session.start("all");
            ASSERT_TRUE(session.drainWrites(60s));
            ASSERT_TRUE(testsupport::waitUntil([&] { return framesIn(moved / "mic.caf") > 0 && framesIn(moved / "system.caf") > 0; }, 60s))
                << "the tracks are not in the meeting's folder";
            ASSERT_TRUE(session.stop("manual").get());
            ASSERT_EQ(swapped, session.dir());
        }
        EXPECT_GT(framesIn(moved / "mic.caf"), 0);
        EXPECT_GT(framesIn(moved / "system.caf"), 0);
        EXPECT_EQ(readJson(moved / "meta.json")["stop_reason"], "manual");
        EXPECT_EQ(foreigntest::contentsOf(link ? user : *swapped), before);
    }
}

// The window thread is slow between stopping the microphone and stopping
// the system track. Both tracks still end at the stop's moment: each
// track's start plus its length, as the record places them, ends where the
// other's does. (A microphone that hears the speakers' sound: the server's
// own delivers its blocks ahead of the clock.)
TEST_F(LiveRecordingTest, BothTracksEndAtTheStopsMomentEvenWhenTheWindowThreadIsSlow) {
    server->loadModule("module-remap-source", TimeCodeRoom::remap);
    server->pactl({"set-default-source", "room"});
    struct Restore {
        ~Restore() {
            server->pactl({"set-default-source", "mic"});
            server->pactl({"unload-module", "module-remap-source"});
        }
    } restore;
    StopSeen mic, system;
    RecordingSession session(root, MeetingContext{}, RecordingTrigger::manual, std::make_unique<WatchedMic>(mic),
                             std::make_unique<WatchedSystem>(system, 400ms));
    session.start("all");
    ASSERT_TRUE(session.drainWrites(10s));
    const auto dir = session.dir().value();
    ASSERT_TRUE(testsupport::waitUntil([&] { return framesIn(dir / "mic.caf") > 0 && framesIn(dir / "system.caf") > 0; }, 60s));
    std::this_thread::sleep_for(2000ms);
    ASSERT_TRUE(session.stop("manual").get());
    ASSERT_TRUE(mic.end && system.end && mic.first && system.first);
    EXPECT_EQ(*mic.end, *system.end);

    const auto record = readJson(dir / "meta.json");
    double ends[2] = {};
    int i = 0;
    for (const char* track : {"mic", "system"}) {
        SF_INFO info{};
        SNDFILE* f = sf_open((dir / (std::string(track) + ".caf")).c_str(), SFM_READ, &info);
        ASSERT_TRUE(f) << track;
        sf_close(f);
        ends[i++] = record["start_offset_ms"][track].get<double>() / 1000 + static_cast<double>(info.frames) / info.samplerate;
    }
    // Each track's start is when its first frame was captured, and each
    // track ends where the stop's moment is on the same clock.
    const double first = std::chrono::duration<double>(*mic.end - std::min(*mic.first, *system.first)).count();
    const std::string said = record.dump() + "\nmic ends at " + std::to_string(ends[0]) + " s, system at " + std::to_string(ends[1]) +
                             " s, the stop's moment at " + std::to_string(first) + " s";
    EXPECT_LT(std::fabs(ends[0] - ends[1]), 0.01) << said;
    for (const double end : ends) EXPECT_LT(std::fabs(end - first), 0.01) << said;
    EXPECT_EQ(record["duration_seconds"], static_cast<int64_t>(first)) << said;
}

// Recordings started while the disk is slow to make a folder (every making
// of one in the recordings folder held by the kernel for a second and a
// half) or does not answer at all until the test lets it (frozen), beside a
// folder of the same minute. The capture begins as soon as when the disk
// answers at once: with the folder's making held, both tracks have their
// first frames before anything names a folder, and the first audio of a few
// starts reaches the recording no later after the request than on the free
// disk (a busy machine only makes a start later, so the earliest of a few
// is what the start itself costs). Each recording lands under the next free
// name with both tracks whole, and the folders that were there stay as they
// were.
TEST_F(LiveRecordingTest, TheCaptureBeginsAsSoonWhenTheDiskIsSlowToMakeTheFolderOrFrozen) {
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    fs::create_directories(root);
    std::set<fs::path> theirs;
    for (const auto minute : {0min, 1min}) {
        const fs::path earlier = root / RecordingSession::baseName(std::chrono::system_clock::now() + minute, std::nullopt);
        fs::create_directories(earlier);
        std::ofstream(earlier / "theirs.txt") << "not a recording";
        theirs.insert(earlier);
    }
    enum class Disk { free, slow, frozen };
    // How long after the request the first audio came; nothing, the failure
    // told, when the recording did not come to be.
    auto startOn = [&](Disk disk) -> std::optional<double> {
        std::atomic<bool> holding{disk == Disk::frozen};
        std::atomic<int> held{0};
        const auto slowness = disk == Disk::slow ? 1500ms : 0ms;
        std::optional<double> latency;
        testsupport::SyscallGate::run(
            {SYS_mkdirat},
            [&] {
                StopSeen micSeen, systemSeen;
                auto micRecorder = std::make_unique<WatchedMic>(micSeen);
                auto systemRecorder = std::make_unique<WatchedSystem>(systemSeen, 0ms);
                auto* mic = micRecorder.get();
                auto* system = systemRecorder.get();
                // When each track's first audio reached the recording.
                std::mutex heardMutex;
                std::optional<std::chrono::steady_clock::time_point> micHeard, systemHeard;
                auto heard = [&](std::optional<std::chrono::steady_clock::time_point>& at) {
                    return [&heardMutex, &at](LiveBuffer) {
                        std::lock_guard lock(heardMutex);
                        if (!at) at = std::chrono::steady_clock::now();
                    };
                };
                const auto asked = std::chrono::steady_clock::now();
                RecordingSession session(root, MeetingContext{}, RecordingTrigger::manual, std::move(micRecorder),
                                         std::move(systemRecorder));
                session.start("all");
                session.installLiveAudioSinks(heard(micHeard), heard(systemHeard));
                if (!testsupport::waitUntil([&] {
                        std::lock_guard lock(heardMutex);
                        return micHeard && systemHeard && mic->firstBufferAt() && system->firstBufferAt();
                    }, 60s)) {
                    ADD_FAILURE() << "no capture began";
                    return;
                }
                double first;
                {
                    std::lock_guard lock(heardMutex);
                    first = std::chrono::duration<double>(std::min(*micHeard, *systemHeard) - asked).count();
                }
                session.installLiveAudioSinks(nullptr, nullptr);
                if (disk == Disk::frozen) {
                    // Captured while the folder's making waits for the disk.
                    EXPECT_TRUE(testsupport::waitUntil([&] { return held.load() > 0; }, 60s));
                    EXPECT_EQ(session.dir(), std::nullopt);
                }
                holding = false;
                if (!session.drainWrites(60s) || !session.dir()) {
                    ADD_FAILURE() << "no folder was made";
                    return;
                }
                const fs::path dir = *session.dir();
                EXPECT_TRUE(testsupport::waitUntil([&] {
                    platform::MainQueue::drain();
                    return framesIn(dir / "mic.caf") > 0 && framesIn(dir / "system.caf") > 0;
                }, 60s));
                EXPECT_TRUE(session.stop("manual").get());
                // The next free name (past the folder of its minute, unless
                // the minute moved on past the folders made for it), with
                // both tracks whole.
                const std::string name = dir.filename().string();
                EXPECT_EQ(theirs.count(dir), 0u);
                if (name.ends_with("-2")) {
                    EXPECT_EQ(theirs.count(root / name.substr(0, name.size() - 2)), 1u) << name;
                }
                const auto record = readJson(dir / "meta.json");
                EXPECT_FALSE(record.contains("unwritten_ms")) << record.dump();
                EXPECT_GT(framesIn(dir / "mic.caf"), 0);
                EXPECT_GT(framesIn(dir / "system.caf"), 0);
                fs::remove_all(dir);
                latency = first;
            },
            [&](const testsupport::SyscallGate::Call& call) {
                testsupport::SyscallGate::Answer answer;
                if (call.path != root) return answer;
                ++held;
                const auto due = std::chrono::steady_clock::now() + slowness;
                answer.ready = [&holding, due] { return !holding && std::chrono::steady_clock::now() >= due; };
                return answer;
            });
        return latency;
    };

    const auto slow = startOn(Disk::slow);
    EXPECT_TRUE(slow);
    double free = 1e9, frozen = 1e9;
    for (int take = 0; take < 3; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        const auto onFree = startOn(Disk::free);
        const auto onFrozen = startOn(Disk::frozen);
        ASSERT_TRUE(onFree && onFrozen);
        free = std::min(free, *onFree);
        frozen = std::min(frozen, *onFrozen);
    }
    EXPECT_LT(frozen, free + 0.5) << "the earliest first frame after the request: " << free << " s on a free disk, " << frozen
                                  << " s on a frozen one";
    for (const auto& earlier : theirs) {
        EXPECT_EQ(testsupport::readText(earlier / "theirs.txt"), "not a recording");
        EXPECT_EQ(std::distance(fs::directory_iterator(earlier), fs::directory_iterator()), 1);
    }
}

}  // namespace
