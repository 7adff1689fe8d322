// What the `scribwell` commands cost as whole processes, each against an
// anchor run in the same benchmark, in turns (project, anchor, project, ...)
// so that a change in the machine's speed touches both alike:
//
//   BM_Start/help, /doctor, /sessions_empty   `scribwell --help`, `doctor`
//       (language-model back-ends switched off, so no back-end is asked) and
//       `sessions` on an empty root, against /bin/true. Target: each under
//       60 ms and 35 MB resident.
//   BM_DoctorAgainstHelp   `doctor` against `scribwell --help` on the same
//       home: what the health report adds to the command line's start.
//       Target: `doctor` under 40 ms (wall_ms). /with_sound_server: the same
//       with a sound server that answers (a private one, as on a desktop),
//       whose devices the microphone and system-audio checks then read.
//   BM_Sessions10000   `scribwell sessions` over 10,000 session folders
//       against `ls -R` of the same root. Target: at most 1.3 times the
//       listing's wall time (wall_x_anchor), and under 60 MB.
//   BM_ProcessTenMinutes   `scribwell process` on a ten-minute session of
//       two tracks (48 kHz mono microphone, 48 kHz stereo system sound) as
//       recorded: offline echo removal, both tracks transcribed on the
//       device by the transducer engine, the far end's voices told apart by
//       the diarizer (both on tiny generated models that honour the real
//       ones' feature contracts; nothing is downloaded), then the tracks
//       archived into one M4A. Against `scribwell --help`, the start-up
//       floor; the figure is the peak (COMMANDS_BENCH_PROCESS_RUNS pairs, 3
//       by default).
//
// Every figure is the kernel's accounting of the finished child (through
// measured_run, which starts it from a small process so that its peak is
// its own): wall seconds from start to reaping, CPU seconds (user + system),
// peak resident memory. Counters give the medians of the project's runs
// (wall_ms, cpu_ms, peak_mib), of the anchor's (anchor_*), and the median of
// the pairwise wall ratios (wall_x_anchor); floor_mib is the smallest peak
// this way of measuring can show. COMMANDS_BENCH_RUNS sets the number of
// pairs (11 by default), after one pair that is not counted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/scribwell/commandline/Commands/BenchSpeechModels.h"
#include "bench/scribwell/core/Sessions/SessionsBenchRoot.h"
#include "platform/media/AudioFileWriter.h"
#include "tests/support/PulseServer.h"

namespace fs = std::filesystem;

namespace {

struct Figures {
    double wall = 0, cpu = 0, peakMiB = 0;
    int status = 0;
};

using Command = std::vector<std::string>;

// One run of `command` through measured_run, with `home` as its home.
Figures measure(const Command& command, const fs::path& home) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        std::vector<char*> argv{const_cast<char*>(MEASURED_RUN)};
        for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(MEASURED_RUN, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Figures f;
    long peakKiB = 0;
    std::istringstream line(text);
    if (!(line >> f.wall >> f.cpu >> peakKiB >> f.status)) throw std::runtime_error("measured_run failed: " + text);
    f.peakMiB = static_cast<double>(peakKiB) / 1024.0;
    return f;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runs(const char* variable = "COMMANDS_BENCH_RUNS", int fallback = 11) {
    if (const char* text = std::getenv(variable)) return std::max(1, std::atoi(text));
    return fallback;
}

// The project's command against the anchor, in turns; the medians as counters.
// `prepare`, when given, runs before each run of the project, unmeasured.
void compare(benchmark::State& state, const Command& project, const Command& anchor, const fs::path& home,
             int pairs = runs(), const std::function<void()>& prepare = {}) {
    for (auto _ : state) {
        if (!prepare) {
            measure(project, home);  // warm-up pair: caches, not counted
            measure(anchor, home);
        }
        std::vector<double> wall, cpu, peak, anchorWall, anchorCpu, anchorPeak, ratio;
        for (int i = 0; i < pairs; ++i) {
            if (prepare) prepare();
            const Figures a = measure(project, home);
            const Figures b = measure(anchor, home);
            // (`doctor` ends with 1 when a check fails, as on a machine without a microphone.)
            if (a.status >= 126) state.SkipWithError(("the command ended with status " + std::to_string(a.status)).c_str());
            wall.push_back(a.wall), cpu.push_back(a.cpu), peak.push_back(a.peakMiB);
            anchorWall.push_back(b.wall), anchorCpu.push_back(b.cpu), anchorPeak.push_back(b.peakMiB);
            ratio.push_back(a.wall / b.wall);
        }
        state.SetIterationTime(median(wall));
        state.counters["wall_ms"] = median(wall) * 1e3;
        state.counters["cpu_ms"] = median(cpu) * 1e3;
        state.counters["peak_mib"] = median(peak);
        state.counters["anchor_wall_ms"] = median(anchorWall) * 1e3;
        state.counters["anchor_cpu_ms"] = median(anchorCpu) * 1e3;
        state.counters["anchor_peak_mib"] = median(anchorPeak);
        state.counters["wall_x_anchor"] = median(ratio);
        state.counters["floor_mib"] = measure({"true"}, home).peakMiB;
    }
}

// A home whose configuration switches the language-model back-ends off, with
// an empty recordings root.
struct QuietHome {
    fs::path home;
    fs::path root;
    QuietHome() {
        char pattern[] = "/tmp/scribwell-commands-bench-XXXXXX";
        home = ::mkdtemp(pattern);
        root = home / "Recordings";
        fs::create_directories(root);
        fs::create_directories(home / ".config" / "vesk-scribwell");
        std::ofstream(home / ".config" / "vesk-scribwell" / "config.json")
            << R"({"summary": {"enabled": false}, "speaker_names": {"enabled": false}})";
    }
    ~QuietHome() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

QuietHome& quietHome() {
    static QuietHome home;
    return home;
}

void BM_Start(benchmark::State& state, const std::string& command) {
    auto& home = quietHome();
    Command project{SCRIBWELL_EXE};
    if (command == "help") project.push_back("--help");
    if (command == "doctor") project.push_back("doctor");
    if (command == "sessions_empty") project.insert(project.end(), {"sessions", "--out", home.root.string()});
    compare(state, project, {"/bin/true"}, home.home);
}
BENCHMARK_CAPTURE(BM_Start, help, std::string("help"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, doctor, std::string("doctor"))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, sessions_empty, std::string("sessions_empty"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DoctorAgainstHelp(benchmark::State& state, bool soundServer) {
    auto& home = quietHome();
    std::unique_ptr<testsupport::PulseServer> server;
    if (soundServer) {
        if (!testsupport::PulseServer::available()) return state.SkipWithError("no pulseaudio to answer");
        server = std::make_unique<testsupport::PulseServer>();
    }
    compare(state, {SCRIBWELL_EXE, "doctor"}, {SCRIBWELL_EXE, "--help"}, home.home);
}
BENCHMARK_CAPTURE(BM_DoctorAgainstHelp, no_sound_server, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DoctorAgainstHelp, with_sound_server, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Sessions10000(benchmark::State& state) {
    static SessionsBenchRoot root(10000);
    compare(state, {SCRIBWELL_EXE, "sessions", "--out", root.root().string()}, {"ls", "-R", root.root().string()},
            root.home());
}
BENCHMARK(BM_Sessions10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A home with the speech models in its cache and one ten-minute session,
// restored as it was recorded before every run (processing archives the two
// tracks into one M4A).
struct TenMinuteSession {
    QuietHome quiet;
    fs::path dir;
    fs::path pristine;

    TenMinuteSession() {
        const fs::path models = quiet.home / ".local" / "share" / "Brookvoice" / "Models";
        commandsbench::writeRecogniser(models);
        commandsbench::writeDiarizer(models);
        std::ofstream(quiet.home / ".config" / "vesk-scribwell" / "config.json")
            << R"({"summary": {"enabled": false}, "speaker_names": {"enabled": false},
                  "transcription": {"engine": "parakeet", "model": "v2"}})";

        dir = quiet.root / "2026.01.05-1000 Planning";
        fs::create_directories(dir);
        std::ofstream(dir / "meta.json") << R"({"title": "Planning", "started": "2026-01-05T10:00:00Z",
            "duration_seconds": 600, "trigger": "manual", "files": {"mic": "mic.caf", "system": "system.caf"},
            "start_offset_ms": {"mic": 0, "system": 0}})";
        writeTrack(dir / "mic.caf", 1);
        writeTrack(dir / "system.caf", 2);
        pristine = quiet.home / "pristine";
        fs::copy(dir, pristine, fs::copy_options::recursive);
    }

    void restore() const {
        fs::remove_all(dir);
        fs::copy(pristine, dir, fs::copy_options::recursive);
    }

    // Ten minutes at 48 kHz carrying the frame clock the tiny recogniser reads.
    static void writeTrack(const fs::path& path, int channels) {
        const int rate = 48000;
        auto writer = platform::AudioFileWriter::create(path, platform::AudioFileWriter::Format::caf16, rate, channels);
        std::vector<float> block(static_cast<size_t>(rate) * channels);
        for (std::int64_t second = 0; second < 600; ++second) {
            for (std::int64_t i = 0; i < rate; ++i) {
                const float value = commandsbench::clockSample((second * rate + i) / 3);
                for (int c = 0; c < channels; ++c) block[static_cast<size_t>(i * channels + c)] = value;
            }
            writer->write(block.data(), rate);
        }
        writer->close();
    }
};

void BM_ProcessTenMinutes(benchmark::State& state) {
    static TenMinuteSession session;
    compare(state, {SCRIBWELL_EXE, "process", session.dir.string()}, {SCRIBWELL_EXE, "--help"}, session.quiet.home,
            runs("COMMANDS_BENCH_PROCESS_RUNS", 3), [] { session.restore(); });
}
BENCHMARK(BM_ProcessTenMinutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
