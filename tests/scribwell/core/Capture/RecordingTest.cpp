// Recording with a real sound server: a private one (tests/support/
// PulseServer.h) with a 440 Hz tone source "mic" and a null sink "speakers".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Capture/AudioDevices.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Capture/AudioProcesses.h"
#include "scribwell/core/Capture/EchoCancelModule.h"
#include "scribwell/core/Capture/MicActivityMonitor.h"
#include "scribwell/core/Capture/MicRecorder.h"
#include "scribwell/core/Capture/MicRoute.h"
#include "scribwell/core/Capture/MicWatch.h"
#include "scribwell/core/Capture/SystemAudioRecorder.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/ProgramLog.h"
#include "scribwell/core/Recording/CafTrackRepair.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Capture/TrackTools.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TwoChannelMic.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;
using namespace std::chrono_literals;
using capturetest::power;
using capturetest::readTrack;

namespace {

class RecordingTest : public testsupport::PulseServerSuite {
protected:
    void TearDown() override {
        for (auto pid : children) testsupport::PulseServer::stopChild(pid);
        for (auto tone : tones) {
            try {
                server->removeTone(tone);
            } catch (...) {
            }
        }
        // A canceller goes at rest, as the program takes its own away.
        if (!cancellers.empty()) {
            auto connection = platform::PulseConnection::shared();
            for (const auto& c : cancellers)
                if (!connection || !EchoCancelModule::unloadAtRest(*connection, c.module, c.source, c.sink)) modules.push_back(c.module);
        }
        for (auto module : modules) {
            try {
                server->pactl({"unload-module", std::to_string(module)});
            } catch (...) {
            }
        }
        if (micUnplugged) server->plugMicrophone();
        server->pactl({"set-default-source", "mic"});
        server->pactl({"set-default-sink", "speakers"});
    }
    // The program log as written so far: every line noted before is in.
    static std::string loggedSoFar() {
        EXPECT_TRUE(ProgramLog::waitUntilWritten(std::chrono::seconds(30)));
        std::ifstream in(ProgramLog::file(Home::current()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Unplugs the server's own microphone "mic" (put back after the test):
    // then only the speakers' monitor is left, which the server makes its
    // default input.
    void unplugTheServersMicrophone() {
        server->unplugMicrophone();
        micUnplugged = true;
        ASSERT_TRUE(AudioDevices::inputs().empty());
    }
    // The longest run of exact zeros in a track: where it starts, how long.
    static std::pair<size_t, size_t> longestSilence(const std::vector<float>& x) {
        size_t runStart = 0, runLength = 0;
        for (size_t i = 0, start = 0; i < x.size(); ++i) {
            if (x[i] != 0.0f) {
                start = i + 1;
                continue;
            }
            if (i + 1 - start > runLength) {
                runLength = i + 1 - start;
                runStart = start;
            }
        }
        return {runStart, runLength};
    }
    // Plays a tone into a sink. A short latency keeps the null sink (and
    // so its monitor) working in small blocks, as a sound card would.
    pid_t play(const std::string& client, double frequency, double seconds, const std::string& sink = "speakers", float amplitude = 0.5f,
               int latencyMs = 20) {
        auto raw = dir / (client + ".raw");
        capturetest::writeToneRaw(raw, frequency, seconds, 48000, amplitude);
        auto pid = server->spawn({"pacat", "--playback", "--device=" + sink, "--client-name=" + client,
                                  "--latency-msec=" + std::to_string(latencyMs), "--raw",
                                  "--format=float32le", "--rate=48000", "--channels=1", raw.string()});
        children.push_back(pid);
        return pid;
    }
    // A microphone that hears a steady tone: the sound of a null sink with a
    // player in it, as a source of its own (a sink's monitor itself never
    // passes for a microphone). The sine source works in blocks of up to
    // two seconds, which hides how a track keeps time. Made the default
    // microphone; its module is the one to unload to unplug it.
    unsigned makeMic(const std::string& name, double frequency, float amplitude = 0.5f, int rate = 48000) {
        const std::string room = name + "_room";
        modules.push_back(server->loadModule("module-null-sink", "sink_name=" + room + " rate=" + std::to_string(rate) +
                                                                     " channels=1 sink_properties=device.description=" + room));
        play(name + "-voice", frequency, 20.0, room, amplitude);
        unsigned module = server->loadModule("module-remap-source", "master=" + room + ".monitor source_name=" + name +
                                                                        " channels=1 source_properties=device.description=" + name);
        modules.push_back(module);
        server->pactl({"set-default-source", name});
        EXPECT_TRUE(testsupport::waitUntil([&] { return isPlaying(name + "-voice"); }));
        return module;
    }
    // Makes `source` the default microphone from this process, without
    // waiting for the server: a `pactl` child may take a second to start on
    // a busy machine, longer than a default may stay changed unfollowed.
    static void setDefaultSourceAtOnce(const std::string& source) {
        auto connection = platform::PulseConnection::shared();
        ASSERT_TRUE(connection);
        std::lock_guard held(*connection->mainloop());
        auto* act = sentAct("set the default source to " + source, *connection);
        pa_operation* op = pa_context_set_default_source(connection->context(), source.c_str(), &actAnswered, act);
        ASSERT_NE(op, nullptr);
        pa_operation_unref(op);
    }
    // Unloads a module from this process, in order after any default set
    // above: a `pactl` child started after one may come too late.
    static void unloadModuleAtOnce(unsigned module) {
        auto connection = platform::PulseConnection::shared();
        ASSERT_TRUE(connection);
        std::lock_guard held(*connection->mainloop());
        auto* act = sentAct("unload module " + std::to_string(module), *connection);
        pa_operation* op = pa_context_unload_module(connection->context(), module, &actAnswered, act);
        ASSERT_NE(op, nullptr);
        pa_operation_unref(op);
    }
    // An act sent above, and what the server answered to it.
    struct Act {
        std::string what;
        platform::PulseLoop* loop;
        std::optional<bool> done;
    };
    static std::vector<std::unique_ptr<Act>>& acts() {
        static std::vector<std::unique_ptr<Act>> sent;
        return sent;
    }
    static Act* sentAct(std::string what, platform::PulseConnection& connection) {
        acts().push_back(std::make_unique<Act>(Act{std::move(what), connection.mainloop(), std::nullopt}));
        return acts().back().get();
    }
    static void actAnswered(pa_context*, int success, void* data) {
        auto* act = static_cast<Act*>(data);
        act->done = success != 0;
        act->loop->signal();
    }
    // Every act sent from this process was answered, and done; what was not
    // is named. Unanswered ones are kept: their answer may still come.
    static std::string actsNotDone() {
        auto connection = platform::PulseConnection::shared();
        if (!connection) return "no connection";
        std::string missing;
        std::lock_guard held(*connection->mainloop());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (auto& act : acts()) {
            while (!act->done && connection->mainloop()->waitUntil(deadline)) {
            }
            if (!act->done) missing += "no answer to: " + act->what + "\n";
            else if (!*act->done) missing += "refused: " + act->what + "\n";
        }
        std::erase_if(acts(), [](auto& act) { return act->done.has_value(); });
        return missing;
    }
    // Whether the server has a playback stream of the client by that name.
    // Counting streams won't do: the server may play streams of its own
    // (PipeWire's test microphones are players into a sink).
    static bool isPlaying(const std::string& client) {
        auto inputs = platform::PulseConnection::shared()->sinkInputs();
        if (!inputs) return false;
        for (auto& i : *inputs)
            if (i.properties["application.name"] == client) return true;
        return false;
    }
    // How many clients of the server (or, with "source-outputs", recording
    // streams) are the system track's application taps. Asked by a child
    // process: the answer needs nothing of this one.
    static size_t applicationTaps(const std::string& list = "clients") {
        std::istringstream clients(server->pactl({"list", list}));
        size_t count = 0;
        for (std::string line; std::getline(clients, line);)
            if (line.find("application.name = \"scribwell application tap\"") != std::string::npos) ++count;
        return count;
    }
    static bool hasFirstBuffer(MicRecorder& r) {
        return r.firstBufferAt().has_value();
    }
    // The notices the user would see.
    std::vector<UserNotice> noticesShown() {
        std::lock_guard lock(noticesMutex);
        return notices;
    }
    testsupport::TempDir dir;
    std::vector<pid_t> children;
    std::vector<unsigned> modules;
    // Echo cancellers the test set up, with their source and sink.
    struct Canceller {
        unsigned module;
        std::string source, sink;
    };
    std::vector<Canceller> cancellers;
    // Tone sources (PulseServer::addTone) to take away after the test.
    std::vector<unsigned> tones;
    bool micUnplugged = false;
    std::mutex noticesMutex;
    std::vector<UserNotice> notices;
    UserNoticeRoute route{[this](const UserNotice& n) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(n);
    }};
};

// The other tone stands level or above (a ratio of 1 or less) when the wrong source was recorded; a
// starved test server's underruns smear some energy across the band, so the bar is set well below
// what a clean recording shows.
constexpr double toneDominates = 20;

double ratio(const std::vector<float>& x, size_t from, size_t count, double want, double other, double rate = 48000) {
    return power(x, from, count, rate, want) / (power(x, from, count, rate, other) + 1e-12);
}

// A null sink's monitor may take a moment before its first block.
bool systemAudioArrives(SystemAudioRecorder& r) {
    return testsupport::waitUntil([&] { return r.firstBufferAt().has_value(); }, 5000ms);
}

// A microphone whose two channels carry the voice the other way round (the
// wiring of some laptops' built-in microphones): the sound server's own
// average of the two is silence, so its channels are taken as they are.
TEST_F(RecordingTest, HearsATwoChannelMicrophoneWiredInOppositePhase) {
    testsupport::TwoChannelMic wired(*server, "wired", dir.path(), 440, 0.5f, -0.5f);
    ASSERT_TRUE(testsupport::waitUntil([&] { return wired.playing(); }));
    MicRecorder mic;
    std::atomic<bool> failed{false};
    std::atomic<size_t> heard{0};
    mic.liveAudio().install([&](LiveBuffer b) { heard += b->frameLength(); });
    mic.start(dir / "mic.caf", {}, [&](std::exception_ptr) { failed = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return heard.load() >= 48000; }));
    mic.stop().wait();
    platform::MainQueue::drain();
    EXPECT_FALSE(failed);

    auto m = readTrack(dir / "mic.caf");
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.info.channels, 1);
    ASSERT_GE(m.first.size(), 36000u);
    // The tone at its own level (0.5 peak): the channels add up. Measured
    // where the tone is heard: on a starved machine the test's own player
    // falls behind, and its sink plays silence for a while.
    std::vector<double> levels;
    for (size_t at = 12000; at + 480 <= m.first.size(); at += 480) {
        double sum = 0;
        for (size_t i = at; i < at + 480; ++i) sum += double(m.first[i]) * m.first[i];
        levels.push_back(std::sqrt(sum / 480));
    }
    std::sort(levels.begin(), levels.end());
    EXPECT_NEAR(levels[levels.size() * 3 / 4], 0.5 / std::sqrt(2.0), 0.03);
}

TEST_F(RecordingTest, RecordsTheMicrophoneAndTheComputersSound) {
    makeMic("desk", 440);
    play("player", 1000, 4.0);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        auto inputs = platform::PulseConnection::shared()->sinkInputs();
        return inputs && !inputs->empty();
    }));
    SystemAudioRecorder system;
    MicRecorder mic;
    std::atomic<bool> failed{false};
    system.start(dir / "system.caf", SystemAudioRecorder::Scope::everything());
    ASSERT_TRUE(systemAudioArrives(system));
    // A player's stream is there a while before the server plays any of it
    // (the player is slow to fill it on a busy machine): the speakers are
    // silent until then.
    const auto soundHeard = [&] { return system.withState([](SystemAudioRecorder::LockedState& st) { return st.lastSoundAt.has_value(); }); };
    ASSERT_TRUE(testsupport::waitUntil(soundHeard));
    mic.start(dir / "mic.caf", {}, [&](std::exception_ptr) { failed = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasFirstBuffer(mic); }));
    std::vector<LiveBuffer> live;
    std::mutex liveMutex;
    mic.liveAudio().install([&](LiveBuffer b) {
        std::lock_guard lock(liveMutex);
        live.push_back(std::move(b));
    });
    std::this_thread::sleep_for(1500ms);
    auto stopAt = MicRecorder::Clock::now();
    mic.stop().wait();
    system.stop().wait();
    platform::MainQueue::drain();
    EXPECT_FALSE(failed);

    auto m = readTrack(dir / "mic.caf");
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.info.format, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE);
    EXPECT_EQ(m.info.channels, 1);
    EXPECT_EQ(m.info.samplerate, 48000);
    auto first = *mic.firstBufferAt();
    double wall = std::chrono::duration<double>(stopAt - first).count();
    // The track covers the time from its first audio to the stop, within
    // one delivery (about 85 ms) and scheduling slack.
    EXPECT_NEAR(static_cast<double>(m.info.frames) / 48000, wall, 0.2);
    ASSERT_GT(m.first.size(), 48000u);
    EXPECT_GT(ratio(m.first, 4800, 24000, 440, 1000), toneDominates);
    EXPECT_TRUE(mic.withState([](MicRecorder::LockedState& s) { return s.lastSoundAt.has_value() && s.levelMeasurable; }));
    {
        std::lock_guard lock(liveMutex);
        EXPECT_FALSE(live.empty());
    }
    EXPECT_FALSE(mic.liveAudio().hasSink());  // removed at stop

    auto capture = mic.capture().meta();
    EXPECT_EQ(capture["requested_voice_processing"], false);
    EXPECT_EQ(capture["fell_back_to_raw"], false);
    EXPECT_EQ(capture["sample_rate_hz"], 48000);
    EXPECT_EQ(capture["channels"], 1);
    EXPECT_EQ(capture["sample_format"], "float32");
    EXPECT_TRUE(capture.contains("input_device"));
    EXPECT_TRUE(capture.contains("output_device"));

    auto s = readTrack(dir / "system.caf");
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.info.format, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE);
    EXPECT_EQ(s.info.channels, 2);
    // At the rate of the sink it taps (the server may run it at 44.1 or 48 kHz).
    double rate = s.info.samplerate;
    EXPECT_TRUE(rate == 44100 || rate == 48000) << rate;
    EXPECT_GT(s.info.frames, rate);
    const auto played = capturetest::onset(s.first, 0.05f);
    ASSERT_TRUE(played);
    EXPECT_GT(ratio(s.first, *played + 4410, 22050, 1000, 440, rate), toneDominates);
}

TEST_F(RecordingTest, SwitchingAndLosingTheMicrophoneKeepsTheTrackInTime) {
    makeMic("usbmic", 440);
    unsigned desk = makeMic("deskmic", 880);
    // The microphone switched to is in use already (by another program),
    // so it delivers its tone at once: a source that wakes when the
    // recorder comes to it (PipeWire puts idle ones to rest) gives silence
    // of its own first, which would pass for part of the gap. The other
    // program's stream hears it all the time.
    platform::PulseRecordStream::Options heard;
    heard.device = "usbmic";
    heard.name = "another program";
    std::atomic<uint64_t> heardFrames = 0;
    auto other = platform::PulseRecordStream::open(platform::PulseConnection::sharedOrThrow(), heard,
                                                   platform::PulseRecordStream::DataHandler(
                                                       [&](const float*, size_t frames) { heardFrames += frames; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return heardFrames.load() > 0; }));
    MicRecorder mic;
    testing::internal::CaptureStderr();
    mic.start(dir / "mic.caf", {}, [](std::exception_ptr) {});
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasFirstBuffer(mic); }));
    std::this_thread::sleep_for(600ms);
    // A default that changes back within 1.5 s is not followed.
    setDefaultSourceAtOnce("usbmic");
    std::this_thread::sleep_for(300ms);
    setDefaultSourceAtOnce("deskmic");
    std::this_thread::sleep_for(1600ms);
    EXPECT_TRUE(mic.restarts().empty());
    // The default microphone is unplugged: the server picks another one and
    // the capture stream, bound to the old device, ends.
    // Both at once: a default left changed for 1.5 s would be followed
    // before the microphone is gone.
    setDefaultSourceAtOnce("usbmic");
    unloadModuleAtOnce(desk);
    modules.erase(std::find(modules.begin(), modules.end(), desk));
    bool restarted = testsupport::waitUntil([&] {
        auto r = mic.restarts();
        return r.size() == 1 && r[0].gapMs.has_value();
    });
    std::this_thread::sleep_for(1000ms);
    // Stopped at a moment, as a recording is: on a busy machine the audio
    // up to it may come some time after it.
    auto stopAt = MicRecorder::Clock::now();
    mic.stop(stopAt).wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(actsNotDone(), "") << "the server did not do what the test asked of it";
    ASSERT_TRUE(restarted) << err;

    EXPECT_NE(err.find("mic: input device reconfigured (call app?) — restarting capture"), std::string::npos) << err;
    EXPECT_NE(err.find("mic: capture restarted — in "), std::string::npos) << err;
    auto restart = mic.restarts().at(0);
    EXPECT_EQ(restart.voiceProcessing, false);
    EXPECT_TRUE(restart.inputWas && restart.inputNow && *restart.inputWas != *restart.inputNow);
    EXPECT_FALSE(restart.bridgedMs);  // virtual sources are not bridged
    EXPECT_EQ(restart.inputWas, "deskmic");
    EXPECT_EQ(restart.inputNow, "usbmic");

    auto t = readTrack(dir / "mic.caf");
    ASSERT_TRUE(t.opened);
    auto first = *mic.firstBufferAt();
    double wall = std::chrono::duration<double>(stopAt - first).count();
    EXPECT_NEAR(static_cast<double>(t.first.size()) / 48000, wall, 0.2);

    // 880 Hz, then a run of digital silence as long as the gap, then 440 Hz.
    // The test's microphones are players into a sink: a player starved on a
    // busy machine leaves runs of zeros of its own, as long as a second, so
    // the run taken is the one nearest the gap in length.
    size_t runStart = 0, runLength = 0;
    const auto gapFrames = static_cast<double>(*restart.gapMs) * 48;
    for (size_t i = 0, start = 0; i <= t.first.size(); ++i) {
        if (i < t.first.size() && t.first[i] == 0.0f) continue;
        const size_t length = i - start;
        if (length > 0 && std::abs(static_cast<double>(length) - gapFrames) < std::abs(static_cast<double>(runLength) - gapFrames)) {
            runLength = length;
            runStart = start;
        }
        start = i + 1;
    }
    EXPECT_NEAR(static_cast<double>(runLength) / 48, static_cast<double>(*restart.gapMs), 60.0) << err;
    EXPECT_GT(*restart.gapMs, 300);
    ASSERT_GT(runStart, 24000u);
    EXPECT_GT(ratio(t.first, runStart - 24000, 19200, 880, 440), toneDominates) << err;
    ASSERT_GT(t.first.size(), runStart + runLength + 24000);
    EXPECT_GT(ratio(t.first, runStart + runLength + 4800, 19200, 440, 880), toneDominates);
}

// Once the last microphone is unplugged the server falls back to the
// speakers' monitor; the track must never record that.
TEST_F(RecordingTest, ALostMicrophoneLeavesSilenceNotTheSpeakersUntilAnotherIsPlugged) {
    unplugTheServersMicrophone();
    unsigned lapel = server->addTone("lapel", 660);
    tones.push_back(lapel);
    server->pactl({"set-default-source", "lapel"});
    play("player", 1000, 20.0);  // the speakers' sound: what their monitor carries
    MicRecorder mic;
    testing::internal::CaptureStderr();
    mic.start(dir / "mic.caf", {}, [](std::exception_ptr) {});
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasFirstBuffer(mic); }));
    std::this_thread::sleep_for(1500ms);
    server->removeTone(lapel);
    tones.erase(std::find(tones.begin(), tones.end(), lapel));
    bool lost = testsupport::waitUntil([&] { return mic.restarts().size() == 1; });
    std::this_thread::sleep_for(3000ms);
    const bool stillOpen = !mic.restarts().at(0).gapMs;
    tones.push_back(server->addTone("desk", 880));
    bool followed = testsupport::waitUntil([&] { return mic.restarts().at(0).gapMs.has_value(); }, 6000ms);
    std::this_thread::sleep_for(2500ms);  // the sine source delivers in blocks of up to two seconds
    mic.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lost && followed) << err;
    EXPECT_TRUE(stillOpen) << "nothing was recorded while only the monitor was left";

    // Told once, in the sound server's words.
    const std::string told = "warning: cannot record ";
    const auto at = err.find(told);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(at, err.rfind(told)) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find(") — no other microphone: the microphone track holds silence until one is connected"), std::string::npos) << line;
    EXPECT_EQ(line.find("the device is gone"), std::string::npos) << line;
    // And the user, once, as a full disk is told.
    const auto shown = noticesShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Vesk: the microphone is gone");
    EXPECT_NE(shown[0].body.find("and there is no other microphone. The recording goes on with silence"), std::string::npos)
        << shown[0].body;
    EXPECT_EQ(shown[0].opening, dir.path());
    EXPECT_EQ(shown[0].replacing, std::string(MicRecorder::noMicrophoneNotice));
    auto restart = mic.restarts().at(0);
    EXPECT_EQ(restart.inputNow, AudioDevices::name(AudioDevices::defaultInput()));

    // 660 Hz, then digital silence as long as the gap, then 880 Hz; the
    // speakers' 1000 Hz nowhere.
    auto t = readTrack(dir / "mic.caf");
    auto [runStart, runLength] = longestSilence(t.first);
    EXPECT_NEAR(static_cast<double>(runLength) / 48, static_cast<double>(*restart.gapMs), 60.0);
    // The 3 s without a microphone, less the sound the new one's first
    // block carries from before it arrived (its blocks run up to 2 s).
    EXPECT_GT(*restart.gapMs, 1000);
    ASSERT_GT(runStart, 24000u);
    EXPECT_GT(ratio(t.first, runStart - 24000, 19200, 660, 1000), toneDominates);
    ASSERT_GT(t.first.size(), runStart + runLength + 24000);
    EXPECT_GT(ratio(t.first, runStart + runLength + 2400, 19200, 880, 1000), toneDominates);
    // The speakers nowhere: at 1000 Hz no more than where a microphone's
    // tone spreads (a block the player was late with leaves a step in it,
    // heard a little at every frequency), far under that tone itself.
    for (size_t from = 0; from + 4800 <= t.first.size(); from += 4800) {
        const double speakers = power(t.first, from, 4800, 48000, 1000);
        const double tone = std::max(power(t.first, from, 4800, 48000, 660), power(t.first, from, 4800, 48000, 880));
        EXPECT_TRUE(speakers < 1e-4 || tone > toneDominates * speakers)
            << "the speakers at " << static_cast<double>(from) / 48000 << " s: " << speakers << " against the microphone's " << tone;
    }
}

// A machine whose only input is the speakers' monitor still records: the
// microphone track is silence until a microphone is plugged in.
TEST_F(RecordingTest, AStartWithOnlyTheSpeakersMonitorHoldsSilenceUntilAMicrophoneAppears) {
    unplugTheServersMicrophone();
    play("player", 1000, 20.0);
    MicRecorder mic;
    std::atomic<bool> failed{false};
    // The silent track's start is told as any other's: the recording's
    // manifest places it before its first silence is written. Its capture
    // has begun with that silence, and is told once, the microphone that
    // comes later not again.
    std::atomic<int> startsTold{0}, capturesTold{0};
    mic.watchStart([&] { ++startsTold; });
    mic.watchCapture([&] { ++capturesTold; });
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    mic.start(dir / "mic.caf", {}, [&](std::exception_ptr) { failed = true; });
    std::this_thread::sleep_for(3000ms);
    const bool hasTrack = mic.withState([](MicRecorder::LockedState& s) { return s.writer != nullptr; });
    EXPECT_EQ(startsTold, 1);
    EXPECT_TRUE(mic.firstBufferAt());
    const auto absent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    tones.push_back(server->addTone("desk", 880));
    bool took = testsupport::waitUntil([&] {
        auto r = mic.restarts();
        return r.size() == 1 && r[0].gapMs.has_value();
    }, 6000ms);
    std::this_thread::sleep_for(2500ms);
    mic.stop().wait();
    platform::MainQueue::drain();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(took) << err;
    EXPECT_FALSE(failed);
    EXPECT_TRUE(hasTrack);
    EXPECT_EQ(capturesTold, 1);
    const std::string told = "warning: cannot record ";
    ASSERT_NE(err.find(told), std::string::npos) << err;
    EXPECT_EQ(err.find(told), err.rfind(told)) << err;
    EXPECT_NE(err.find("(an output's monitor is not a microphone) — no other microphone"), std::string::npos) << err;
    const auto shown = noticesShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Vesk: no microphone");
    EXPECT_NE(shown[0].body.find("only the sound of the speakers"), std::string::npos) << shown[0].body;
    EXPECT_EQ(mic.capture().meta()["sample_rate_hz"], 48000);

    auto t = readTrack(dir / "mic.caf");
    // The time without a microphone, less the sound the new one's first
    // block carries from before it arrived (its blocks run up to 2 s).
    auto gapMs = *mic.restarts()[0].gapMs;
    EXPECT_GT(gapMs, absent.count() - 2000);
    auto [runStart, runLength] = longestSilence(t.first);
    EXPECT_EQ(runStart, 0u);
    EXPECT_NEAR(static_cast<double>(runLength) / 48, static_cast<double>(gapMs), 60.0);
    ASSERT_GT(t.first.size(), runLength + 24000);
    EXPECT_GT(ratio(t.first, runLength + 2400, 19200, 880, 1000), toneDominates);
}

TEST_F(RecordingTest, AChangedDefaultMicrophoneIsFollowed) {
    makeMic("usbmic", 440, 0.5f, 44100);  // another rate: the track keeps its own
    makeMic("deskmic", 880);
    MicRecorder mic;
    testing::internal::CaptureStderr();
    mic.start(dir / "mic.caf", {}, [](std::exception_ptr) {});
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasFirstBuffer(mic); }));
    std::this_thread::sleep_for(300ms);
    server->pactl({"set-default-source", "usbmic"});
    bool restarted = testsupport::waitUntil([&] {
        auto r = mic.restarts();
        return r.size() == 1 && r[0].inputNow.has_value();
    });
    std::this_thread::sleep_for(600ms);
    mic.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(restarted) << err;
    EXPECT_NE(err.find("mic: microphone moved to usbmic (was deskmic) — following it"), std::string::npos) << err;
    EXPECT_EQ(mic.restarts()[0].inputNow, "usbmic");
    auto t = readTrack(dir / "mic.caf");
    EXPECT_EQ(t.info.samplerate, 48000);
    ASSERT_GT(t.first.size(), 9600u);
    EXPECT_GT(ratio(t.first, t.first.size() - 9600, 9600, 440, 880), toneDominates);
}

// A capture that breaks on its microphone (here: the microphone put to rest)
// comes back on that microphone, not on whatever the default is at that
// moment: a default changed for a moment only is never recorded. One that
// stays changed is followed after that, as any change is.
TEST_F(RecordingTest, ACaptureBroughtBackStaysOnItsMicrophoneUntilTheDefaultHasMovedForGood) {
    // PipeWire's service tells a stream nothing when its source is put to rest.
    if (testsupport::PulseServer::kind() == testsupport::PulseServer::Kind::pipewire) GTEST_SKIP() << "no event to break the capture";
    makeMic("usbmic", 440);
    makeMic("deskmic", 880);
    MicRecorder mic;
    testing::internal::CaptureStderr();
    mic.start(dir / "mic.caf", {}, [](std::exception_ptr) {});
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasFirstBuffer(mic); }));
    // The default moves as the microphone is reconfigured: after the
    // capture has heard of that (a default changed first, and left so for
    // a while, is followed as it should be).
    server->pactl({"suspend-source", "deskmic", "1"});
    setDefaultSourceAtOnce("usbmic");
    const bool cameBack = testsupport::waitUntil([&] {
        auto r = mic.restarts();
        return !r.empty() && r[0].inputNow.has_value();
    }, 15000ms);
    server->pactl({"suspend-source", "deskmic", "0"});
    const bool followed = testsupport::waitUntil([&] {
        auto r = mic.restarts();
        return r.size() >= 2 && r.back().inputNow == "usbmic";
    }, 15000ms);
    mic.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(actsNotDone(), "") << "the server did not do what the test asked of it";
    ASSERT_TRUE(cameBack) << err;
    EXPECT_EQ(mic.restarts()[0].inputWas, "deskmic") << err;
    EXPECT_EQ(mic.restarts()[0].inputNow, "deskmic") << err;
    EXPECT_TRUE(followed) << err;
    EXPECT_NE(err.find("mic: microphone moved to usbmic (was deskmic) — following it"), std::string::npos) << err;
}

TEST_F(RecordingTest, SeesAnotherApplicationOnTheMicrophoneAndFollowsIt) {
    tones.push_back(server->addTone("headset", 880));
    auto child = server->spawn({"parec", "--client-name=zoom", "--device=headset", "--raw"});
    children.push_back(child);
    std::optional<AudioProcesses::Process> zoom;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        auto all = AudioProcesses::all();
        if (!all) return false;
        for (auto& p : *all)
            if (p.name == "zoom" && p.runningInput) zoom = p;
        return zoom.has_value();
    }));
    EXPECT_EQ(zoom->pid, child);
    EXPECT_EQ(zoom->binary, "pacat");
    EXPECT_EQ(AudioDevices::inputInUse(), true);

    auto result = MicActivityMonitor::evaluate(*AudioProcesses::all(), MicActivityMonitor::defaultCallApps(), {});
    EXPECT_TRUE(result.active);
    EXPECT_EQ(result.names, std::vector<std::string>{"zoom"});
    EXPECT_FALSE(result.twoWay);
    AudioProcessSampler sampler;
    auto watch = MicWatch::live(sampler);
    EXPECT_TRUE(watch.check(MicActivityMonitor::defaultCallApps(), {}).active);
    EXPECT_FALSE(watch.check(MicActivityMonitor::defaultCallApps(), {"zoom"}).active);

    // The call is on the headset while the default is "mic": record the headset.
    auto route = MicRoute::preferred({"zoom"});
    ASSERT_TRUE(route);
    EXPECT_EQ(AudioDevices::sourceName(route->id), "headset");
    MicRecorder mic;
    testing::internal::CaptureStderr();
    mic.start(dir / "mic.caf", {"zoom"}, [](std::exception_ptr) {});
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasFirstBuffer(mic); }));
    std::this_thread::sleep_for(600ms);
    mic.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(", the microphone the call is on"), std::string::npos) << err;
    auto t = readTrack(dir / "mic.caf");
    ASSERT_GT(t.first.size(), 24000u);
    EXPECT_GT(ratio(t.first, 4800, 19200, 880, 440), toneDominates);

    testsupport::PulseServer::stopChild(child);
    children.clear();
    EXPECT_TRUE(testsupport::waitUntil([] { return AudioDevices::inputInUse() == false; }));
}

TEST_F(RecordingTest, SystemTrackOfChosenApplicationsOnly) {
    play("music", 300, 6.0);
    ASSERT_TRUE(testsupport::waitUntil([] { return isPlaying("music"); }));
    SystemAudioRecorder system;
    testing::internal::CaptureStderr();
    system.start(dir / "system.caf", SystemAudioRecorder::Scope::of({"zoom"}));
    EXPECT_TRUE(system.scope().isEverything());  // no call yet: everything
    ASSERT_TRUE(systemAudioArrives(system));
    // The call begins; the watchdog's refresh narrows the tap to it, once.
    play("zoom", 1000, 6.0);
    ASSERT_TRUE(testsupport::waitUntil([] { return isPlaying("zoom"); }));
    system.refresh(SystemAudioRecorder::Scope::of({"zoom"}));
    system.refresh(SystemAudioRecorder::Scope::of({"zoom"}));
    system.refresh(SystemAudioRecorder::Scope::everything());
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(system.tappedObjects().size(), 1u);
    EXPECT_FALSE(system.scope().isEverything());
    auto line = std::string("system tap: now following 1 process(es)");
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    EXPECT_NE(err.find("system tap: nothing running for zoom — recording all system audio instead"), std::string::npos) << err;
    auto before = readTrack(dir / "system.caf").first.size();
    std::this_thread::sleep_for(1500ms);
    system.stop().wait();
    auto t = readTrack(dir / "system.caf");
    double rate = t.info.samplerate;
    ASSERT_GT(t.first.size(), before + 44100);
    // The other application's tone would stand level with it (a ratio near 1).
    EXPECT_GT(ratio(t.first, t.first.size() - 30000, 22050, 1000, 300, rate), 20);

    // Nobody of the family runs: the whole machine, said once on standard error.
    SystemAudioRecorder everything;
    testing::internal::CaptureStderr();
    everything.start(dir / "all.caf", SystemAudioRecorder::Scope::of({"us.zoom.xos"}));
    auto said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("system tap: nothing running for us.zoom.xos — recording all system audio instead"), std::string::npos) << said;
    EXPECT_TRUE(everything.scope().isEverything());
    EXPECT_TRUE(everything.tappedObjects().empty());
    // Muted: the file goes on with zeros while the last-sound clock still runs.
    // Audio captured before the mute may still be on its way to the file, so
    // only what comes after a settling pause is checked. A track being
    // written tells its length as of its last header update, so the pause
    // also lets the header catch up.
    everything.setMuted(true);
    ASSERT_TRUE(systemAudioArrives(everything));
    std::this_thread::sleep_for(300ms + 2 * platform::TrackFile::headerInterval);
    const size_t settled = readTrack(dir / "all.caf").first.size();
    std::this_thread::sleep_for(300ms);
    everything.stop().wait();
    auto all = readTrack(dir / "all.caf");
    ASSERT_GT(all.first.size(), settled + 4800u);
    for (size_t i = settled; i < all.first.size(); ++i) ASSERT_EQ(all.first[i], 0.0f) << "sample " << i;
    EXPECT_TRUE(everything.withState([](SystemAudioRecorder::LockedState& s) { return s.lastSoundAt.has_value(); }));
}

TEST_F(RecordingTest, ApplicationAudioKeepsTheTimeOfTheWholeMachinesSound) {
    // One application's tone burst, recorded three ways at once: the whole
    // machine, the application from the start, and a recorder that narrows to
    // the application while it runs. Each track's start time plus the burst's
    // place in it gives the moment the burst played, and the three agree.
    using Scope = SystemAudioRecorder::Scope;
    SystemAudioRecorder whole, narrowed, app;
    testing::internal::CaptureStderr();
    whole.start(dir / "whole.caf", Scope::everything());
    narrowed.start(dir / "narrowed.caf", Scope::of({"caller"}));  // not running yet: everything
    ASSERT_TRUE(systemAudioArrives(whole));
    ASSERT_TRUE(systemAudioArrives(narrowed));
    auto raw = dir / "caller.raw";
    capturetest::writeBurstRaw(raw, 1000, 2.5, 0.4, 0.6, 48000);
    children.push_back(server->spawn({"pacat", "--playback", "--device=speakers", "--client-name=caller", "--latency-msec=20", "--raw",
                                      "--format=float32le", "--rate=48000", "--channels=1", raw.string()}));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        auto inputs = platform::PulseConnection::shared()->sinkInputs();
        if (!inputs) return false;
        for (auto& i : *inputs)
            if (i.properties["application.name"] == "caller") return true;
        return false;
    }));
    app.start(dir / "app.caf", Scope::of({"caller"}));
    narrowed.refresh(Scope::of({"caller"}));
    EXPECT_FALSE(app.scope().isEverything());
    EXPECT_FALSE(narrowed.scope().isEverything());
    ASSERT_TRUE(systemAudioArrives(app));
    auto heard = [](SystemAudioRecorder& r) {
        return r.withState([](SystemAudioRecorder::LockedState& s) { return s.lastSoundAt.has_value(); });
    };
    bool allHeard = testsupport::waitUntil([&] { return heard(whole) && heard(narrowed) && heard(app); }, 8000ms);
    std::this_thread::sleep_for(500ms);
    whole.stop().wait();
    narrowed.stop().wait();
    app.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(allHeard) << err;

    auto playedAt = [&](SystemAudioRecorder& r, const char* name) -> std::optional<double> {
        auto t = readTrack(dir / name);
        auto at = capturetest::onset(t.first, 0.05f);
        double rate = t.info.samplerate;
        // The track ran for a while before the burst, so its onset is the burst's.
        if (!at || *at < static_cast<size_t>(0.3 * rate)) {
            ADD_FAILURE() << name << ": no burst after a quiet start (onset " << (at ? static_cast<long>(*at) : -1L) << ")";
            return std::nullopt;
        }
        auto first = *r.firstBufferAt();
        return std::chrono::duration<double>(first.time_since_epoch()).count() + static_cast<double>(*at) / rate;
    };
    auto reference = playedAt(whole, "whole.caf");
    auto followed = playedAt(app, "app.caf");
    auto afterNarrowing = playedAt(narrowed, "narrowed.caf");
    ASSERT_TRUE(reference && followed && afterNarrowing);
    // An application's queue is 0.15 s deep; the margin is for three
    // recorders' deliveries on a busy machine.
    EXPECT_NEAR(*followed, *reference, 0.06);
    EXPECT_NEAR(*afterNarrowing, *reference, 0.06);
}

TEST_F(RecordingTest, EveryFollowedApplicationIsHeardThroughout) {
    // Three applications play at once, each its own tone, and the track
    // follows them all: each application's stream is recorded beside the
    // clock's, and none of them may fall silent while its application plays.
    // Tones a whole number of cycles in a 50 ms window keep apart there.
    const std::vector<std::pair<std::string, double>> callers{{"callerlow", 400}, {"callermid", 700}, {"callerhigh", 1100}};
    std::vector<std::string> families;
    for (auto& [name, frequency] : callers) {
        // Players that ask for a deep buffer: a starved player's own
        // underruns (the server plays silence for it) would look like a gap
        // in the track.
        play(name, frequency, 20.0, "speakers", 0.25f, 500);
        families.push_back(name);
    }
    for (auto& [name, frequency] : callers) ASSERT_TRUE(testsupport::waitUntil([&] { return isPlaying(name); })) << name;
    SystemAudioRecorder system;
    testing::internal::CaptureStderr();
    system.start(dir / "apps.caf", SystemAudioRecorder::Scope::of(families));
    EXPECT_EQ(system.tappedObjects().size(), callers.size());
    ASSERT_TRUE(systemAudioArrives(system));
    EXPECT_TRUE(testsupport::waitUntil([&] { return applicationTaps() == callers.size(); })) << applicationTaps();
    const auto checked = static_cast<size_t>(4.0 * 48000);
    bool longEnough = testsupport::waitUntil([&] { return system.trackFrames().value_or(0) >= static_cast<int64_t>(checked); }, 20000ms);
    // An application that leaves takes its tap with it; the rest go at the stop.
    testsupport::PulseServer::stopChild(children.back());
    children.pop_back();
    EXPECT_TRUE(testsupport::waitUntil([&] { return applicationTaps() == callers.size() - 1; })) << applicationTaps();
    system.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(longEnough) << err;
    EXPECT_TRUE(testsupport::waitUntil([&] { return applicationTaps() == 0; })) << applicationTaps();

    auto t = readTrack(dir / "apps.caf");
    const double rate = t.info.samplerate;
    const auto window = static_cast<size_t>(rate / 20);
    // Past the followers' first queue (0.15 s) and the first second, while
    // the server's word on when each stream began settles.
    const auto from = static_cast<size_t>(1.0 * rate);
    ASSERT_GE(t.first.size(), checked);
    for (auto& [name, frequency] : callers) {
        std::vector<double> powers;
        for (size_t at = from; at + window <= checked; at += window) powers.push_back(power(t.first, at, window, rate, frequency));
        auto sorted = powers;
        std::sort(sorted.begin(), sorted.end());
        const double typical = sorted[sorted.size() / 2];
        // A tone of a quarter's amplitude, less what the server's mixing may take.
        EXPECT_GT(typical, 0.05 * 0.05 / 4) << name;
        // A window that lost half of the tone or more has a quarter of its
        // power or less. A starved stream loses whole blocks of a tenth of a
        // second, time and again; a busy machine may cost a moment once (the
        // server's timing jumps and the audio is put back in place, or the
        // server runs out of a player's audio).
        std::vector<double> gaps;
        for (size_t i = 0; i < powers.size(); ++i)
            if (powers[i] < typical / 5) gaps.push_back(static_cast<double>(from + i * window) / rate);
        EXPECT_LE(gaps.size(), 4u) << name << ": " << gaps.size() << " of " << powers.size() << " windows without the tone, the first at "
                                  << gaps.front() << " s\n"
                                  << err;
    }
}

// Stops one thread of this process from a child process (a tracer) until
// `release`: a thread starved on a busy machine, at a moment the test
// chooses. False when the thread could not be stopped.
class ThreadHold {
public:
    bool stop(pid_t thread) {
        int told[2], release[2];
        if (pipe(told) != 0) return false;
        if (pipe(release) != 0) return false;
        child_ = fork();
        if (child_ == 0) {
            // Only what a forked copy of a threaded process may call.
            char ok = 0;
            if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) == 0 && ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0) {
                int status = 0;
                if (waitpid(thread, &status, __WALL) == thread) ok = 1;
            }
            [[maybe_unused]] auto w = write(told[1], &ok, 1);
            char go;
            [[maybe_unused]] auto r = read(release[0], &go, 1);
            ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
            _exit(0);
        }
        close(told[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char ok = 0;
        const bool stopped = child_ > 0 && read(told[0], &ok, 1) == 1 && ok == 1;
        close(told[0]);
        return stopped;
    }
    void release() {
        if (releaseFd_ >= 0) {
            [[maybe_unused]] auto w = write(releaseFd_, "x", 1);
            close(releaseFd_);
            releaseFd_ = -1;
        }
        if (child_ > 0) waitpid(child_, nullptr, 0);
        child_ = -1;
    }
    ~ThreadHold() { release(); }

private:
    pid_t child_ = -1;
    int releaseFd_ = -1;
};

// This process's threads that carry `name`.
std::set<pid_t> threadsNamed(const std::string& name) {
    std::set<pid_t> found;
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return found;
}

// What the user hears of their own sound: the speakers' monitor, the
// frames heard so far and each run of exact silence of a millisecond or
// more (where it began, how long it lasted), once the sound has begun.
class HeardSound {
public:
    explicit HeardSound(const std::shared_ptr<platform::PulseConnection>& connection) {
        platform::PulseRecordStream::Options options;
        options.device = "speakers.monitor";
        options.fragmentFrames = 240;
        options.name = "what the user hears";
        stream_ = platform::PulseRecordStream::open(connection, options, [this](const float* samples, size_t frames) {
            std::lock_guard lock(mutex_);
            for (size_t i = 0; i < frames; ++i) {
                if (samples[i] == 0.0f) {
                    if (begun_) ++run_;
                    continue;
                }
                if (run_ >= audible) silences_.push_back({frames_ + i - run_, run_});
                begun_ = true;
                run_ = 0;
            }
            frames_ += frames;
        });
    }
    bool opened() const { return stream_ != nullptr; }
    uint64_t frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool begun() const {
        std::lock_guard lock(mutex_);
        return begun_;
    }
    // Whether a silence began in [from, to) (one still going counts).
    bool silentBetween(uint64_t from, uint64_t to) const {
        std::lock_guard lock(mutex_);
        auto within = [&](uint64_t at) { return at >= from && at < to; };
        if (run_ >= audible && within(frames_ - run_)) return true;
        return std::any_of(silences_.begin(), silences_.end(), [&](const auto& s) { return within(s.first); });
    }
    // How many windows of `window` frames the silences heard so far could
    // have emptied, wherever they fell.
    size_t silentWindows(uint64_t window) const {
        std::lock_guard lock(mutex_);
        size_t windows = 0;
        auto add = [&](uint64_t length) { windows += static_cast<size_t>((length + window - 1) / window) + 1; };
        for (const auto& s : silences_) add(s.second);
        if (run_ >= audible) add(run_);
        return windows;
    }

private:
    static constexpr uint64_t audible = 48;  // a millisecond
    mutable std::mutex mutex_;
    uint64_t frames_ = 0, run_ = 0;
    bool begun_ = false;
    std::vector<std::pair<uint64_t, uint64_t>> silences_;
    std::unique_ptr<platform::PulseRecordStream> stream_;
};

TEST_F(RecordingTest, AFollowedApplicationWhoseAudioComesLateIsHeardInPlace) {
    // The application's own connection is starved for a while (its thread
    // held), as on a busy machine: its audio comes after its moment, all at
    // once, and goes into the track where it belongs, not dropped for it.
    play("latecomer", 700, 20.0, "speakers", 0.25f, 500);
    ASSERT_TRUE(testsupport::waitUntil([&] { return isPlaying("latecomer"); }));
    // The tone as the speakers play it: a sound server too busy to take the
    // player's audio in time plays silence, which no recorder can hear.
    HeardSound played(platform::PulseConnection::sharedOrThrow());
    ASSERT_TRUE(played.opened());
    ASSERT_TRUE(testsupport::waitUntil([&] { return played.begun(); }));
    const auto before = threadsNamed("sound-events");
    SystemAudioRecorder system;
    system.start(dir / "late.caf", SystemAudioRecorder::Scope::of({"latecomer"}));
    ASSERT_TRUE(systemAudioArrives(system));
    ASSERT_TRUE(testsupport::waitUntil([&] { return applicationTaps() == 1; })) << applicationTaps();
    std::set<pid_t> added;
    for (pid_t thread : threadsNamed("sound-events"))
        if (!before.count(thread)) added.insert(thread);
    ASSERT_EQ(added.size(), 1u) << "the application's connection has a thread of its own";
    const double rate = 48000;
    ASSERT_TRUE(testsupport::waitUntil([&] { return system.trackFrames().value_or(0) >= static_cast<int64_t>(1.0 * rate); }));

    ThreadHold hold;
    ASSERT_TRUE(hold.stop(*added.begin()));
    const auto heldFrom = SystemAudioRecorder::Clock::now();
    // Well past the little the track keeps in hand in any case.
    std::this_thread::sleep_for(700ms);
    hold.release();
    const auto heldFor = std::chrono::duration<double>(SystemAudioRecorder::Clock::now() - heldFrom).count();
    const auto checked = static_cast<size_t>(3.5 * rate);
    bool longEnough = testsupport::waitUntil([&] { return system.trackFrames().value_or(0) >= static_cast<int64_t>(checked); }, 20000ms);
    system.stop().wait();
    ASSERT_TRUE(longEnough);

    auto t = readTrack(dir / "late.caf");
    ASSERT_GE(t.first.size(), checked);
    const auto window = static_cast<size_t>(rate / 20);
    std::vector<double> powers;
    for (size_t at = static_cast<size_t>(0.5 * rate); at + window <= checked; at += window) powers.push_back(power(t.first, at, window, rate, 700));
    auto sorted = powers;
    std::sort(sorted.begin(), sorted.end());
    const double typical = sorted[sorted.size() / 2];
    EXPECT_GT(typical, 0.05 * 0.05 / 4);
    std::vector<double> gaps;
    for (size_t i = 0; i < powers.size(); ++i)
        if (powers[i] < typical / 5) gaps.push_back(0.5 + static_cast<double>(i * window) / rate);
    // A correction of its place may cost a window or two; the held time is
    // many. Windows the speakers themselves played silent are not the
    // recorder's.
    const size_t playedSilent = played.silentWindows(window);
    EXPECT_LE(gaps.size(), 2u + playedSilent) << gaps.size() << " of " << powers.size() << " windows without the tone, the first at "
                                              << gaps.front() << " s; the thread was held " << heldFor << " s; the speakers played "
                                              << playedSilent << " of them silent";
}

TEST_F(RecordingTest, AnApplicationSlowToConnectHoldsUpNoOtherApplicationsStream) {
    // Three applications play when the recording starts. The first of their
    // connections to come is held before it is ready (its thread stopped, as
    // a server slow over a new connection or a busy machine may hold it):
    // the other two applications' streams open meanwhile, since a stream
    // hears its application only from when it is open.
    const std::vector<std::string> callers{"slowcaller", "quickcaller", "othercaller"};
    for (size_t i = 0; i < callers.size(); ++i) play(callers[i], 400.0 + 300.0 * static_cast<double>(i), 20.0, "speakers", 0.25f, 500);
    for (auto& name : callers) ASSERT_TRUE(testsupport::waitUntil([&] { return isPlaying(name); })) << name;
    // Counted on a connection of the test's own, made before any thread is
    // held: a held thread may hold a lock a new process's start needs (the
    // allocator's, in a long-lived program), so nothing is started meanwhile.
    auto watcher = platform::PulseConnection::connect("test watcher");
    const auto streams = [&watcher] {
        size_t count = 0;
        if (auto outputs = watcher->sourceOutputs())
            for (auto& o : *outputs)
                if (o.properties["application.name"] == "scribwell application tap") ++count;
        return count;
    };
    const auto before = threadsNamed("sound-events");
    SystemAudioRecorder system;
    // The start returns once every application's stream is open.
    auto started = std::async(std::launch::async, [&] { system.start(dir / "apps.caf", SystemAudioRecorder::Scope::of(callers)); });
    std::set<pid_t> added;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (pid_t thread : threadsNamed("sound-events"))
                if (!before.count(thread)) added.insert(thread);
            return !added.empty();
        },
        15000ms, [] { std::this_thread::yield(); }));
    ThreadHold hold;
    ASSERT_TRUE(hold.stop(*added.begin()));
    const bool othersOpened = testsupport::waitUntil([&] { return streams() >= callers.size() - 1; });
    const size_t openedWhileHeld = streams();
    hold.release();
    started.get();
    EXPECT_TRUE(othersOpened) << openedWhileHeld << " application stream(s) opened while one connection was held";
    EXPECT_EQ(system.tappedObjects().size(), callers.size());
    EXPECT_TRUE(testsupport::waitUntil([&] { return streams() == callers.size(); })) << streams();
    system.stop().wait();
    EXPECT_TRUE(testsupport::waitUntil([&] { return streams() == 0; })) << streams();
}

TEST_F(RecordingTest, SystemTrackFollowsTheDefaultOutput) {
    unsigned headphones = server->loadModule("module-null-sink", "sink_name=headphones rate=48000 sink_properties=device.description=headphones");
    modules.push_back(headphones);
    server->pactl({"set-default-sink", "headphones"});
    play("before", 1000, 10.0, "headphones");
    // Playing before the recording begins (a player may take a moment to
    // reach the server): the track's first moments hold its tone.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        auto inputs = platform::PulseConnection::shared()->sinkInputs();
        return inputs && std::any_of(inputs->begin(), inputs->end(), [](auto& i) {
                   return !i.corked && i.properties["application.name"] == "before";
               });
    }));
    SystemAudioRecorder system;
    testing::internal::CaptureStderr();
    system.start(dir / "system.caf", SystemAudioRecorder::Scope::everything());
    ASSERT_TRUE(systemAudioArrives(system));
    std::this_thread::sleep_for(500ms);
    // The headphones are unplugged: the server's default becomes the speakers.
    server->pactl({"set-default-sink", "speakers"});
    server->pactl({"unload-module", std::to_string(headphones)});
    modules.pop_back();
    auto switchedAt = SystemAudioRecorder::Clock::now();
    play("after", 500, 10.0);
    bool following = testsupport::waitUntil([&] {
        return system.withState([&](SystemAudioRecorder::LockedState& s) { return s.lastSoundAt && *s.lastSoundAt > switchedAt + 500ms; });
    }, 6000ms);
    std::this_thread::sleep_for(700ms);
    auto stopAt = SystemAudioRecorder::Clock::now();
    system.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(following) << err;
    EXPECT_NE(err.find("system tap: now recording "), std::string::npos) << err;
    auto t = readTrack(dir / "system.caf");
    EXPECT_EQ(t.info.samplerate, 48000);  // the track keeps its rate
    auto first = *system.firstBufferAt();
    EXPECT_NEAR(static_cast<double>(t.first.size()) / 48000, std::chrono::duration<double>(stopAt - first).count(), 0.3);
    EXPECT_GT(ratio(t.first, 2400, 9600, 1000, 500), toneDominates);
    // The old player moved to the speakers with its sink: both tones now.
    EXPECT_GT(ratio(t.first, t.first.size() - 12000, 9600, 500, 700), toneDominates) << err;
}

TEST_F(RecordingTest, DictationCanTakeTheMicrophoneOutOfTheTrack) {
    makeMic("desk", 440);
    MicRecorder mic;
    mic.start(dir / "mic.caf", {}, [](std::exception_ptr) {});
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasFirstBuffer(mic); }));
    std::mutex m;
    float livePeak = 0, dictationPeak = 0;
    int dictationBuffers = 0;
    auto peakOf = [](const LiveBuffer& b) {
        float p = 0;
        for (uint32_t i = 0; i < b->frameLength(); ++i) p = std::max(p, std::fabs(b->floatData()[i]));
        return p;
    };
    mic.liveAudio().install([&](LiveBuffer b) {
        std::lock_guard lock(m);
        livePeak = std::max(livePeak, peakOf(b));
    });
    mic.installDictationSink(
        [&](LiveBuffer b) {
            std::lock_guard lock(m);
            dictationPeak = std::max(dictationPeak, peakOf(b));
            ++dictationBuffers;
        },
        true);
    // A delivery already under way when the sinks went in was taken as
    // before; the second one the dictation sink sees began after them.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(m);
        return dictationBuffers >= 2;
    }));
    {
        std::lock_guard lock(m);
        livePeak = 0;
    }
    auto length = [&] { return mic.withState([](MicRecorder::LockedState& s) { return s.writer ? s.writer->framesHandedOver() : 0; }); };
    auto from = length();
    ASSERT_TRUE(testsupport::waitUntil([&] { return length() > from + 24000; }));
    mic.stop().wait();
    {
        std::lock_guard lock(m);
        EXPECT_GT(dictationPeak, 0.4f);  // dictation hears the speaker
        EXPECT_EQ(livePeak, 0.0f);       // the meeting's live text does not
    }
    auto t = readTrack(dir / "mic.caf");
    ASSERT_GT(t.first.size(), static_cast<size_t>(from) + 24000);
    for (size_t i = static_cast<size_t>(from) + 4096; i < t.first.size(); ++i) ASSERT_EQ(t.first[i], 0.0f) << i;
    EXPECT_GT(ratio(t.first, 0, std::min<size_t>(from, 9600), 440, 880), toneDominates);
}

TEST_F(RecordingTest, BridgeRecordsAMicrophoneOnItsOwn) {
    std::optional<AudioDeviceID> id;
    for (auto& input : AudioDevices::inputs()) {
        if (AudioDevices::sourceName(input.id) == "mic") id = input.id;
        EXPECT_NE(AudioDevices::sourceName(input.id), "speakers.monitor");  // a monitor is no microphone
    }
    ASSERT_TRUE(id);
    auto bridge = MicBridge::make(AudioInput{*id, "Sine", fourCC("bltn")}, [] { return false; });
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->tape().rate(), 48000);
    bridge->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bridge->tape().count() > 9600; }));
    bridge->close();
    auto recording = bridge->tape().finish();
    EXPECT_GT(ratio(recording.samples, 0, 9600, 440, 1000), toneDominates);

    // A device that is gone: one line, and an empty tape.
    auto gone = std::make_unique<MicBridge>(AudioInput{9999, "Gone", fourCC("usb ")}, 48000, nullptr);
    testing::internal::CaptureStderr();
    gone->open();
    gone->close();
    EXPECT_EQ(gone->tape().count(), 0u);
    gone.reset();  // waits for its opening and closing
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mic bridge: Gone refused (status "), std::string::npos) << err;
}

TEST_F(RecordingTest, StartFailuresReachTheCaller) {
    MicRecorder mic;
    std::atomic<int> failures{0};
    std::string text;
    testing::internal::CaptureStderr();
    mic.start(dir / "missing" / "mic.caf", {}, [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            text = x.what();
        }
        ++failures;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] {
        platform::MainQueue::drain();
        return failures.load() == 1;
    }));
    EXPECT_EQ(text.rfind("mic file creation failed: ", 0), 0u) << text;
    mic.stop().wait();
    EXPECT_EQ(failures.load(), 1);  // told once

    // The system track's capture comes up without waiting for its file; a
    // file that can't be made is told the same way, once.
    SystemAudioRecorder system;
    std::vector<SystemAudioRecorder::RecorderError::Kind> told;
    system.start(dir / "missing" / "system.caf", SystemAudioRecorder::Scope::everything(), {}, [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const SystemAudioRecorder::RecorderError& x) {
            told.push_back(x.kind());
        }
    });
    EXPECT_TRUE(testsupport::waitUntil([&] {
        platform::MainQueue::drain();
        return !told.empty();
    }));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, std::vector{SystemAudioRecorder::RecorderError::Kind::fileCreationFailed});
    system.stop().wait();
    EXPECT_FALSE(system.isRecording());
}

TEST_F(RecordingTest, VoiceProcessingMakesAnEchoCancellerForTheRecordingAndRemovesItAfter) {
    // No echo canceller is set up for "mic"; one that a killed recording made
    // (its process is gone) is left over from before.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string leftover = "scribwell_echo_cancel." + std::to_string(gone) + ".1";
    modules.push_back(server->loadModule("module-echo-cancel", "source_master=mic aec_method=null source_name=" + leftover +
                                                                   " sink_name=scribwell_echo_cancel_sink." + std::to_string(gone) + ".1"));
    // And the sink a second one was to play into (killed before it loaded).
    modules.push_back(server->loadModule("module-null-sink", "sink_name=scribwell_echo_reference." + std::to_string(gone) + ".2"));
    // Each of ours with the microphone it cleans, as the recorder reads it
    // (servers tell that in different ways).
    auto echoSources = [] {
        auto connection = platform::PulseConnection::shared();
        if (!connection) return std::vector<std::string>{"no connection"};
        auto sources = connection->sources().value_or(std::vector<platform::PulseSource>{});
        auto outputs = connection->sourceOutputs().value_or(std::vector<platform::PulseClientStream>{});
        std::vector<std::string> names;
        for (const auto& s : sources)
            if (s.name.rfind("scribwell_echo_cancel.", 0) == 0 && EchoCancelModule::cancelsEcho(s))
                names.push_back(s.name + " of " + EchoCancelModule::masterOf(s, sources, outputs).value_or("?"));
        return names;
    };
    ASSERT_EQ(echoSources(), std::vector<std::string>{leftover + " of mic"});
    // The sinks our cancellers play into.
    auto echoSinks = [] {
        std::vector<std::string> names;
        for (const auto& s : platform::PulseConnection::shared()->sinks().value_or(std::vector<platform::PulseSink>{}))
            if (s.name.rfind(EchoCancelModule::referencePrefix, 0) == 0) names.push_back(s.name);
        return names;
    };
    ASSERT_EQ(echoSinks().size(), 1u);

    // The setting comes from the configuration of the recording's home.
    Home home;
    home.url = dir.path();
    Home::Scope scope(home);
    dir.write(".config/vesk-scribwell/config.json", R"({"mic_voice_processing": true})");
    MicRecorder mic;
    testing::internal::CaptureStderr();
    mic.start(dir / "mic.caf", {}, [](std::exception_ptr) {});
    bool recording = testsupport::waitUntil([&] { return hasFirstBuffer(mic); });
    auto during = echoSources();
    auto sinksDuring = echoSinks();
    mic.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recording) << err;
    EXPECT_EQ(during, std::vector<std::string>{"scribwell_echo_cancel." + std::to_string(::getpid()) + ".1 of mic"}) << err;
    EXPECT_EQ(sinksDuring, std::vector<std::string>{"scribwell_echo_reference." + std::to_string(::getpid()) + ".1"}) << err;
    EXPECT_EQ(err.find("voice processing unavailable"), std::string::npos) << err;
    // Both were taken away at rest, the leftover and the recording's own.
    EXPECT_EQ(err.find("did not come to rest"), std::string::npos) << err;
    auto meta = mic.capture().meta();
    EXPECT_EQ(meta["requested_voice_processing"], true);
    EXPECT_EQ(meta["initial_voice_processing"], true);
    // Gone with the recording.
    EXPECT_TRUE(echoSources().empty());
    EXPECT_TRUE(echoSinks().empty());
    auto t = readTrack(dir / "mic.caf");
    ASSERT_TRUE(t.opened);
    EXPECT_GT(t.info.frames, 0);
}

// The canceller's sink plays into the user's speakers, so taking it down
// rearranges what feeds them: the user's own sound must play on through it.
// Each stop is set against a stretch as long with no canceller at all, so
// that what a busy machine drops on its own is not laid at the stop's door.
TEST_F(RecordingTest, TakingTheEchoCancellerDownLeavesTheUsersSoundWhole) {
    auto connection = platform::PulseConnection::sharedOrThrow();
    // A microphone that hands its sound over in small blocks, as a sound
    // card's does (a recording of it starts at once).
    makeMic("talk", 440);
    children.push_back(server->playTone("speakers", 1000));
    HeardSound heard(connection);
    ASSERT_TRUE(heard.opened());
    ASSERT_TRUE(testsupport::waitUntil([&] { return heard.begun(); }));
    // The monitor hears a moment a little after it, and the server's
    // session manager tidies the graph up a little after a module goes:
    // half a second after the unload is the stop's.
    constexpr uint64_t after = 24000;
    constexpr int stops = 24;
    int silentStops = 0, silentQuiet = 0;
    std::string where;
    // What plays into the user's speakers: the player alone.
    auto playingIntoSpeakers = [&] {
        size_t playing = 0;
        std::optional<uint32_t> speakers;
        for (const auto& s : connection->sinks().value_or(std::vector<platform::PulseSink>{}))
            if (s.name == "speakers") speakers = s.index;
        for (const auto& input : connection->sinkInputs().value_or(std::vector<platform::PulseClientStream>{}))
            if (speakers && input.device == *speakers) ++playing;
        return playing;
    };
    const size_t players = playingIntoSpeakers();
    for (int stop = 0; stop < stops; ++stop) {
        EchoCancelModule canceller;
        auto source = canceller.sourceFor(connection, "talk");
        ASSERT_TRUE(source) << canceller.failure();
        {
            // A recording takes the cleaned microphone until its first
            // sound has come through the canceller.
            std::atomic<size_t> recorded{0};
            platform::PulseRecordStream::Options options;
            options.device = *source;
            auto recording = platform::PulseRecordStream::open(connection, options, [&](const float*, size_t frames) { recorded += frames; });
            ASSERT_TRUE(recording);
            ASSERT_TRUE(testsupport::waitUntil([&] { return recorded > 0; }));
            // The canceller plays into nothing the user hears.
            EXPECT_EQ(playingIntoSpeakers(), players);
        }
        const uint64_t from = heard.frames();
        canceller.unload();
        const uint64_t to = heard.frames() + after;
        ASSERT_TRUE(testsupport::waitUntil([&] { return heard.frames() >= to; }));
        if (heard.silentBetween(from, to)) {
            ++silentStops;
            where += " " + std::to_string(stop);
        }
        const uint64_t quiet = heard.frames();
        ASSERT_TRUE(testsupport::waitUntil([&] { return heard.frames() >= quiet + (to - from); }));
        if (heard.silentBetween(quiet, quiet + (to - from))) ++silentQuiet;
    }
    // A loaded machine drops a block now and then wherever it is; a stop
    // that drops one is heard once stops drop more than the stretches
    // beside them do, beyond what chance spreads between the two. (A
    // canceller that played into the speakers had a block of their sound
    // dropped at up to a third of its stops on one service.)
    EXPECT_LE(silentStops, 2 * silentQuiet + 6) << "stops with a silence:" << where << "; stretches without a canceller: " << silentQuiet;
}

// A device's name goes into the module's arguments: one that would bring
// arguments of its own along is refused, and nothing is loaded.
TEST_F(RecordingTest, AnEchoCancellerIsNotMadeWithANameThatCarriesArgumentsOfItsOwn) {
    auto connection = platform::PulseConnection::sharedOrThrow();
    for (const std::string microphone : {"mic aec_method=null", "mic source_name=elsewhere", "mic\""}) {
        EchoCancelModule canceller;
        EXPECT_FALSE(canceller.sourceFor(connection, microphone)) << microphone;
        EXPECT_FALSE(canceller.loaded());
        EXPECT_NE(canceller.failure().find("can't be handed"), std::string::npos) << canceller.failure();
    }
    auto loaded = connection->modules();
    ASSERT_TRUE(loaded);
    for (const auto& m : *loaded) {
        EXPECT_NE(m.name, "module-echo-cancel") << m.argument;
        EXPECT_EQ(m.argument.find(EchoCancelModule::referencePrefix), std::string::npos) << m.argument;
    }
}

TEST_F(RecordingTest, SilentVoiceProcessingFallsBackToRawAtTheStart) {
    makeMic("quiet", 440, 0.0f);
    cancellers.push_back({server->loadModule("module-echo-cancel",
                                             "source_master=quiet sink_master=speakers aec_method=null source_name=quiet_ec sink_name=speakers_ec"),
                          "quiet_ec", "speakers_ec"});
    MicRecorder::Options options;
    options.voiceProcessingSetting = [] { return true; };
    MicRecorder mic(options);
    const std::string logBefore = loggedSoFar();
    testing::internal::CaptureStderr();
    mic.start(dir / "mic.caf", {}, [](std::exception_ptr) {});
    bool fellBack = testsupport::waitUntil([&] { return mic.capture().voiceFellSilentAtStart && hasFirstBuffer(mic); }, 8000ms);
    std::this_thread::sleep_for(300ms);
    mic.stop().wait();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fellBack) << err;
    // The desktop's own canceller of the microphone is the one recorded.
    EXPECT_EQ(err.find("loaded the sound server's echo canceller"), std::string::npos) << err;
    // The format it started with is the program log's, not the terminal's.
    std::string logged = loggedSoFar();
    if (logged.starts_with(logBefore)) logged.erase(0, logBefore.size());
    EXPECT_NE(logged.find("mic: voiceProcessing=true"), std::string::npos) << logged;
    EXPECT_EQ(err.find("mic: voiceProcessing="), std::string::npos) << err;
    EXPECT_NE(err.find("warning: voice processing delivered silence — restarting mic raw"), std::string::npos) << err;
    auto meta = mic.capture().meta();
    EXPECT_EQ(meta["initial_voice_processing"], true);
    EXPECT_EQ(meta["final_voice_processing"], false);
    EXPECT_EQ(meta["fell_back_to_raw"], true);
    EXPECT_EQ(meta["voice_fell_silent_at_start"], true);
    EXPECT_TRUE(mic.restarts().empty());
    // The track was started afresh with the raw capture.
    auto t = readTrack(dir / "mic.caf");
    ASSERT_TRUE(t.opened);
    EXPECT_GT(t.info.frames, 0);
    EXPECT_LT(t.info.frames, 48000 * 2);
}

// The default microphone is the speakers' own sound: a remap of their
// monitor, one sink heard on both tracks. An echo canceller playing into
// those speakers, or into a filter that plays through them, would take its
// own playback in as its microphone (on PulseAudio the server then waits on
// itself, and nobody hears a thing until it is killed). Voice processing is
// off for such a recording: the microphone is recorded as it is, both tracks
// hear the speakers, and no canceller is ever loaded.
TEST_F(RecordingTest, VoiceProcessingOfTheSpeakersOwnSoundRecordsItRawWithoutACanceller) {
    modules.push_back(server->loadModule("module-remap-source", "master=speakers.monitor source_name=speakers_heard channels=1"
                                                                " source_properties=device.description=speakers_heard"));
    modules.push_back(server->loadModule("module-remap-sink", "master=speakers sink_name=speakers_filtered"
                                                              " sink_properties=device.description=speakers_filtered"));
    server->pactl({"set-default-source", "speakers_heard"});
    auto connection = platform::PulseConnection::sharedOrThrow();
    auto cancellersLoaded = [&] {
        std::vector<std::string> loaded;
        for (const auto& m : connection->modules().value_or(std::vector<platform::PulseModule>{}))
            if (m.name == "module-echo-cancel") loaded.push_back(m.argument);
        return loaded;
    };
    MicRecorder::Options options;
    options.voiceProcessingSetting = [] { return true; };

    // The output the canceller would play into, where the tone is played.
    for (const std::string output : {"speakers", "speakers_filtered"}) {
        SCOPED_TRACE(output);
        server->pactl({"set-default-sink", output});
        pid_t player = play("player-" + output, 1000, 20.0, output);
        ASSERT_TRUE(testsupport::waitUntil([&] { return isPlaying("player-" + output); }));
        const auto folder = dir / output;
        std::filesystem::create_directories(folder);

        MicRecorder mic(options);
        SystemAudioRecorder system;
        std::atomic<size_t> micFrames{0}, systemFrames{0};
        mic.liveAudio().install([&](LiveBuffer b) { micFrames += b->frameLength(); });
        system.liveAudio().install([&](LiveBuffer b) { systemFrames += b->frameLength(); });
        std::atomic<bool> failed{false};
        testing::internal::CaptureStderr();
        system.start(folder / "system.caf", SystemAudioRecorder::Scope::everything());
        mic.start(folder / "mic.caf", {}, [&](std::exception_ptr) { failed = true; });
        // A second of each, whatever rate the speakers run at.
        bool bothHeard = testsupport::waitUntil([&] { return micFrames.load() >= 48000 && systemFrames.load() >= 48000; });
        auto during = cancellersLoaded();
        mic.stop().wait();
        system.stop().wait();
        platform::MainQueue::drain();
        auto err = testing::internal::GetCapturedStderr();
        std::erase(children, player);
        testsupport::PulseServer::stopChild(player);
        ASSERT_TRUE(bothHeard) << "mic " << micFrames << ", system " << systemFrames << "\n" << err;
        EXPECT_FALSE(failed);
        EXPECT_EQ(during, std::vector<std::string>{}) << err;
        EXPECT_EQ(cancellersLoaded(), std::vector<std::string>{}) << err;
        EXPECT_NE(err.find("warning: mic voice processing unavailable (speakers_heard is the sound of the output speakers,"),
                  std::string::npos)
            << err;
        auto meta = mic.capture().meta();
        EXPECT_EQ(meta["requested_voice_processing"], true);
        EXPECT_EQ(meta["initial_voice_processing"], false);
        EXPECT_EQ(meta["fell_back_to_raw"], true);

        auto m = readTrack(folder / "mic.caf");
        auto s = readTrack(folder / "system.caf");
        ASSERT_TRUE(m.opened);
        ASSERT_TRUE(s.opened);
        // Both tracks carry the tone played into the output.
        ASSERT_GT(m.first.size(), size_t(m.info.samplerate / 2));
        ASSERT_GT(s.first.size(), size_t(s.info.samplerate / 2));
        EXPECT_GT(ratio(m.first, m.first.size() / 4, m.first.size() / 2, 1000, 440, m.info.samplerate), toneDominates);
        EXPECT_GT(ratio(s.first, s.first.size() / 4, s.first.size() / 2, 1000, 440, s.info.samplerate), toneDominates);
    }
}

TEST_F(RecordingTest, TrackOfAKilledRecorderStaysReadableAndIsWholeOnceRepaired) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    auto path = dir / "mic.caf";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(CAPTURE_RECORD_HELPER, CAPTURE_RECORD_HELPER, path.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    char line[32] = {};
    ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);
    ::close(out[0]);
    EXPECT_STREQ(line, "recording\n");
    std::this_thread::sleep_for(1500ms);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The header follows the data at most twice a second: the track reads
    // up to its last update...
    auto before = readTrack(path);
    ASSERT_TRUE(before.opened);
    EXPECT_EQ(static_cast<sf_count_t>(before.first.size()), before.info.frames);
    // ...while the audio itself is in the track (its sidecar holds nothing
    // while the track takes its writes: recovery finds nothing to put in and
    // changes no byte)...
    const auto written = std::filesystem::file_size(path);
    EXPECT_NE(platform::TrackFile::recoverPending(path), platform::TrackFile::PendingRecovery::applied);
    EXPECT_FALSE(std::filesystem::exists(platform::TrackFile::pendingPathFor(path)));
    EXPECT_EQ(std::filesystem::file_size(path), written);
    // ...and crash recovery gives back everything up to the last batch
    // before the kill once the header follows the data.
    EXPECT_NE(scribwell::repairCafTrack(path), scribwell::CafRepairResult::notRepairable);
    auto t = readTrack(path);
    ASSERT_TRUE(t.opened);
    EXPECT_GE(t.info.frames, before.info.frames);
    EXPECT_GT(t.info.frames, 48000 * 1.2);
    EXPECT_EQ(static_cast<sf_count_t>(t.first.size()), t.info.frames);
    EXPECT_GT(ratio(t.first, 4800, 24000, 440, 1000), toneDominates);
}

}  // namespace
