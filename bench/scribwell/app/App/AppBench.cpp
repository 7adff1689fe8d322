// What the recording road costs in the running copy.
//
// BM_RequestToFirstFrames: from a record request reaching the running copy
// (sent over the session bus as `scribwell record start` sends it) to the
// first audio frame written in both "mic.caf" and "system.caf".
// BM_CommandToFirstFrames: the same from launching `scribwell record start`,
// which adds the command's own start-up.
// BM_RequestToRecord / BM_CommandToRecord: from the stop request (or
// `scribwell record stop`) to "meta.json" written with its stop reason.
// Target for each median: under 300 ms.
// Reference, BM_ParecFirstBytes: launching `parec` on the same server until
// its first bytes arrive, the floor for any recorder of this server.
// Reference, BM_CommandLaunch: `scribwell --help` from launch to exit, the
// executable's own start-up that every command pays before it asks.
//
// BM_IdleCopy: the running copy left idle (its one-second timers and watchers
// running) for APP_BENCH_IDLE_SECONDS; reports cpu_percent of one core
// (target under 0.5) and rss_mb.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "PrivateBus.h"
#include "scribwell/commandline/RunningCopy/RecordRequest.h"
#include "tests/support/ProcessClock.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t framesIn(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 0;
    sf_close(f);
    return info.frames;
}

bool recordWritten(const fs::path& meta) {
    std::ifstream in(meta);
    if (!in) return false;
    auto record = nlohmann::json::parse(in, nullptr, false);
    return record.is_object() && record.contains("stop_reason");
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Turns the event loop (the bus's answers arrive through it) until `done`.
template <class Done>
bool until(Done done, double limitSeconds = 10) {
    auto start = Clock::now();
    while (!done()) {
        if (since(start) > limitSeconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// One server, one bus and one running copy for the whole run.
struct Stage {
    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<testbus::PrivateBus> bus;
    testsupport::TempDir home;
    std::unique_ptr<testsupport::PulseServer> sound;
    pid_t player = -1;
    QProcess copy;
    fs::path root = home / "Recordings";
    QProcessEnvironment environment;

    Stage() {
        bus = std::make_unique<testbus::PrivateBus>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        app = std::make_unique<QCoreApplication>(argc, argv);
        sound = std::make_unique<testsupport::PulseServer>();
        // A call playing through the speakers.
        player = sound->spawn({"sh", "-c",
                               "sox -q -n -r 48000 -c 1 -t raw -e float -b 32 - synth 3600 sine 1000 | "
                               "pacat --playback --device=speakers --latency-msec=20 --raw --format=float32le "
                               "--rate=48000 --channels=1"});
        home.write(".config/vesk-scribwell/config.json",
                   R"({"auto_record": {"enabled": false}, "transcription": {"enabled": false}})");
        environment.insert("PATH", QProcessEnvironment::systemEnvironment().value("PATH"));
        environment.insert("HOME", QString::fromStdString(home.path().string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path().string()));
        environment.insert("LANG", "C.UTF-8");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus->address()));
        environment.insert("PULSE_SERVER", QString::fromStdString(sound->address()));
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy.start(SCRIBWELL_EXE, {"run", "--out", QString::fromStdString(root.string())});
        // Up once its root exists and it answers a request that changes nothing.
        until([&] { return fs::exists(root); }, 30);
        until([] { return scribwell::RecordRequest::askRunningApp(scribwell::RecordRequest::Action::stop, 0.5); }, 30);
    }
    ~Stage() {
        copy.terminate();
        copy.waitForFinished(10000);
        testsupport::PulseServer::stopChild(player);
        sound.reset();
        bus.reset();
    }

    // Made at first use, stopped (with every child process) when the
    // benchmark program ends.
    static Stage& shared() {
        static Stage stage;
        return stage;
    }

    // The folder of the recording in progress (the one without a record).
    std::optional<fs::path> recording() const {
        for (const auto& e : fs::directory_iterator(root))
            if (e.is_directory() && !fs::exists(e.path() / "meta.json")) return e.path();
        return std::nullopt;
    }

    void command(const char* action) const {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(SCRIBWELL_EXE, {"record", action});
        process.waitForFinished(20000);
    }

    pid_t pid() const { return static_cast<pid_t>(copy.processId()); }
};

// Starts a recording (by request or command), timed to both tracks' first
// frames; returns the session folder.
fs::path startTimed(benchmark::State& state, bool viaCommand) {
    auto& stage = Stage::shared();
    std::set<fs::path> before;
    for (const auto& e : fs::directory_iterator(stage.root)) before.insert(e.path());
    auto t0 = Clock::now();
    if (viaCommand)
        stage.command("start");
    else
        scribwell::RecordRequest::askRunningApp(scribwell::RecordRequest::Action::start, 4.0);
    fs::path dir;
    until([&] {
        for (const auto& e : fs::directory_iterator(stage.root))
            if (!before.count(e.path())) dir = e.path();
        return !dir.empty() && framesIn(dir / "mic.caf") > 0 && framesIn(dir / "system.caf") > 0;
    });
    state.SetIterationTime(since(t0));
    return dir;
}

void stopTimed(benchmark::State& state, bool viaCommand, const fs::path& dir) {
    auto& stage = Stage::shared();
    auto t0 = Clock::now();
    if (viaCommand)
        stage.command("stop");
    else
        scribwell::RecordRequest::askRunningApp(scribwell::RecordRequest::Action::stop, 4.0);
    until([&] { return recordWritten(dir / "meta.json"); });
    state.SetIterationTime(since(t0));
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

void BM_RequestToFirstFrames(benchmark::State& state) {
    for (auto _ : state) {
        auto dir = startTimed(state, false);
        settle();
        scribwell::RecordRequest::askRunningApp(scribwell::RecordRequest::Action::stop, 4.0);
        until([&] { return recordWritten(dir / "meta.json"); });
        settle();
    }
}

void BM_CommandToFirstFrames(benchmark::State& state) {
    for (auto _ : state) {
        auto dir = startTimed(state, true);
        settle();
        scribwell::RecordRequest::askRunningApp(scribwell::RecordRequest::Action::stop, 4.0);
        until([&] { return recordWritten(dir / "meta.json"); });
        settle();
    }
}

// A recording that has run for a second, started untimed.
fs::path runningRecording() {
    auto& stage = Stage::shared();
    scribwell::RecordRequest::askRunningApp(scribwell::RecordRequest::Action::start, 4.0);
    fs::path dir;
    until([&] {
        if (auto n = stage.recording()) dir = *n;
        return !dir.empty() && framesIn(dir / "system.caf") > 0;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return dir;
}

void BM_RequestToRecord(benchmark::State& state) {
    for (auto _ : state) {
        stopTimed(state, false, runningRecording());
        settle();
    }
}

void BM_CommandToRecord(benchmark::State& state) {
    for (auto _ : state) {
        stopTimed(state, true, runningRecording());
        settle();
    }
}

void BM_ParecFirstBytes(benchmark::State& state) {
    auto& stage = Stage::shared();
    for (auto _ : state) {
        QProcess parec;
        parec.setProcessEnvironment(stage.environment);
        auto t0 = Clock::now();
        parec.start("parec", {"--device=speakers.monitor", "--raw"});
        parec.waitForReadyRead(10000);
        state.SetIterationTime(since(t0));
        parec.kill();
        parec.waitForFinished();
    }
}

void BM_CommandLaunch(benchmark::State& state) {
    auto& stage = Stage::shared();
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(stage.environment);
        auto t0 = Clock::now();
        process.start(SCRIBWELL_EXE, {"--help"});
        process.waitForFinished(20000);
        state.SetIterationTime(since(t0));
    }
}

using testsupport::cpuSecondsOf;

double residentMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

void BM_IdleCopy(benchmark::State& state) {
    auto& stage = Stage::shared();
    const char* text = std::getenv("APP_BENCH_IDLE_SECONDS");
    const double seconds = text ? std::atof(text) : 60.0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double before = cpuSecondsOf(stage.pid());
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double wall = since(t0);
        double cpu = cpuSecondsOf(stage.pid()) - before;
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = cpu / wall * 100.0;
        state.counters["rss_mb"] = residentMegabytes(stage.pid());
    }
}

}  // namespace

BENCHMARK(BM_RequestToFirstFrames)->UseManualTime()->Iterations(1)->Repetitions(20)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandToFirstFrames)->UseManualTime()->Iterations(1)->Repetitions(20)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestToRecord)->UseManualTime()->Iterations(1)->Repetitions(20)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandToRecord)->UseManualTime()->Iterations(1)->Repetitions(20)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParecFirstBytes)->UseManualTime()->Iterations(1)->Repetitions(20)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandLaunch)->UseManualTime()->Iterations(1)->Repetitions(20)->DisplayAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCopy)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
