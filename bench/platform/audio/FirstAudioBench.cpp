// How soon after a recording stream is asked for its audio begins: when its
// first frame was captured (as the sound server's timing tells) and when it
// reached the program, each from the moment the stream was asked for, over a
// private sound server whose speakers are a null sink (what a machine without
// a sound card plays to). Each turn starts the server afresh and asks for the
// stream at another point of the speakers' cycle; the median and the worst
// turn are reported in milliseconds (began_ms, arrived_ms).
//
// The layouts: the speakers' monitor (the system track) and a microphone that
// remaps it, with the speakers idle; the monitor once the speakers have been
// suspended for idleness; and the monitor while another client already
// listens to it at a low latency.
//
// What the server does there: a null sink that nobody asks a low latency of
// renders two seconds ahead at a time and then sleeps until that is played.
// A stream that asks for less changes the size of the sink's next block, not
// when it comes, and its monitor hands on only what is rendered after the
// stream is there: the first audio of the monitor, and of whatever source is
// made from it, comes when the sink wakes next, anywhere up to two seconds
// after the request. A sink suspended for idleness is resumed as the stream
// is made, before its latency counts, and renders a whole block at once: two
// seconds every time. Only a resume or a rewind of the sink moves its next
// block earlier, and a rewind reaches no further than the block size the
// latest latency asked for. Once a client listens at a low latency, a new
// stream's audio begins within a few tens of milliseconds.
//
//   first_audio_bench --benchmark_filter=...
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "tests/support/PulseServer.h"

namespace {

using Clock = std::chrono::system_clock;

int turns() {
    if (const char* text = std::getenv("FIRST_AUDIO_BENCH_TURNS")) return std::max(1, std::atoi(text));
    return 8;
}

struct FirstAudio {
    double beganMs = 0, arrivedMs = 0;
};

// Opens a stream from `device` as the recorders do and waits for its first
// block: how long after the request its first frame was captured and arrived.
// The speakers' own rate, as the recorders ask for it: a stream at another
// rate has the server change the idle speakers' rate, and so suspend and
// resume them, as it makes the stream.
uint32_t speakersRate(platform::PulseConnection& connection) {
    if (const auto sinks = connection.sinks())
        for (const auto& sink : *sinks)
            if (sink.name == "speakers") return sink.rate;
    return 48000;
}

// Opens a stream from `device` as the recorders do (`fragment` a tenth of a
// second) and waits for its first block: how long after the request its
// first frame was captured and arrived. The stream is kept in `kept`.
std::optional<FirstAudio> firstAudioOf(const std::string& device, std::unique_ptr<platform::PulseRecordStream>& kept,
                                       double fragment = 0.1) {
    auto connection = platform::PulseConnection::connect("first audio bench");
    platform::PulseRecordStream::Options options;
    options.device = device;
    options.rate = speakersRate(*connection);
    options.channels = 2;
    options.fragmentFrames = static_cast<uint32_t>(options.rate * fragment);
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto first = std::make_shared<std::optional<FirstAudio>>();
    const auto asked = Clock::now();
    kept = platform::PulseRecordStream::open(
        connection, options, [state, first, asked](const float*, size_t frames, const platform::PulseRecordStream::Timing& timing) {
            std::lock_guard lock(state->first);
            if (*first || frames == 0) return;
            const auto arrived = Clock::now();
            const auto began = timing.began.value_or(arrived);
            *first = FirstAudio{std::chrono::duration<double, std::milli>(began - asked).count(),
                                std::chrono::duration<double, std::milli>(arrived - asked).count()};
            state->second.notify_all();
        });
    std::unique_lock lock(state->first);
    state->second.wait_for(lock, std::chrono::seconds(10), [&] { return first->has_value(); });
    return *first;
}

// Whether the speakers are suspended, as the server lists them.
bool speakersSuspended(const testsupport::PulseServer& server) {
    const std::string sinks = server.pactl({"list", "short", "sinks"});
    return sinks.find("speakers") != std::string::npos && sinks.find("SUSPENDED") != std::string::npos;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

enum class Layout { idle, remappedMicrophone, suspendedWhenIdle, listenedTo };

void firstAudio(benchmark::State& state, Layout layout) {
    for (auto _ : state) {
        std::vector<double> began, arrived;
        testsupport::PulseServer server;
        for (int turn = 0; turn < turns(); ++turn) {
            std::vector<std::string> modules;
            if (layout == Layout::remappedMicrophone) modules.push_back("module-remap-source source_name=room master=speakers.monitor");
            if (layout == Layout::suspendedWhenIdle) modules.push_back("module-suspend-on-idle timeout=1");
            server.restart(modules);
            // Another client listening at a low latency, once its audio comes.
            std::unique_ptr<platform::PulseRecordStream> listener, stream;
            if (layout == Layout::listenedTo && !firstAudioOf("speakers.monitor", listener, 0.01)) {
                state.SkipWithError("the listener gave no audio within 10 s");
                return;
            }
            if (layout == Layout::suspendedWhenIdle) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!speakersSuspended(server) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // Another point of the speakers' two-second cycle each turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(2000 * turn / turns()));
            const auto first = firstAudioOf(layout == Layout::remappedMicrophone ? "room" : "speakers.monitor", stream);
            if (stream) stream->close();
            if (listener) listener->close();
            if (!first) {
                state.SkipWithError("a stream gave no audio within 10 s");
                return;
            }
            began.push_back(first->beganMs);
            arrived.push_back(first->arrivedMs);
        }
        state.counters["began_ms"] = median(began);
        state.counters["began_worst_ms"] = *std::max_element(began.begin(), began.end());
        state.counters["arrived_ms"] = median(arrived);
        state.counters["arrived_worst_ms"] = *std::max_element(arrived.begin(), arrived.end());
    }
}

}  // namespace

BENCHMARK_CAPTURE(firstAudio, idle_speakers_monitor, Layout::idle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstAudio, microphone_remapping_idle_speakers, Layout::remappedMicrophone)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstAudio, speakers_suspended_when_idle, Layout::suspendedWhenIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstAudio, speakers_already_listened_to, Layout::listenedTo)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
