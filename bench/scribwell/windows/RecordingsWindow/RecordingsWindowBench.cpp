// The recordings window over a library of 10,000 meetings: how soon the
// first page shows after the window is made, the longest the main thread
// is ever busy while the library is read (every event the application
// delivers is timed), the home page with every meeting listed, and moving
// between two meetings with one-hour transcripts. References from the same
// run: the whole library read at once (what the main thread would wait for
// if the scan ran there), and reading one meeting's files without showing
// them. Each figure is the worst of its rounds, in wall time and in the main
// thread's own processor time (on a loaded machine the first also counts
// the waits for a processor). Runs on Qt's offscreen platform unless a
// display is chosen.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"

using namespace scribwell;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// The processor time the calling thread has used: on a machine shared with
// other work, the wall time of one event also counts the time the thread
// waited for a processor.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Times every event the application delivers on the main thread.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;
    double longestMs = 0, longestCpuMs = 0;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        auto start = Clock::now();
        double cpu = threadCpuMs();
        bool handled = QApplication::notify(receiver, event);
        --depth_;
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        longestCpuMs = std::max(longestCpuMs, threadCpuMs() - cpu);
        return handled;
    }

private:
    int depth_ = 0;
};
TimingApplication* application = nullptr;

std::string transcript(int lines) {
    std::string json = R"({"created_at":"2025-03-04T09:15:00.000Z","engine":"parakeet","model":"","segments":[)";
    for (int s = 0; s < lines; ++s)
        json += std::string(s ? "," : "") + R"({"end_ms":)" + std::to_string(s * 4000 + 3500) + R"(,"speaker":")" +
                (s % 3 == 0 ? "me" : s % 3 == 1 ? "them A" : "them B") + R"(","start_ms":)" + std::to_string(s * 4000) +
                R"(,"text":"A sentence of an ordinary length, spoken in the meeting about the plan and the numbers."})";
    return json + "]}";
}

// A home with 10,000 realistic meetings, two of them an hour long, made once.
class Library {
public:
    Library() {
        char pattern[] = "/tmp/scribwell-recordings-bench-XXXXXX";
        home_ = ::mkdtemp(pattern);
        root_ = home_ / "Recordings";
        fs::create_directories(home_ / ".config" / "vesk-scribwell");
        std::ofstream(home_ / ".config" / "vesk-scribwell" / "config.json") << R"({"summary": {"backend": "auto"}})";
        std::string shortTranscript = transcript(40);
        auto now = std::chrono::system_clock::now();
        for (int i = 0; i < count; ++i) {
            char name[64];
            auto started = now - std::chrono::hours(3 * (count - i));
            std::snprintf(name, sizeof name, "%06d meeting", i);
            fs::path dir = root_ / name;
            fs::create_directories(dir);
            std::string meta = R"({"title":"Meeting )" + std::to_string(i) + R"(","started":")" + isoDateText(started) +
                               R"(","duration_seconds":1800,"trigger":"manual","files":{"mic":"mic.caf"})";
            if (i % 3) meta += R"(,"project":"Team )" + std::to_string(i % 30) + (i % 7 ? "" : "/Sub") + "\"";
            std::ofstream(dir / "meta.json") << meta << "}";
            std::ofstream(dir / "transcript.json") << (i >= count - 2 ? transcript(900) : shortTranscript);
            std::ofstream(dir / "transcript.md") << "# Meeting\n\nme: A sentence.\n";
            std::ofstream(dir / "speakers.json")
                << R"({"created_at":"c","speakers":{"me":{"name":"Ann","source":"config"}}})";
            std::ofstream(dir / "summary.md") << "## Decisions\n\n- Ship on Friday.\n";
        }
    }
    ~Library() {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    static constexpr int count = 10000;
    const fs::path& home() const { return home_; }
    const fs::path& root() const { return root_; }

private:
    fs::path home_, root_;
};

Library& library() {
    static Library made;
    return made;
}

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void turnUntil(const std::function<bool()>& done) {
    while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The reference: every meeting read at once, on the calling thread.
void ScanWholeLibraryAtOnce(benchmark::State& state) {
    Home::Scope scope(Home{library().home(), {}, false, nullptr});
    size_t items = 0;
    for (auto _ : state) items = SessionInventory::scan(library().root()).size();
    state.counters["meetings"] = static_cast<double>(items);
}

void OpenWindowOnTheLibrary(benchmark::State& state) {
    Home::Scope scope(Home{library().home(), {}, false, nullptr});
    // The worst of every round.
    double made = 0, madeCpu = 0, firstPage = 0, complete = 0;
    application->longestMs = application->longestCpuMs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu = threadCpuMs();
        RecordingsWindow window(library().root());
        window.panel->resize(1240, 780);
        window.panel->show();
        made = std::max(made, since(start));
        madeCpu = std::max(madeCpu, threadCpuMs() - cpu);
        turnUntil([&] { return !window.everything.empty(); });
        firstPage = std::max(firstPage, since(start));
        turnUntil([&] { return window.scanning == 0; });
        complete = std::max(complete, since(start));
    }
    // Making the window (its views, before any meeting is read) apart from
    // the longest single event while the library is read.
    state.counters["make_ms"] = made;
    state.counters["make_cpu_ms"] = madeCpu;
    state.counters["first_page_ms"] = firstPage;
    state.counters["whole_library_ms"] = complete;
    state.counters["longest_event_ms"] = application->longestMs;
    state.counters["longest_event_cpu_ms"] = application->longestCpuMs;
}

// Switching to the home page with all 10,000 meetings listed, and back.
void HomePageWithEveryMeeting(benchmark::State& state) {
    Home::Scope scope(Home{library().home(), {}, false, nullptr});
    RecordingsWindow window(library().root());
    window.panel->resize(1240, 780);
    window.panel->show();
    turnUntil([&] { return window.scanning == 0; });
    double longest = 0, longestCpu = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu = threadCpuMs();
        window.showSection(RecordingsWindow::Section::home);
        QApplication::processEvents();
        longest = std::max(longest, since(start));
        longestCpu = std::max(longestCpu, threadCpuMs() - cpu);
        window.showSection(RecordingsWindow::Section::library);
        QApplication::processEvents();
    }
    state.counters["home_ms"] = longest;
    state.counters["home_cpu_ms"] = longestCpu;
}

// Moving between two meetings with one-hour transcripts (900 turns).
void SwitchBetweenHourLongMeetings(benchmark::State& state) {
    Home::Scope scope(Home{library().home(), {}, false, nullptr});
    RecordingsWindow window(library().root());
    window.panel->resize(1240, 780);
    window.panel->show();
    turnUntil([&] { return window.scanning == 0; });
    auto a = window.everything[0], b = window.everything[1];  // newest first: the two long ones
    bool flip = false;
    double longest = 0, longestCpu = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu = threadCpuMs();
        window.open(flip ? a : b);
        QApplication::processEvents();
        longest = std::max(longest, since(start));
        longestCpu = std::max(longestCpu, threadCpuMs() - cpu);
        flip = !flip;
    }
    state.counters["longest_ms"] = longest;
    state.counters["longest_cpu_ms"] = longestCpu;
}

// The reference: reading one such meeting's files without showing them.
void ReadHourLongMeetingFiles(benchmark::State& state) {
    fs::path dir = library().root() / "009999 meeting";
    for (auto _ : state) {
        auto t = Transcript::read(dir);
        auto names = SpeakerNameRecord::read(dir);
        auto md = platform::readFile(dir / "transcript.md");
        auto summary = platform::readFile(dir / "summary.md");
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(names);
    }
}
}  // namespace

BENCHMARK(ScanWholeLibraryAtOnce)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenWindowOnTheLibrary)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(HomePageWithEveryMeeting)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SwitchBetweenHourLongMeetings)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadHourLongMeetingFiles)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!platform::Environment::get("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TimingApplication app(argc, argv);
    application = &app;
    BrandAppearance::shared().apply("light");
    library();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
