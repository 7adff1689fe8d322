// What the running copy costs while it records.
//
// BM_RunningCopyAgainstParec: the real executable, `scribwell run`, on a
// private sound server, session bus and X display (Xvfb with a tray host, so
// that its tray icon is embedded and drawn as on a desktop; its status window
// exists and stays hidden, as by default), records the microphone and the
// speakers' monitor, started and stopped by `scribwell record`. Its CPU time
// over RUNNING_COPY_BENCH_SECONDS (30 by default, after 3 s of warm-up) is
// set against that of two `parec` processes receiving the same two streams
// (the same sources, rates, channels and fragment sizes) for as long. The two
// go in turns, RUNNING_COPY_BENCH_PAIRS pairs (5 by default), the reference
// first in every other pair, so that a change in the machine's load touches
// both alike. Reported: the medians (cpu_percent, parec_cpu_percent), the
// median of the pairwise ratios (x_parec; the target is at most 1.5 on X) with
// the lowest and highest pair, the two clients' wake-ups together
// (parec_wakeups_per_s), and what the X server and the tray host spent
// meanwhile (display_cpu_percent, the median over the copy's turns). At
// the end a table on standard error gives every figure with its median,
// lowest and highest pair.
// tray_host is 1 when the tray host ran; without one installed, the copy runs
// with no tray as on a desktop that shows none. RUNNING_COPY_BENCH_MOTION=
// reduced puts a settings portal on the session bus that asks programs for
// less motion, as a desktop does with its animations switched off (the tray
// dot then holds still). Also reported, as medians over the copy's turns: the
// window thread's wake-ups a second (window_wakeups_per_s) and its share of a
// core (window_cpu_percent), the sound server's event thread's share
// (sound_cpu_percent) and wake-ups (sound_wakeups_per_s), the window
// thread's share against the sound thread's (x_window_to_sound; the target
// is under 1), the track writers' share (writer_cpu_percent) and wake-ups
// (writer_wakeups_per_s), the toolkit's X thread's share
// (x_events_cpu_percent) and wake-ups (x_events_wakeups_per_s); and the copy's
// resident memory before its first recording (rss_idle_mib) and once its
// last one is archived (rss_after_mib), with their ratio (x_memory; the
// target is at most 1.2). RUNNING_COPY_BENCH_PLATFORM=
// offscreen runs the copy on Qt's offscreen platform instead (no display, no
// tray: its status window stays open). RUNNING_COPY_BENCH_PROGRAM
// names another build of the executable to measure (with its libraries
// beside it), for a comparison of two builds on the same stage.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PrivateBus.h"
#include "SettingsPortal.h"
#include "platform/audio/PulseConnection.h"
#include "platform/ipc/DistributedNotifications.h"
#include "scribwell/commandline/RunningCopy/RunningCopyExchange.h"
#include "tests/support/ProcessClock.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds() {
    if (const char* text = std::getenv("RUNNING_COPY_BENCH_SECONDS")) return std::atof(text);
    return 30.0;
}
constexpr auto warmUp = std::chrono::seconds(3);

bool motionReduced() {
    const char* text = std::getenv("RUNNING_COPY_BENCH_MOTION");
    return text && std::string(text) == "reduced";
}

bool offscreen() {
    const char* text = std::getenv("RUNNING_COPY_BENCH_PLATFORM");
    return text && std::string(text) == "offscreen";
}

std::string program() {
    if (const char* text = std::getenv("RUNNING_COPY_BENCH_PROGRAM")) return text;
    return SCRIBWELL_EXE;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool until(const std::function<bool()>& done, double limitSeconds = 20) {
    const auto start = Clock::now();
    while (!done()) {
        if (since(start) > limitSeconds) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

using testsupport::cpuSecondsOf;
using testsupport::residentBytesOf;
using testsupport::threadClocksOf;

double cpuSecondsOf(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t pid : pids) total += cpuSecondsOf(pid);
    return total;
}

int64_t framesIn(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 0;
    sf_close(f);
    return info.frames;
}

// Whether an X tray host owns the display's tray selection.
bool trayHostPresent() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const char* name = "_NET_SYSTEM_TRAY_S0";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    bool owned = false;
    if (atom && atom->atom != XCB_ATOM_NONE) {
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    xcb_disconnect(c);
    return owned;
}

bool onPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One display, bus, sound server and running copy for the whole run.
struct Stage {
    testbus::PrivateBus bus;
    std::unique_ptr<testsupport::XvfbServer> display;
    testsupport::PulseServer sound;
    testsupport::TempDir home;
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<testportal::SettingsPortal> portal;
    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    pid_t player = -1, trayHost = -1, copy = -1;
    uint32_t speakersRate = 0;
    long long idleBytes = 0, afterBytes = 0;
    fs::path root = home / "Recordings";

    Stage() {
        // Everything started from here on is the user's session: its home,
        // bus and display.
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(name);
        ::setenv("LANG", "C.UTF-8", 1);
        if (!offscreen()) display = std::make_unique<testsupport::XvfbServer>();
        ::setenv("QT_QPA_PLATFORM", offscreen() ? "offscreen" : "xcb", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        app = std::make_unique<QCoreApplication>(argc, argv);
        if (motionReduced()) {
            portal = std::make_unique<testportal::SettingsPortal>();
            portal->set(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), QVariant::fromValue(1u));
        }

        player = sound.spawn({"sh", "-c",
                              "sox -q -n -r 48000 -c 1 -t raw -e float -b 32 - synth 36000 sine 1000 | "
                              "pacat --playback --device=speakers --latency-msec=20 --raw --format=float32le "
                              "--rate=48000 --channels=1"});
        speakersRate = playingSpeakersRate();

        if (display && onPath("trayer")) {
            trayHost = sound.spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                    "--height", "24", "--SetDockType", "true"});
            if (!until(trayHostPresent, 10)) throw std::runtime_error("the tray host did not start");
        }

        // Transcription would start on each stopped recording and run into
        // the next turn; everything else is as a new user has it.
        home.write(".config/vesk-scribwell/config.json", R"({"transcription": {"enabled": false}})");
        home.write(".config/vesk-scribwell/setup.json", R"({"version": 1, "completed_at": "2026-01-01T00:00:00Z"})");
        copy = sound.spawn({program(), "run", "--out", root.string()});
        if (!until([] { return platform::DistributedNotifications::nameIsHeld(scribwell::RunningCopyExchange::runningCopyName); }, 60))
            throw std::runtime_error("the running copy did not come up");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        idleBytes = residentBytesOf(copy);
    }

    ~Stage() {
        testsupport::PulseServer::stopChild(copy);
        testsupport::PulseServer::stopChild(trayHost);
        testsupport::PulseServer::stopChild(player);
    }

    // The speakers take the player's rate once it plays.
    static uint32_t playingSpeakersRate() {
        auto connection = platform::PulseConnection::connect("bench stage");
        until([&] {
            auto inputs = connection->sinkInputs();
            return inputs && !inputs->empty();
        }, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (auto sinks = connection->sinks())
            for (auto& sink : *sinks)
                if (sink.name == "speakers") return sink.rate;
        throw std::runtime_error("the test server has no speakers");
    }

    static Stage& shared() {
        static Stage stage;
        return stage;
    }

    std::vector<pid_t> displayProcesses() const {
        std::vector<pid_t> pids;
        if (display) pids.push_back(display->pid());
        if (trayHost > 0) pids.push_back(trayHost);
        return pids;
    }

    void command(const char* action) const {
        const std::string line = program() + " record " + action + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) throw std::runtime_error(std::string("`record ") + action + "` failed");
    }

    std::optional<fs::path> recording() const {
        if (!fs::exists(root)) return std::nullopt;
        for (const auto& e : fs::directory_iterator(root))
            if (e.is_directory() && fs::exists(e.path() / ".recording.json")) return e.path();
        return std::nullopt;
    }
};

struct Share {
    double cpuPercent = 0;
    double displayPercent = 0;
    double windowWakeUps = 0, windowPercent = 0, soundWakeUps = 0, soundPercent = 0;
    double writerPercent = 0, writerWakeUps = 0;
    // The toolkit's thread that reads the X connection.
    double xEventsPercent = 0, xEventsWakeUps = 0;
    // Every other thread that ran, by name, for the pair's line.
    std::string others;
};

// What the copy's window thread (the process's first), the sound server's
// event thread ("sound-events"), the tracks' writer threads ("...-writer")
// and the toolkit's X thread did between two readings.
void threadShares(pid_t pid, const std::vector<testsupport::ThreadClock>& before,
                  const std::vector<testsupport::ThreadClock>& after, double wall, Share& share) {
    for (const auto& t : after) {
        const auto was = std::find_if(before.begin(), before.end(), [&](const auto& b) { return b.tid == t.tid; });
        if (was == before.end()) continue;
        const double cpu = (t.cpuSeconds - was->cpuSeconds) / wall * 100.0;
        const double wakeUps = static_cast<double>(t.wakeUps - was->wakeUps) / wall;
        if (t.tid == pid) {
            share.windowPercent += cpu;
            share.windowWakeUps += wakeUps;
        } else if (t.name == "sound-events") {
            share.soundPercent += cpu;
            share.soundWakeUps += wakeUps;
        } else if (t.name.ends_with("-writer")) {
            share.writerPercent += cpu;
            share.writerWakeUps += wakeUps;
        } else if (t.name == "QXcbEventQueue") {
            share.xEventsPercent += cpu;
            share.xEventsWakeUps += wakeUps;
        } else if (cpu >= 0.01) {
            char line[96];
            std::snprintf(line, sizeof line, " %s %.3f %% %.1f/s", t.name.c_str(), cpu, wakeUps);
            share.others += line;
        }
    }
}

// The running copy records for the measured time (after its warm-up).
Share runningCopyRecords() {
    auto& stage = Stage::shared();
    stage.command("start");
    fs::path dir;
    if (!until([&] {
            if (auto r = stage.recording()) dir = *r;
            return !dir.empty() && framesIn(dir / "mic.caf") > 0 && framesIn(dir / "system.caf") > 0;
        }))
        throw std::runtime_error("the running copy did not record");
    std::this_thread::sleep_for(warmUp);
    const double before = cpuSecondsOf(stage.copy);
    const double displayBefore = cpuSecondsOf(stage.displayProcesses());
    const auto threadsBefore = threadClocksOf(stage.copy);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds()));
    const double wall = since(start);
    Share share{(cpuSecondsOf(stage.copy) - before) / wall * 100.0,
                (cpuSecondsOf(stage.displayProcesses()) - displayBefore) / wall * 100.0};
    threadShares(stage.copy, threadsBefore, threadClocksOf(stage.copy), wall, share);
    stage.command("stop");
    if (!until([&] { return fs::exists(dir / "meta.json") && !fs::exists(dir / ".recording.json"); }))
        throw std::runtime_error("the recording did not stop");
    // With transcription off the tracks are archived at once; the memory
    // after a recording is read once that is done.
    if (!until([&] { return fs::exists(dir / "audio.m4a") && !fs::exists(dir / "mic.caf"); }, 60))
        throw std::runtime_error("the recording was not archived");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stage.afterBytes = residentBytesOf(stage.copy);
    return share;
}

// Two receive-only clients of the streams the recorders open: the default
// microphone in mono at its rate with 4096-frame fragments, and the speakers'
// monitor in stereo at the speakers' rate with tenth-of-a-second fragments.
Share parecReceives() {
    auto& stage = Stage::shared();
    const uint32_t rate = stage.speakersRate;
    std::vector<pid_t> clients{
        stage.sound.spawn({"parec", "--device=mic", "--format=float32le", "--rate=48000", "--channels=1",
                           "--latency=" + std::to_string(4096 * 4)}),
        stage.sound.spawn({"parec", "--device=speakers.monitor", "--format=float32le", "--rate=" + std::to_string(rate),
                           "--channels=2", "--latency=" + std::to_string(rate / 10 * 8)}),
    };
    std::this_thread::sleep_for(warmUp);
    const double before = cpuSecondsOf(clients);
    std::map<pid_t, long> wakeUpsBefore;
    for (pid_t pid : clients)
        for (const auto& t : threadClocksOf(pid)) wakeUpsBefore[t.tid] = t.wakeUps;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds()));
    const double wall = since(start);
    Share share{(cpuSecondsOf(clients) - before) / wall * 100.0, 0};
    // The clients' wake-ups, set beside the sound thread's.
    for (pid_t pid : clients)
        for (const auto& t : threadClocksOf(pid)) share.soundWakeUps += static_cast<double>(t.wakeUps - wakeUpsBefore[t.tid]) / wall;
    for (pid_t pid : clients) testsupport::PulseServer::stopChild(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return share;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One figure over the pairs: its median, lowest and highest.
struct Spread {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double mid() const { return median(values); }
    double low() const { return *std::min_element(values.begin(), values.end()); }
    double high() const { return *std::max_element(values.begin(), values.end()); }
};

void BM_RunningCopyAgainstParec(benchmark::State& state) {
    int pairs = 5;
    if (const char* text = std::getenv("RUNNING_COPY_BENCH_PAIRS")) pairs = std::max(1, std::atoi(text));
    for (auto _ : state) {
        Spread copy, parec, parecWakeUps, ratio, display, windowWakeUps, windowPercent, soundWakeUps, soundPercent, writerWakeUps,
            writerPercent, xEventsWakeUps, xEventsPercent, windowToSound;
        const auto start = Clock::now();
        for (int i = 0; i < pairs; ++i) {
            Share ours, theirs;
            if (i % 2 == 0) {
                ours = runningCopyRecords();
                theirs = parecReceives();
            } else {
                theirs = parecReceives();
                ours = runningCopyRecords();
            }
            copy.add(ours.cpuPercent);
            display.add(ours.displayPercent);
            windowWakeUps.add(ours.windowWakeUps);
            windowPercent.add(ours.windowPercent);
            soundWakeUps.add(ours.soundWakeUps);
            soundPercent.add(ours.soundPercent);
            writerWakeUps.add(ours.writerWakeUps);
            writerPercent.add(ours.writerPercent);
            xEventsWakeUps.add(ours.xEventsWakeUps);
            xEventsPercent.add(ours.xEventsPercent);
            windowToSound.add(ours.soundPercent > 0 ? ours.windowPercent / ours.soundPercent : 0);
            parec.add(theirs.cpuPercent);
            parecWakeUps.add(theirs.soundWakeUps);
            ratio.add(ours.cpuPercent / theirs.cpuPercent);
            // Each pair on standard error, for pooling pairs across runs.
            std::fprintf(stderr,
                         "pair %d: copy %.3f %% parec %.3f %% %.1f/s x %.3f window %.3f %% %.1f/s sound %.3f %% %.1f/s writer %.3f %% %.1f/s"
                         " x-events %.3f %% %.1f/s display %.3f %% rss after %.1f MiB;%s\n",
                         i + 1, ours.cpuPercent, theirs.cpuPercent, theirs.soundWakeUps, ratio.values.back(), ours.windowPercent,
                         ours.windowWakeUps, ours.soundPercent, ours.soundWakeUps, ours.writerPercent, ours.writerWakeUps,
                         ours.xEventsPercent, ours.xEventsWakeUps, ours.displayPercent,
                         static_cast<double>(Stage::shared().afterBytes) / 1048576.0, ours.others.c_str());
        }
        state.SetIterationTime(since(start));
        // The whole run in one table, median with the lowest and highest
        // pair, for setting two builds side by side.
        std::fprintf(stderr, "\n%d pairs of %.0f s%s%s\n%-26s %9s %9s %9s\n", pairs, seconds(),
                     Stage::shared().trayHost > 0 ? ", tray host" : ", no tray host", offscreen() ? ", offscreen" : "", "",
                     "median", "lowest", "highest");
        auto row = [](const char* name, const Spread& s) {
            std::fprintf(stderr, "%-26s %9.3f %9.3f %9.3f\n", name, s.mid(), s.low(), s.high());
        };
        row("copy % of a core", copy);
        row("two parec % of a core", parec);
        row("copy / two parec", ratio);
        row("window thread %", windowPercent);
        row("window wake-ups /s", windowWakeUps);
        row("sound thread %", soundPercent);
        row("sound wake-ups /s", soundWakeUps);
        row("window / sound", windowToSound);
        row("writers %", writerPercent);
        row("writer wake-ups /s", writerWakeUps);
        row("X events thread %", xEventsPercent);
        row("X events wake-ups /s", xEventsWakeUps);
        row("two parec wake-ups /s", parecWakeUps);
        row("X server and tray %", display);

        state.counters["pairs"] = pairs;
        state.counters["cpu_percent"] = copy.mid();
        state.counters["parec_cpu_percent"] = parec.mid();
        state.counters["parec_wakeups_per_s"] = parecWakeUps.mid();
        state.counters["x_parec"] = ratio.mid();
        state.counters["x_lowest"] = ratio.low();
        state.counters["x_highest"] = ratio.high();
        state.counters["display_cpu_percent"] = display.mid();
        state.counters["window_wakeups_per_s"] = windowWakeUps.mid();
        state.counters["window_cpu_percent"] = windowPercent.mid();
        state.counters["sound_wakeups_per_s"] = soundWakeUps.mid();
        state.counters["sound_cpu_percent"] = soundPercent.mid();
        state.counters["x_window_to_sound"] = windowToSound.mid();
        state.counters["writer_wakeups_per_s"] = writerWakeUps.mid();
        state.counters["writer_cpu_percent"] = writerPercent.mid();
        state.counters["x_events_wakeups_per_s"] = xEventsWakeUps.mid();
        state.counters["x_events_cpu_percent"] = xEventsPercent.mid();
        const auto& stage = Stage::shared();
        state.counters["rss_idle_mib"] = static_cast<double>(stage.idleBytes) / 1048576.0;
        state.counters["rss_after_mib"] = static_cast<double>(stage.afterBytes) / 1048576.0;
        state.counters["x_memory"] = stage.idleBytes > 0 ? static_cast<double>(stage.afterBytes) / static_cast<double>(stage.idleBytes) : 0;
        state.counters["tray_host"] = Stage::shared().trayHost > 0 ? 1 : 0;
        state.counters["motion_reduced"] = motionReduced() ? 1 : 0;
    }
}
BENCHMARK(BM_RunningCopyAgainstParec)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
