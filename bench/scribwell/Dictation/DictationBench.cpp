// The dictation path's own cost.
//
//   ReleaseToPasteKey: from the key's release to the paste key being sent,
//     with a recogniser that answers at once. The tail after the release
//     (0.15 s, so the last syllable is heard) and the wait between writing
//     the clipboard and the paste key (0.1 s) are deliberate pauses of the
//     design; they are set to zero here, so the figure is the work itself
//     (draining the audio, recognising, replacements, clean-up, history,
//     clipboard and the hops between threads). The target is a median under
//     50 ms. With the pauses the user waits these 250 ms more.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "scribwell/Config/Home.h"
#include "scribwell/Dictation/DictationController.h"

using namespace scribwell;
using Clock = std::chrono::steady_clock;

namespace {

// The main thread of the benchmark: posted jobs and zero-delay timers run in order.
struct Loop {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    void pump() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

struct Instant : DictationRecognizer {
    std::string name() const override { return "instant"; }
    void prepare(std::function<void(double)>, std::stop_token) override {}
    std::string transcribe(const std::vector<float>&, std::stop_token) override { return "send the report today"; }
    void release() override {}
};

struct Audio : DictationAudioSource {
    const std::vector<float>* samples;
    std::atomic<bool>* delivered;
    void start(std::shared_ptr<DictationAudioBuffer> buffer) override {
        buffer->append(16000, 1, samples->data(), samples->size());
        *delivered = true;
    }
    void stop() override {}
};

struct Hud : DictationHUDSurface {
    void showListening() override {}
    void showTranscribing() override {}
    void showMessage(const std::string&) override {}
    void hide() override {}
    void flash(const std::string&, double) override {}
    void push(float) override {}
};

struct Clipboard : DictationClipboard {
    std::string text;
    int64_t count = 0;
    int64_t changeCount() const override { return count; }
    Snapshot snapshot() const override { return std::vector<Item>{{{"text/plain", text}}}; }
    void restore(const std::vector<Item>&) override { ++count; }
    void write(const std::string& t) override {
        text = t;
        ++count;
    }
};

struct Tap : DictationKeyTap {
    bool start() override { return true; }
    void stop() override {}
};

// One controller with everything but the recogniser in memory, and a hand-run main thread.
struct Rig {
    std::string folder = "/tmp/scribwell-dictation-bench-" + std::to_string(::getpid());
    Home::Scope home{Home{folder, Home::Environment{}}};
    Loop loop;
    Hud hud;
    Clipboard clipboard;
    std::atomic<bool> pasted{false};
    Clock::time_point pastedAt;
    std::vector<float> samples;
    std::atomic<bool> delivered{false};
    PasteInserter inserter{clipboard,
                           [this](std::chrono::milliseconds, std::function<void()> job) { loop.post(std::move(job)); },
                           [] { return true; },
                           [this] {
                               pastedAt = Clock::now();
                               pasted = true;
                           },
                           PasteInserter::Timing{std::chrono::milliseconds(0), std::chrono::milliseconds(0)}};
    std::unique_ptr<DictationController> controller;

    Rig(std::shared_ptr<DictationRecognizer> recognizer, std::vector<float> audio) : samples(std::move(audio)) {
        DictationController::Parts p;
        p.hud = &hud;
        p.inserter = &inserter;
        p.timing.shortestHold = std::chrono::milliseconds(0);
        p.timing.tail = std::chrono::milliseconds(0);
        p.history = DictationHistory{folder + "/history.jsonl"};
        p.dictionary = DictationDictionary{folder + "/dictionary.json"};
        p.makeRecognizer = [recognizer](Config::DictationEngine) { return recognizer; };
        p.makeStandaloneAudio = [this] {
            auto a = std::make_shared<Audio>();
            a->samples = &samples;
            a->delivered = &delivered;
            return a;
        };
        p.makeKeyTap = [](const DictationKey&, auto) { return std::make_unique<Tap>(); };
        // The zero-length waits (the tail) run at once; the hold limit and the permission poll never fire.
        p.schedule = [this](std::chrono::milliseconds delay, std::function<void()> job) {
            if (delay.count() == 0) loop.post(std::move(job));
        };
        p.post = [this](std::function<void()> job) { loop.post(std::move(job)); };
        controller = std::make_unique<DictationController>(std::move(p));
        DictationController::Settings s;
        s.enabled = true;
        controller->reloadSettings(s);
        while (controller->status().kind != DictationController::Status::Kind::ready) {
            loop.pump();
            std::this_thread::yield();
        }
    }
    ~Rig() {
        controller.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // One turn: the seconds from release to the paste key.
    double turn() {
        pasted = false;
        delivered = false;
        controller->route(DictationKeyTracker::Action::start);
        // The key is held until the microphone has delivered the speech.
        while (!delivered) std::this_thread::yield();
        loop.pump();
        const auto released = Clock::now();
        controller->route(DictationKeyTracker::Action::stop);
        while (!pasted) {
            loop.pump();
            std::this_thread::yield();
        }
        loop.pump();
        return std::chrono::duration<double>(pastedAt - released).count();
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

void BM_ReleaseToPasteKey(benchmark::State& state) {
    std::vector<float> speech(32000, 0.3f);
    Rig rig(std::make_shared<Instant>(), speech);
    std::vector<double> times;
    for (auto _ : state) times.push_back(rig.turn());
    state.counters["median_ms"] = median(times) * 1000;
}

BENCHMARK(BM_ReleaseToPasteKey)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK_MAIN();
