// Importing a one-hour MP3 (BENCH_SECONDS to change it): probe, SHA-256,
// decode, mono mix, AAC "source.m4a" and the record, against the ffmpeg
// command doing the same conversion in the same run. The peak resident
// memory after importing a tenth of the length and then the whole length
// shows that memory does not grow with the file.
//   media_import_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scribwell/core/Import/MediaImportCoordinator.h"
#include "scribwell/core/Import/MediaNormalizer.h"

namespace fs = std::filesystem;

namespace {

int64_t seconds() {
    const char* text = std::getenv("BENCH_SECONDS");
    return text ? std::max(10L, std::atol(text)) : 3600;
}

fs::path folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "scribwell-import-bench";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A stereo 44.1 kHz MP3 at 128 kbit/s of a tone under noise, made once.
fs::path mp3(int64_t length) {
    const fs::path path = folder() / ("talk-" + std::to_string(length) + ".mp3");
    if (!fs::exists(path)) {
        const std::string d = std::to_string(length);
        const std::string command =
            "ffmpeg -v error -nostdin -y -f lavfi -i sine=f=220:d=" + d + ":sample_rate=44100 -f lavfi -i anoisesrc=d=" +
            d + ":a=0.05:r=44100 -filter_complex '[0][1]amix=inputs=2,aformat=channel_layouts=stereo' -c:a libmp3lame "
                "-b:a 128k '" + path.string() + ".part.mp3' && mv '" + path.string() + ".part.mp3' '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    // Both contenders read from the page cache, not the disk.
    std::system(("cat '" + path.string() + "' > /dev/null").c_str());
    return path;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void importOnce(benchmark::State& state, const fs::path& source) {
    const fs::path root = folder() / "root";
    for (auto _ : state) {
        fs::remove_all(root);
        scribwell::MediaImportCoordinator coordinator(root, std::make_shared<scribwell::MediaNormalizer>());
        auto start = std::chrono::steady_clock::now();
        auto result = coordinator.importFiles({scribwell::ImportRequest::manual(source)}, {});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result.imported.size() != 1) state.SkipWithError("the import failed");
    }
    state.counters["peak_rss_MB"] = peakMegabytes();
    state.counters["audio_s"] = double(state.range(0));
}

void BM_ImportTenth(benchmark::State& state) { importOnce(state, mp3(state.range(0))); }

void BM_ImportMp3(benchmark::State& state) { importOnce(state, mp3(state.range(0))); }

void BM_ImportMp3_ffmpeg(benchmark::State& state) {
    const fs::path source = mp3(state.range(0));
    const std::string command = "ffmpeg -v error -nostdin -y -i '" + source.string() + "' -ac 1 -c:a aac '" +
                                (folder() / "ffmpeg.m4a").string() + "'";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace

BENCHMARK(BM_ImportTenth)->Arg(seconds() / 10)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ImportMp3)->Arg(seconds())->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ImportMp3_ffmpeg)->Arg(seconds())->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
