// Centroid linkage of N embeddings of 256 dimensions, against the reference
// implementation run on the same sizes by a Python script in the same run.
// Counters: ref_seconds (reference wall time of one linkage), ours_bytes and
// ref_peak_bytes (working memory beyond the input points).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "clustering/CentroidLinkage.h"

namespace {

std::vector<double> unitRows(int n, int d) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    std::vector<double> p(static_cast<size_t>(n) * d);
    for (auto& v : p) v = normal(rng);
    for (int i = 0; i < n; ++i) {
        double norm = 0;
        for (int k = 0; k < d; ++k) norm += p[i * d + k] * p[i * d + k];
        for (int k = 0; k < d; ++k) p[i * d + k] /= std::sqrt(norm);
    }
    return p;
}

std::pair<double, double> reference(int n, int d) {
    std::string command = "/usr/bin/python3 " REFERENCE_SCRIPT " " + std::to_string(n) + " " + std::to_string(d);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, -1};
    double seconds = -1, peak = -1;
    if (std::fscanf(pipe, "%lf %lf", &seconds, &peak) != 2) seconds = peak = -1;
    ::pclose(pipe);
    return {seconds, peak};
}

void BM_CentroidLinkage(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), d = 256;
    auto points = unitRows(n, d);
    std::vector<double> out(4 * static_cast<size_t>(n - 1));
    for (auto _ : state) {
        if (compute_centroid_linkage(points.data(), n, d, out.data(), out.size()) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Centroid rows, the grouped copy the scans read, counts and slot maps,
    // list, heap, neighbour/key arrays, merges, output.
    double ours = (n - 1.0) * d * 8 + (n + 7.0) * d * 8 + (2.0 * n) * 4 * 8 + (2.0 * n) * 8 + (n - 1.0) * 16 +
                  (n - 1.0) * 32;
    auto [refSeconds, refPeak] = reference(n, d);
    state.counters["ref_seconds"] = refSeconds;
    state.counters["ours_bytes"] = ours;
    state.counters["ref_peak_bytes"] = refPeak;
}

}  // namespace

BENCHMARK(BM_CentroidLinkage)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
