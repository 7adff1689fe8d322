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
//
//   TransducerTurn: the same turn with the transducer recogniser on a
//     generated bundle (the real engine: preprocessor, encoder, prediction
//     and joint networks run through the model runtime, the decoder's loop,
//     the vocabulary), on four seconds of speech. Each turn times the
//     recogniser's own call inside it, so both figures come from the same
//     run and the same audio: "recognizer_ms" (median of the recogniser's
//     own time), "turn_ms" (median from release to paste key) and
//     "overhead_pct", what the dictation path adds to the recogniser's time
//     (median of the per-turn ratios). The target is under 10 %.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "TinyAsrBundle.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Dictation/DictationController.h"
#include "scribwell/core/DictationRecognizers/ParakeetDictation.h"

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
        // A real microphone delivers while the key is held, and each piece is
        // converted as it comes: the key is let go once all of it is in.
        buffer->append(16000, 1, samples->data(), samples->size());
        buffer->drained();
        *delivered = true;
    }
    void stop() override {}
};

struct Hud : DictationHUDSurface {
    void showListening() override {}
    void showTranscribing() override {}
    void showMessage(const std::string&) override {}
    void hide() override {}
    std::string flashed;  // the turn ended with a message instead of a paste
    void flash(const std::string& text, double) override { flashed = text; }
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
    Clock::time_point pastedAt, releasedAt;
    std::vector<float> samples;
    std::atomic<bool> delivered{false};
    PasteInserter inserter{clipboard,
                           [this](std::chrono::milliseconds, std::function<void()> job) { loop.post(std::move(job)); },
                           [] { return true; },
                           [this] {
                               pastedAt = Clock::now();
                               pasted = true;
                               return true;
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
        const auto released = releasedAt = Clock::now();
        controller->route(DictationKeyTracker::Action::stop);
        hud.flashed.clear();
        while (!pasted && hud.flashed.empty()) {
            loop.pump();
            std::this_thread::yield();
        }
        loop.pump();
        if (!pasted) return -1;
        return std::chrono::duration<double>(pastedAt - released).count();
    }
};

// The transducer recogniser, its own time of the last call noted.
struct Timed : DictationRecognizer {
    std::shared_ptr<DictationRecognizer> inner;
    std::atomic<double> last{0};
    Clock::time_point began, ended;
    std::string text;
    explicit Timed(std::shared_ptr<DictationRecognizer> r) : inner(std::move(r)) {}
    std::string name() const override { return inner->name(); }
    void prepare(std::function<void(double)> progress, std::stop_token stop) override { inner->prepare(progress, stop); }
    std::string transcribe(const std::vector<float>& samples, std::stop_token stop) override {
        began = Clock::now();
        auto out = inner->transcribe(samples, stop);
        ended = Clock::now();
        last = std::chrono::duration<double>(ended - began).count();
        text = out;
        return out;
    }
    void release() override { inner->release(); }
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

void BM_TransducerTurn(benchmark::State& state) {
    const std::string M = "\xE2\x96\x81";
    asrtest::BundleSpec bundle;
    bundle.version = brookvoice::AsrModelVersion::v3;
    bundle.mode = asrtest::JointMode::replay;
    bundle.script = {{5, 5}, {6, 6}, {15, 7}, {25, 8}, {35, 9}, {45, 10}};
    bundle.vocabulary = {{5, M + "se"}, {6, "nd"}, {7, M + "the"}, {8, M + "report"}, {9, M + "to"}, {10, "day"}};
    const std::string models = "/tmp/scribwell-dictation-bench-models-" + std::to_string(::getpid());
    auto parakeet = std::make_shared<ParakeetDictation>("parakeet-bench", asrtest::writeBundle(models, bundle));
    auto timed = std::make_shared<Timed>(parakeet);
    std::vector<double> recognised, turns, ratios, before, after;
    {
        // The frame clock the generated models read, under a loud carrier
        // that averages out in every frame, so the turn hears speech.
        auto speech = asrtest::clockAudio(4 * 16000);
        for (size_t i = 0; i < speech.size(); ++i) speech[i] += (i % 2 ? 0.3f : -0.3f);
        Rig rig(timed, speech);
        if (rig.turn() < 0) {  // the first call also warms the models' runtime
            state.SkipWithError(("no paste: " + rig.hud.flashed).c_str());
            return;
        }
        for (auto _ : state) {
            const double turn = rig.turn();
            const double own = timed->last;
            turns.push_back(turn);
            recognised.push_back(own);
            ratios.push_back((turn - own) / own);
            before.push_back(std::chrono::duration<double>(timed->began - rig.releasedAt).count());
            after.push_back(std::chrono::duration<double>(rig.pastedAt - timed->ended).count());
        }
        if (timed->text != "send the report today") state.SkipWithError(("recognised: " + timed->text).c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(models, ec);
    state.counters["recognizer_ms"] = median(recognised) * 1000;
    state.counters["turn_ms"] = median(turns) * 1000;
    state.counters["overhead_pct"] = median(ratios) * 100;
    // Where the path's time goes: release to the recogniser's start, its end to the paste key.
    state.counters["before_ms"] = median(before) * 1000;
    state.counters["after_ms"] = median(after) * 1000;
}

BENCHMARK(BM_TransducerTurn)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_MAIN();
