// One hour (BENCH_SECONDS to change it) of two 48 kHz tracks: mixed and
// resampled to 16 kHz mono, and encoded into the stereo archive, each timed
// against the ffmpeg command doing the same work in the same run.
//   track_archive_bench --benchmark_min_time=1x
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>
#include <algorithm>

#include "platform/media/AudioFileWriter.h"
#include "scribwell/core/Audio/AudioTrackReader.h"
#include "scribwell/core/Audio/TrackCompressor.h"

namespace fs = std::filesystem;

namespace {

// Length of each track; a value below 1, or text that is not a number, becomes 1.
int64_t seconds() {
    const char* text = std::getenv("BENCH_SECONDS");
    return text ? std::max(1L, std::atol(text)) : 3600;
}

// The two source tracks, kept in a fixed temporary folder and not removed, so that later runs can
// skip generating them.
struct Fixture {
    fs::path dir;
    fs::path mic, system;
    Fixture() {
        dir = fs::temp_directory_path() / "scribwell-track-bench";
        fs::create_directories(dir);
        mic = dir / "mic.caf";
        system = dir / "system.caf";
        const int64_t total = seconds() * 48000;
        for (auto [path, freq] : {std::pair{mic, 220.0}, std::pair{system, 330.0}}) {
            // 16-bit mono takes 2 bytes a sample, so an hour is 172800000 samples or 345600000
            // bytes, and a complete file is larger by its header. A track cut short by an
            // interrupted run falls below that and is written again.
            if (fs::exists(path) && fs::file_size(path) > uint64_t(total) * 2) continue;
            auto writer = platform::AudioFileWriter::create(path, platform::AudioFileWriter::Format::caf16, 48000, 1);
            // The fixed seed, set anew for each track, makes the signal the same from run to run;
            // the tracks differ in their tone.
            std::mt19937 rng(1);
            std::normal_distribution<float> noise(0, 0.05f);
            std::vector<float> block(48000);
            // The sine's phase comes from the absolute position at + i, so the tone runs on
            // without a jump between one-second blocks. total is a multiple of 48000, so the last
            // block is full.
            for (int64_t at = 0; at < total; at += 48000) {
                for (int64_t i = 0; i < 48000; ++i)
                    block[i] = 0.3f * float(std::sin(2 * std::numbers::pi * freq * double(at + i) / 48000)) + noise(rng);
                writer->write(block.data(), 48000);
            }
            writer->close();
        }
        // Both contenders read from the page cache, not the disk.
        std::system(("cat '" + mic.string() + "' '" + system.string() + "' > /dev/null").c_str());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The time includes starting the shell and the command, and any non-zero exit status marks the
// benchmark as failed.
void runCommand(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_MixToMono16k(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Streamed one second at a time, as the pipeline consumes it.
        scribwell::AudioTrackReader a(f.mic, 16000, 0), b(f.system, 16000, 0);
        std::vector<float> mix(16000);
        while (true) {
            // Cleared every round because the tracks are added into it; where one track has no
            // samples, the other is mixed with silence.
            std::fill(mix.begin(), mix.end(), 0.0f);
            auto pa = a.next(16000);
            auto pb = b.next(16000);
            // The loop goes on until both tracks have ended, so the longer one is read to its end.
            // A chunk must not exceed the 16000 samples asked for, since its size bounds the index
            // into mix.
            if (!pa && !pb) break;
            if (pa) for (size_t i = 0; i < pa->size(); ++i) mix[i] += (*pa)[i];
            if (pb) for (size_t i = 0; i < pb->size(); ++i) mix[i] += (*pb)[i];
            benchmark::DoNotOptimize(mix.data());
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_MixToMono16k_ffmpeg(benchmark::State& state) {
    auto& f = fixture();
    // normalize=0 makes amix add the inputs without scaling them down, as the loop above does.
    runCommand(state, "ffmpeg -v error -nostdin -y -i '" + f.mic.string() + "' -i '" + f.system.string() +
                          "' -filter_complex amix=inputs=2:normalize=0 -ac 1 -ar 16000 -f f32le /dev/null");
}

void BM_StereoArchive(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Opening the tracks, encoding and writing the file all fall within the timed span.
        scribwell::TrackCompressor::encodeStereo(scribwell::TrackCompressor::StereoTrack{f.mic, 0},
                                                 scribwell::TrackCompressor::StereoTrack{f.system, 0},
                                                 f.dir / "audio.tmp.m4a");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_StereoArchive_ffmpeg(benchmark::State& state) {
    auto& f = fixture();
    // amerge joins the two mono tracks into one stereo stream, and -y lets a repeated run
    // overwrite the earlier output instead of stopping.
    runCommand(state, "ffmpeg -v error -nostdin -y -i '" + f.mic.string() + "' -i '" + f.system.string() +
                          "' -filter_complex '[0:a][1:a]amerge=inputs=2' -c:a aac -b:a 128k '" +
                          (f.dir / "ffmpeg.m4a").string() + "'");
}

}  // namespace

// One iteration each, since a pass works through the full length of both tracks; each benchmark is
// followed by its ffmpeg counterpart.
BENCHMARK(BM_MixToMono16k)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MixToMono16k_ffmpeg)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StereoArchive)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StereoArchive_ffmpeg)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
