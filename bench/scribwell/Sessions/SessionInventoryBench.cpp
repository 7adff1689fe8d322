// How long the inventory takes for a recordings root of N session folders.
// The target: 10,000 folders listed (and scanned into items) well under a
// second. Each case reports the time per folder, so growth across the sizes
// shows whether the cost stays linear.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "scribwell/Config/Home.h"
#include "scribwell/Sessions/SessionInventory.h"

namespace fs = std::filesystem;
using scribwell::SessionInventory;

namespace {
// A home with a recordings root of `count` realistic session folders, made once per size.
class BenchRoot {
public:
    explicit BenchRoot(int count) {
        char pattern[] = "/tmp/scribwell-bench-XXXXXX";
        home_ = ::mkdtemp(pattern);
        root_ = home_ / "Recordings";
        fs::create_directories(home_ / ".config" / "vesk-scribwell");
        std::ofstream(home_ / ".config" / "vesk-scribwell" / "config.json") << R"({"summary": {"backend": "auto"}})";
        std::string transcript =
            R"({"created_at":"2025-03-04T09:15:00.000Z","engine":"parakeet","model":"","segments":[)";
        for (int s = 0; s < 40; ++s)
            transcript += std::string(s ? "," : "") + R"({"end_ms":)" + std::to_string(s * 4000 + 3500) +
                          R"(,"speaker":")" + (s % 2 ? "them A" : "me") + R"(","start_ms":)" + std::to_string(s * 4000) +
                          R"(,"text":"a sentence of an ordinary length spoken in the meeting"})";
        transcript += "]}";
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "2025.%02d.%02d-%04d Meeting %d", 1 + i % 12, 1 + i % 28, i % 2400, i);
            fs::path dir = root_ / name;
            fs::create_directories(dir);
            std::ofstream(dir / "meta.json") << R"({"title":"Meeting","started":"2025-03-04T09:15:00Z","duration_seconds":1800,"trigger":"manual","files":{"mic":"mic.m4a"}})";
            std::ofstream(dir / "transcript.json") << transcript;
            std::ofstream(dir / "speakers.json") << R"({"created_at":"c","speakers":{"me":{"name":"Ann","source":"config"}}})";
            std::ofstream(dir / "mic.m4a") << "audio";
        }
        // Folders the inventory must pass over.
        fs::create_directories(root_ / ".import-staging");
        fs::create_directories(root_ / "2026.01.01-0000 recording");
    }
    ~BenchRoot() {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    const fs::path& home() const { return home_; }
    const fs::path& root() const { return root_; }

private:
    fs::path home_, root_;
};

// `fresh` roots are only ever scanned once, so nothing of them is in memory yet.
BenchRoot& rootOf(int count, bool fresh = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<BenchRoot>> roots;
    auto& slot = roots[{count, fresh}];
    if (!slot) slot = std::make_unique<BenchRoot>(count);
    return *slot;
}

void perFolder(benchmark::State& state, int count) {
    state.counters["folders"] = count;
    state.counters["per_folder"] =
        benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
}  // namespace

// The folder list alone: what the sweep and the transcription queue use.
static void BM_SessionFolders(benchmark::State& state) {
    int count = int(state.range(0));
    BenchRoot& root = rootOf(count);
    for (auto _ : state) {
        auto folders = SessionInventory::sessionFolders(root.root());
        if (int(folders.size()) != count) state.SkipWithError("wrong folder count");
        benchmark::DoNotOptimize(folders);
    }
    perFolder(state, count);
}
BENCHMARK(BM_SessionFolders)->Arg(1000)->Arg(3000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Full items: record, transcript, names, steps, size; what `sessions` and the window list.
// Repeated scans of one root (the window rescans on every change).
static void BM_Scan(benchmark::State& state) {
    int count = int(state.range(0));
    BenchRoot& root = rootOf(count);
    scribwell::Home::Scope scope(scribwell::Home{root.home(), scribwell::Home::Environment{}, false, nullptr});
    SessionInventory::scan(root.root());  // warm: later scans of a root are the common case
    for (auto _ : state) {
        auto items = SessionInventory::scan(root.root());
        if (int(items.size()) != count) state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(items);
    }
    perFolder(state, count);
}
BENCHMARK(BM_Scan)->Arg(1000)->Arg(3000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first scan of a root in this process: every transcript is decoded.
static void BM_FirstScan(benchmark::State& state) {
    int count = int(state.range(0));
    BenchRoot& root = rootOf(count, true);
    scribwell::Home::Scope scope(scribwell::Home{root.home(), scribwell::Home::Environment{}, false, nullptr});
    for (auto _ : state) {
        auto items = SessionInventory::scan(root.root());
        if (int(items.size()) != count) state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(items);
    }
    perFolder(state, count);
}
BENCHMARK(BM_FirstScan)->Arg(1000)->Arg(3000)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
