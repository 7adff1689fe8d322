// What capture costs.
//
// BM_CaptureBothTracks records the microphone and the system sound into two
// tracks for 30 s against a private sound server and reports the process's
// CPU time over wall time (cpu_percent; the target is under 2 % of one core).
// Its reference, BM_ReceiveOnly, receives the same two streams and drops
// the audio: the difference is what writing tracks, levels and relays add.
// BM_CaptureAgainstReceiveOnly runs the two in turns (CAPTURE_BENCH_PAIRS
// pairs, 5 by default, the reference first in every other pair) and reports
// the medians and the median of the pairwise ratios (x_receive_only; the
// target is at most 1.2), so that a change in the machine's load touches
// both alike.
//
// BM_RelayForward hands 4096-frame buffers to a live sink through the relay
// and counts heap allocations per buffer once warm (allocs_per_buffer; the
// target is 0). Its reference, BM_CopyEachBuffer, makes a fresh copy per
// buffer as a naive hand-over would.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Capture/LiveAudioBufferRelay.h"
#include "scribwell/core/Capture/MicRecorder.h"
#include "scribwell/core/Capture/SystemAudioRecorder.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

namespace {

std::atomic<long> allocations{0};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double recordingSeconds() {
    if (const char* text = std::getenv("CAPTURE_BENCH_SECONDS")) return std::atof(text);
    return 30.0;
}

// A server with a player in the speakers, and a folder for the tracks, for
// the length of one run; neither is part of what a run measures.
struct Stage {
    testsupport::PulseServer server;
    testsupport::TempDir folder;
    pid_t player = -1;
    // The speakers' rate: the system track records their monitor at it.
    uint32_t speakersRate = 0;
    Stage() {
        player = server.spawn({"sh", "-c", "sox -q -n -r 48000 -c 1 -t raw -e float -b 32 - synth 3600 sine 1000 | "
                                           "pacat --playback --device=speakers --latency-msec=20 --raw --format=float32le --rate=48000 --channels=1"});
        // The speakers take the player's rate once it plays: their rate is
        // read after that, or the reference would ask for the one before
        // and have the server resample its stream.
        auto connection = platform::PulseConnection::connect("bench stage");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            auto inputs = connection->sinkInputs();
            if (inputs && !inputs->empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (auto sinks = connection->sinks())
            for (auto& sink : *sinks)
                if (sink.name == "speakers") speakersRate = sink.rate;
        if (speakersRate == 0) throw std::runtime_error("the test server has no speakers");
    }
    ~Stage() { testsupport::PulseServer::stopChild(player); }
};

template <class Body>
void measure(benchmark::State& state, Body body) {
    for (auto _ : state) {
        Stage stage;
        double wall = recordingSeconds();
        double cpuBefore = cpuSeconds();
        auto start = std::chrono::steady_clock::now();
        body(stage, wall);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu = cpuSeconds() - cpuBefore;
        state.SetIterationTime(elapsed);
        state.counters["cpu_percent"] = cpu / elapsed * 100.0;
        state.counters["cpu_seconds"] = cpu;
    }
}

void recordBothTracks(const Stage& stage, double seconds) {
    const auto& dir = stage.folder;
    scribwell::SystemAudioRecorder system;
    scribwell::MicRecorder::Options options;
    options.voiceProcessingSetting = [] { return false; };
    scribwell::MicRecorder mic(options);
    system.start(dir / "system.caf", scribwell::SystemAudioRecorder::Scope::everything());
    mic.start(dir / "mic.caf", {}, [](std::exception_ptr) {});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    mic.stop();
    system.stop();
}

// The streams the recorders open: the default microphone as they ask for it,
// and the speakers' monitor at the speakers' own rate in stereo with tenth-
// of-a-second fragments, as the system track records it.
void receiveOnly(const Stage& stage, double seconds) {
    auto connection = platform::PulseConnection::connect("bench");
    std::atomic<size_t> frames{0};
    platform::PulseRecordStream::Options mic;
    mic.device = "mic";
    mic.fragmentFrames = 4096;
    platform::PulseRecordStream::Options sys;
    sys.device = "speakers.monitor";
    sys.rate = stage.speakersRate;
    sys.channels = 2;
    sys.fragmentFrames = sys.rate / 10;
    auto a = platform::PulseRecordStream::open(connection, mic, [&](const float*, size_t n) { frames += n; });
    auto b = platform::PulseRecordStream::open(connection, sys, [&](const float*, size_t n) { frames += n; });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    a->close();
    b->close();
}

void BM_CaptureBothTracks(benchmark::State& state) { measure(state, recordBothTracks); }
BENCHMARK(BM_CaptureBothTracks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ReceiveOnly(benchmark::State& state) { measure(state, receiveOnly); }
BENCHMARK(BM_ReceiveOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// CPU share of one run of `body`, on a fresh server.
double cpuPercent(const std::function<void(const Stage&, double)>& body) {
    Stage stage;
    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    body(stage, recordingSeconds());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (cpuSeconds() - before) / elapsed * 100.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_CaptureAgainstReceiveOnly(benchmark::State& state) {
    int pairs = 5;
    if (const char* text = std::getenv("CAPTURE_BENCH_PAIRS")) pairs = std::max(1, std::atoi(text));
    for (auto _ : state) {
        std::vector<double> capture, receive, ratio;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < pairs; ++i) {
            // Every other pair the reference goes first, so a machine that
            // grows quieter or busier during the run weighs on neither side.
            if (i % 2 == 0) {
                capture.push_back(cpuPercent(recordBothTracks));
                receive.push_back(cpuPercent(receiveOnly));
            } else {
                receive.push_back(cpuPercent(receiveOnly));
                capture.push_back(cpuPercent(recordBothTracks));
            }
            ratio.push_back(capture.back() / receive.back());
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["cpu_percent"] = median(capture);
        state.counters["receive_only_cpu_percent"] = median(receive);
        state.counters["x_receive_only"] = median(ratio);
        // The spread says how far one run's median can be trusted.
        state.counters["x_lowest"] = *std::min_element(ratio.begin(), ratio.end());
        state.counters["x_highest"] = *std::max_element(ratio.begin(), ratio.end());
    }
}
BENCHMARK(BM_CaptureAgainstReceiveOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

std::unique_ptr<scribwell::PcmBuffer> sampleBuffer() {
    auto buffer = scribwell::PcmBuffer::make(scribwell::AudioFormat::monoFloat(48000), 4096);
    buffer->setFrameLength(4096);
    for (uint32_t i = 0; i < 4096; ++i) buffer->floatData()[i] = static_cast<float>(i % 100) / 100.0f;
    return buffer;
}

void BM_RelayForward(benchmark::State& state) {
    scribwell::LiveAudioBufferRelay relay;
    std::atomic<size_t> seen{0};
    relay.install([&](scribwell::LiveBuffer b) { seen += b->frameLength(); });
    auto buffer = sampleBuffer();
    for (int i = 0; i < 8; ++i) relay.forward(*buffer);  // warm the pool
    long before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(relay.forward(*buffer));
    state.counters["allocs_per_buffer"] = static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RelayForward);

void BM_CopyEachBuffer(benchmark::State& state) {
    auto buffer = sampleBuffer();
    long before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(buffer->copy());
    state.counters["allocs_per_buffer"] = static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CopyEachBuffer);

}  // namespace

// Counting every heap allocation of the process.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
