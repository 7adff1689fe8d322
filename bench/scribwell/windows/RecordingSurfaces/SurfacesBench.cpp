// What the recording surfaces cost while a meeting records: the pill's
// level meter (12 frames a second) and the status window's one-second
// refresh, as a share of one core, against the same span of an idle event
// loop; and one frame of the status window holding a long live transcript,
// against the same window without one. Runs on Qt's offscreen platform
// unless a display is chosen.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextEdit>
#include <QTimer>
#include <cstdlib>

#include "platform/env/Environment.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/LevelMeter.h"
#include "scribwell/windows/RecordingSurfaces/RecordingPill.h"
#include "scribwell/windows/RecordingSurfaces/StatusWindow.h"

using namespace scribwell;

namespace {
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Turns the event loop for `ms` and answers the CPU share of one core used.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double mainThreadShare = 0;

double share(int ms) {
    double before = cpuSeconds();
    double mainBefore = threadSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    mainThreadShare = (threadSeconds() - mainBefore) / (wall.elapsed() / 1000.0) * 100;
    return (cpuSeconds() - before) / (wall.elapsed() / 1000.0) * 100;
}

std::string clock(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

LiveTranscript::Snapshot transcript(int lines) {
    LiveTranscript::Snapshot s;
    s.isRecording = true;
    s.isEnabled = true;
    s.status.kind = LiveTranscript::Status::Kind::live;
    for (int i = 0; i < lines; ++i)
        s.entries.push_back(LiveTranscript::Entry::speech(
            {i % 2 ? LiveTranscript::Speaker::them : LiveTranscript::Speaker::you,
             "Line " + std::to_string(i) + ": and then we went through the numbers for the next quarter once more.",
             i * 4000, i == lines - 1}));
    return s;
}

constexpr int span = 10'000;  // ms of recording per measurement

void IdleEventLoop(benchmark::State& state) {
    share(1500);
    double percent = 0;
    for (auto _ : state) percent = share(span);
    state.counters["core_percent"] = percent;
}

// The status window folded into the pill (the usual case while recording),
// or open beside it (range 1).
void PillMeterAndStatusRefresh(benchmark::State& state) {
    ProcessingReport report;
    StatusWindow window(report);
    RecordingPill pill(true);
    if (state.range(0)) window.panel()->show();
    pill.show(std::nullopt);
    window.update(StatusWindow::State::recording, clock(0));
    int elapsed = 0;
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++elapsed;
        window.update(StatusWindow::State::recording, clock(elapsed));
        window.updateSources(true, elapsed % 3 != 0);
        LevelMeter* meter = pill.content()->meter();
        meter->setActive(true);
        meter->setPaused(false);
        meter->update();
    });
    tick.start();
    share(1500);  // first drawing of each window (fonts, pictures) is not steady cost
    double percent = 0;
    for (auto _ : state) percent = share(span);
    state.counters["core_percent"] = percent;
    state.counters["main_thread_percent"] = mainThreadShare;
    pill.hide();
}

// One frame of the pill's meter: a step and the redraw it causes.
void PillMeterFrame(benchmark::State& state) {
    RecordingPill pill(false);
    pill.show(std::nullopt);
    LevelMeter* meter = pill.content()->meter();
    meter->setActive(true);
    for (auto _ : state) {
        meter->step();
        QApplication::processEvents();
    }
    pill.hide();
}

// One second's refresh of the status window while recording.
void StatusWindowTick(benchmark::State& state) {
    ProcessingReport report;
    StatusWindow window(report);
    if (state.range(0)) window.panel()->show();
    window.update(StatusWindow::State::recording, clock(0));
    QApplication::processEvents();
    int elapsed = 0;
    for (auto _ : state) {
        ++elapsed;
        window.update(StatusWindow::State::recording, clock(elapsed));
        window.updateSources(true, elapsed % 3 != 0);
        QApplication::processEvents();
    }
}

// One frame of the status window: the whole window painted.
void PaintStatusWindow(benchmark::State& state) {
    ProcessingReport report;
    StatusWindow window(report);
    window.panel()->show();
    window.update(StatusWindow::State::recording, clock(754));
    int lines = static_cast<int>(state.range(0));
    if (lines > 0) {
        window.updateLive(transcript(lines));
        QApplication::processEvents();
    }
    for (auto _ : state) {
        window.panel()->repaint();
        QApplication::processEvents();
    }
    state.counters["lines"] = lines;
}

// A new snapshot of a 500-line transcript (the live transcription sends
// one after every change): `LastLineChanges` alternates two snapshots that
// differ only in the provisional last line, the usual case;
// `EverythingChanges` two that differ from the first line on, so the whole
// transcript is laid out again (the reference).
void LiveSnapshot(benchmark::State& state, bool everything) {
    ProcessingReport report;
    StatusWindow window(report);
    window.panel()->show();
    int lines = static_cast<int>(state.range(0));
    auto a = transcript(lines);
    auto b = a;
    if (everything)
        b.entries.front().block.text += " (corrected)";
    else
        b.entries.back().block.text += " and more";
    bool flip = false;
    for (auto _ : state) {
        window.updateLive(flip ? a : b);
        flip = !flip;
        QApplication::processEvents();
    }
}
void LiveSnapshotLastLineChanges(benchmark::State& state) { LiveSnapshot(state, false); }
void LiveSnapshotEverythingChanges(benchmark::State& state) { LiveSnapshot(state, true); }
}  // namespace

BENCHMARK(IdleEventLoop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(PillMeterAndStatusRefresh)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(PillMeterFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(StatusWindowTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(PaintStatusWindow)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(LiveSnapshotLastLineChanges)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(LiveSnapshotEverythingChanges)->Arg(500)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!platform::Environment::get("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    BrandAppearance::shared().apply("light");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
