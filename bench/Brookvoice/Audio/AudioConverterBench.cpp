// One hour (BENCH_SECONDS to change it) of 48 kHz stereo converted to 16 kHz
// mono (both channels averaged), in memory and disk-backed, against the ffmpeg
// command doing the same work in the same run.
//   audio_converter_bench --benchmark_min_time=1x
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Audio/AudioSampleSource.h"
#include "platform/media/AudioFileWriter.h"

namespace fs = std::filesystem;

namespace {

// Text that is not a number reads as 0 and is raised to 1, so there is always at least one second
// of audio.
int64_t seconds() {
    const char* text = std::getenv("BENCH_SECONDS");
    return text ? std::max(1L, std::atol(text)) : 3600;
}

// The file is made on the first call and its path kept for the rest of the process. It stays in
// the temporary directory, where a later run finds it again.
const fs::path& input() {
    static fs::path path = [] {
        fs::path dir = fs::temp_directory_path() / "brookvoice-convert-bench";
        fs::create_directories(dir);
        fs::path file = dir / "stereo48k.wav";
        const int64_t total = seconds() * 48000;
        // A stereo frame of 16-bit samples takes 4 bytes, so an hour needs at least 3600 * 48000 *
        // 4 = 691200000 bytes. A shorter file, such as one left by an interrupted run, is written
        // anew.
        if (!fs::exists(file) || fs::file_size(file) < uint64_t(total) * 4) {
            auto writer = platform::AudioFileWriter::create(file, platform::AudioFileWriter::Format::wav16, 48000, 2);
            std::vector<float> block(48000 * 2);
            for (int64_t at = 0; at < total; at += 48000) {
                for (int64_t i = 0; i < 48000; ++i) {
                    // The phase comes from the position in the whole file, so the tones run on
                    // without a jump between the one-second blocks.
                    block[2 * i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440 * double(at + i) / 48000));
                    block[2 * i + 1] = 0.2f * float(std::sin(2 * std::numbers::pi * 660 * double(at + i) / 48000));
                }
                writer->write(block.data(), 48000);
            }
            writer->close();
        }
        // Every contender reads from the page cache, not the disk.
        std::system(("cat '" + file.string() + "' > /dev/null").c_str());
        return file;
    }();
    return path;
}

// Reports the wall time of fn alone through SetIterationTime, which takes seconds. A benchmark
// using it must be registered with UseManualTime, or these times are not used.
template <class Fn>
void timed(benchmark::State& state, Fn&& fn) {
    input();  // made before the clock starts
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        fn();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_ConvertInMemory(benchmark::State& state) {
    timed(state, [] { benchmark::DoNotOptimize(brookvoice::AudioConverter().resampleAudioFile(input()).size()); });
}

void BM_ConvertDiskBacked(benchmark::State& state) {
    timed(state, [] {
        auto made = brookvoice::AudioSourceFactory().makeDiskBackedSource(input(), 16000);
        // Removing the converted data is part of the measured time.
        made.source.cleanup();
    });
}

void BM_Convert_ffmpeg(benchmark::State& state) {
    // The filter gives both channels the weight 0.5, to match the averaging of the other two
    // benchmarks. The measured time includes starting the shell and the ffmpeg process.
    const std::string command = "ffmpeg -v error -nostdin -y -i '" + input().string() +
                                "' -af 'pan=mono|c0=0.5*c0+0.5*c1' -ar 16000 -f f32le /dev/null";
    timed(state, [&] {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    });
}

}  // namespace

// One pass over the whole input is the measurement, so the library does not repeat it to reach a
// minimum time.
BENCHMARK(BM_ConvertInMemory)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ConvertDiskBacked)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Convert_ffmpeg)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
