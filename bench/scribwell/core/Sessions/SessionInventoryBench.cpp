// How long the inventory takes for a recordings root of N session folders.
// The target: 10,000 folders listed (and scanned into items) well under a
// second. Each case reports the time per folder, so growth across the sizes
// shows whether the cost stays linear.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench/scribwell/core/Sessions/SessionsBenchRoot.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Sessions/SessionInventory.h"

namespace fs = std::filesystem;
using scribwell::SessionInventory;

namespace {
using BenchRoot = SessionsBenchRoot;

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
