// The live coordinator over real streaming recognisers on tiny scripted
// models, fed through real live-buffer relays. A chunk is 2560 samples of
// 16 kHz audio (0.16 s); the script puts "hello" and "world" on the first
// chunk's two frames of each recogniser.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionCoordinator.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/Brookvoice/Streaming/StreamingTestSupport.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace std::chrono_literals;
using Coordinator = LiveTranscriptionCoordinator;
using Kind = Coordinator::Status::Kind;
using Speaker = LiveTranscriptState::Speaker;
using Shared = brookvoice::SharedNemotronMultilingualModels;
using Manager = brookvoice::StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kChunk = 2560;

// Makes one full chunk of a tone at the given peak. The frame length is set apart from the
// capacity, since the buffer's size alone does not say how many samples are filled.
std::unique_ptr<PcmBuffer> pcm(float peak) {
    auto buffer = PcmBuffer::make(AudioFormat::monoFloat(16000), kChunk);
    buffer->setFrameLength(kChunk);
    const auto samples = streamtest::tone(kChunk, peak);
    std::copy(samples.begin(), samples.end(), buffer->floatData());
    return buffer;
}

// An open block gets a trailing " …", so a single comparison of lines checks the text, the order
// and whether each block is closed.
std::vector<std::string> lines(const Coordinator::Snapshot& s) {
    std::vector<std::string> out;
    for (const auto& e : s.entries)
        out.push_back(e.isSpeech() ? LiveTranscriptState::rawValue(e.block.speaker) + ": " + e.block.text +
                                         (e.block.isProvisional ? " …" : "")
                                   : "--");
    return out;
}

// Holds model calls while closed.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Starts open, so model calls run straight through until a test closes the gate.
    bool open = true;
    int waiting = 0;

    // The caller counts itself and notifies before it waits, so a test blocked in awaitWaiters
    // learns that the call has arrived. With the gate open the wait returns at once.
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --waiting;
    }
    void set(bool isOpen) {
        std::lock_guard lock(mutex);
        open = isOpen;
        changed.notify_all();
    }
    // Returns once at least this many calls are inside the gate, or false after 60 s. Waiting for
    // the count proves that the recognisers are stalled, which a fixed pause could not.
    bool awaitWaiters(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return waiting >= count; });
    }
};

// Each test creates its coordinator as a local variable, so it is destroyed before these members,
// which its handlers and options reach through "this".
class LiveCoordinator : public ::testing::Test {
protected:
    // Must stay ahead of the store, whose initialiser builds its path from this folder. Members
    // are initialised in the order of their declaration.
    testsupport::TempDir temp;
    LiveTranscriptionModelStore store{temp / "Models"};
    LiveAudioBufferRelay mic, system;
    // Held by the update and attach handlers while they record a snapshot or count a call, and by
    // awaitSnapshot while it reads the newest snapshot.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Coordinator::Snapshot> snapshots;
    int attachedWithSinks = 0, detached = 0;
    // Watches the loaded models without keeping them alive. Once it has expired, nothing holds the
    // set any more.
    std::weak_ptr<const Shared> lastSet;
    std::atomic<int> preloads{0};
    Gate gate;
    // Runs before an encoder call, after the gate. It is read without a lock, so set it before the
    // coordinator is created.
    std::function<void(int)> encoderHook;
    // Stands still until a test moves it, so block starts and the overload window do not depend on
    // how fast the machine is.
    std::atomic<Coordinator::Clock::time_point> clock{Coordinator::Clock::time_point{} + 1h};

    // Writes the scripted models into the "en-US" folder. A test that leaves this call out runs
    // against an empty store.
    void writeModels() {
        speechtest::StreamingFolderSpec spec;
        spec.script = {{0, 0}, {1, 1}};
        speechtest::writeStreamingFolder(store.variantDirectory("en-US"), spec);
    }

    Coordinator::Options options() {
        Coordinator::Options o;
        // Loads the set from the folder as usual, then hooks its encoder. Both speakers share this
        // one encoder, so the gate and the hook apply to either recogniser.
        o.preload = [this](const fs::path& folder) {
            auto set = std::make_shared<Shared>(Manager::preloadShared(folder));
            auto probe = streamtest::probe(set->encoder);
            probe->before = [this](int call) {
                gate.pass();
                if (encoderHook) encoderHook(call);
            };
            // The set is converted to a pointer to const only after the probe is in place. The
            // weak pointer shares its ownership, so it expires with the last user of the set.
            std::shared_ptr<const Shared> shared = set;
            lastSet = shared;
            ++preloads;
            return shared;
        };
        o.now = [this] { return clock.load(); };
        return o;
    }

    Coordinator::UpdateHandler update() {
        return [this](const Coordinator::Snapshot& s) {
            std::lock_guard lock(mutex);
            snapshots.push_back(s);
            changed.notify_all();
        };
    }
    // With sinks, both relays are connected. Without them, an empty sink is installed on each,
    // which disconnects it. The counters tell the two kinds of call apart.
    Coordinator::AttachHandler attach() {
        return [this](std::optional<Coordinator::SessionSinks> sinks) {
            mic.install(sinks ? sinks->mic : LiveAudioBufferRelay::Sink{});
            system.install(sinks ? sinks->system : LiveAudioBufferRelay::Sink{});
            std::lock_guard lock(mutex);
            ++(sinks ? attachedWithSinks : detached);
        };
    }

    // Waits (generously: the machine may be loaded) for a published snapshot.
    Coordinator::Snapshot awaitSnapshot(const std::function<bool(const Coordinator::Snapshot&)>& wanted) {
        std::unique_lock lock(mutex);
        // Only the newest snapshot is examined. A state that is replaced before this thread wakes
        // is missed, so wait for states that last until the test acts again.
        const bool found = changed.wait_for(lock, 60s, [&] { return !snapshots.empty() && wanted(snapshots.back()); });
        std::string shown;
        if (!snapshots.empty())
            for (const auto& line : lines(snapshots.back())) shown += "\n  " + line;
        // A plain expectation, because the function has to return a snapshot. After a timeout the
        // test goes on with the last one, and the message shows what was on screen.
        EXPECT_TRUE(found) << "last status line: " << (snapshots.empty() ? "none" : snapshots.back().status.line())
                           << shown;
        return snapshots.empty() ? Coordinator::Snapshot{} : snapshots.back();
    }
    // Live, with the sinks on both relays (they are attached right after the
    // live status is published).
    void awaitLive() {
        awaitSnapshot(status(Kind::live));
        // Polls for up to 6000 × 10 ms, which is 60 s, since the attach handler does not signal
        // the condition variable.
        for (int i = 0; i < 6000 && !(mic.hasSink() && system.hasSink()); ++i) std::this_thread::sleep_for(10ms);
        // A failure here leaves only this helper. The calling test marks the failure but keeps
        // running.
        ASSERT_TRUE(mic.hasSink() && system.hasSink());
    }
    static std::function<bool(const Coordinator::Snapshot&)> showing(std::vector<std::string> wanted) {
        return [wanted](const Coordinator::Snapshot& s) { return lines(s) == wanted; };
    }
    static std::function<bool(const Coordinator::Snapshot&)> status(Kind kind) {
        return [kind](const Coordinator::Snapshot& s) { return s.status.kind == kind; };
    }
};

TEST_F(LiveCoordinator, PausedThenLiveWithBothSpeakersSilenceClosesABlock) {
    writeModels();
    Coordinator coordinator(store, options());
    // Begins switched off: the recording runs, but the status is paused and no sink is attached
    // until the switch is turned on.
    coordinator.beginRecording(false, "en-US", update(), attach());
    auto s = coordinator.snapshot();
    EXPECT_TRUE(s.isRecording);
    EXPECT_FALSE(s.isEnabled);
    EXPECT_EQ(s.status, Coordinator::Status(Kind::paused));
    EXPECT_FALSE(mic.hasSink());

    coordinator.setEnabled(true, "en-US");
    awaitLive();
    EXPECT_EQ(attachedWithSinks, 1);

    mic.forward(*pcm(0.5f));
    awaitSnapshot(showing({"you: hello world …"}));
    // Moves the clock on before any far-end audio arrives, which gives the "them" block its
    // expected start of 3000 ms.
    clock = clock.load() + 3s;
    system.forward(*pcm(0.5f));
    awaitSnapshot(showing({"you: hello world …", "them: hello world …"}));

    // The microphone's recogniser gives nothing new for two seconds of audio.
    for (int i = 0; i < 14; ++i) mic.forward(*pcm(0.01f));
    // Fourteen chunks of 0.16 s make 2.24 s, just past the two seconds, while twelve would give
    // only 1.92 s. The far end received no further audio, so its block stays open.
    s = awaitSnapshot(showing({"you: hello world", "them: hello world …"}));
    EXPECT_EQ(s.entries[1].block.startMilliseconds, 3000);

    const int detachedBefore = detached;
    coordinator.finishRecording();
    s = coordinator.snapshot();
    EXPECT_FALSE(s.isRecording);
    EXPECT_FALSE(s.isEnabled);
    EXPECT_EQ(s.status, Coordinator::Status(Kind::idle));
    EXPECT_EQ(lines(s), (std::vector<std::string>{"you: hello world", "them: hello world"}));
    // Ending the recording releases the models as well as closing the open blocks.
    EXPECT_TRUE(lastSet.expired());
    EXPECT_EQ(detached, detachedBefore);  // the recording's end removes the handlers without a call
}

TEST_F(LiveCoordinator, MissingModelsAreShownAndNothingIsAttached) {
    Coordinator coordinator(store, options());
    // No models were written, so the missing status is already there when this call returns and no
    // sink is attached.
    coordinator.beginRecording(true, "ru-RU", update(), attach());
    const auto s = coordinator.snapshot();
    EXPECT_EQ(s.status, Coordinator::Status(Kind::modelMissing));
    EXPECT_EQ(s.status.line(), UnpublishedModel::sentence(UnpublishedModel::Which::liveTranscript));
    EXPECT_EQ(attachedWithSinks, 0);
    EXPECT_FALSE(mic.hasSink());
    coordinator.setEnabled(false, "ru-RU");
    EXPECT_EQ(coordinator.snapshot().status, Coordinator::Status(Kind::paused));
}

TEST_F(LiveCoordinator, SwitchedOffWhileLoadingDropsTheLoadedModels) {
    writeModels();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // A promise can be fulfilled only once, so a second load would throw here.
    std::promise<void> preloadStarted;
    auto o = options();
    auto preload = o.preload;
    o.preload = [&, preload](const fs::path& folder) {
        preloadStarted.set_value();
        released.wait();
        return preload(folder);
    };
    Coordinator coordinator(store, o);
    coordinator.beginRecording(true, "en-US", update(), attach());
    preloadStarted.get_future().wait();
    // The load is still held back at this point. Switching off must return without waiting for it,
    // or the release below would never be reached.
    coordinator.setEnabled(false, "en-US");
    release.set_value();
    // The loaded set is dropped, no recogniser is left running.
    coordinator.finishRecording();
    // Exactly one load ran to its end, so the expired pointer below means that the set was dropped
    // and not that it was never made.
    EXPECT_EQ(preloads, 1);
    EXPECT_TRUE(lastSet.expired());
    EXPECT_EQ(attachedWithSinks, 0);
    for (const auto& s : snapshots) EXPECT_NE(s.status.kind, Kind::live);
}

TEST_F(LiveCoordinator, OverloadStopsThePipelineAndSwitchingBackOnCatchesUp) {
    writeModels();
    Coordinator coordinator(store, options());
    coordinator.beginRecording(true, "en-US", update(), attach());
    awaitLive();
    mic.forward(*pcm(0.5f));
    awaitSnapshot(showing({"you: hello world …"}));

    // Both recognisers stall on their next chunk; the queues fill and refuse.
    gate.set(false);
    mic.forward(*pcm(0.5f));
    // Waits until the recogniser has taken its chunk and is held. The queue is then empty, and the
    // counts below are exact.
    ASSERT_TRUE(gate.awaitWaiters(1));
    system.forward(*pcm(0.5f));
    ASSERT_TRUE(gate.awaitWaiters(2));
    // The first queueCapacity chunks fill the microphone's queue and the next 19 are refused, one
    // short of the limit.
    for (std::size_t i = 0; i < Coordinator::queueCapacity + 19; ++i) mic.forward(*pcm(0.5f));
    EXPECT_EQ(coordinator.snapshot().status, Coordinator::Status(Kind::live));  // 19 refusals
    // Moves the first 19 refusals out of the 5 s window. Otherwise the next refusal, on the other
    // speaker's queue, would be the twentieth.
    clock = clock.load() + 5100ms;
    // 19 more, while the earlier ones are older than 5 s: still live.
    for (std::size_t i = 0; i < Coordinator::queueCapacity + 19; ++i) system.forward(*pcm(0.5f));
    EXPECT_EQ(coordinator.snapshot().status, Coordinator::Status(Kind::live));
    // The 19 recent refusals and this one make 20 inside the window, so the pipeline stops. The
    // status is already set when the call returns.
    system.forward(*pcm(0.5f));  // the twentieth within 5 s
    auto s = coordinator.snapshot();
    EXPECT_EQ(s.status, Coordinator::Status(Kind::overloaded));
    EXPECT_EQ(s.status.line(), "stopped \xE2\x80\x94 the computer couldn't keep up");
    EXPECT_EQ(lines(s), (std::vector<std::string>{"you: hello world"}));
    EXPECT_FALSE(mic.hasSink());
    // Lets the two held model calls finish.
    gate.set(true);

    // Switching off and on again starts afresh on the loaded models; the
    // line shown before the overload stays.
    coordinator.setEnabled(false, "en-US");
    coordinator.setEnabled(true, "en-US");
    awaitLive();
    mic.forward(*pcm(0.5f));
    // The restarted recogniser is at the beginning of its script, so the same words come again.
    // They appear after the marker and are not cut against the closed block.
    s = awaitSnapshot(showing({"you: hello world", "--", "you: hello world …"}));
    EXPECT_TRUE(s.isEnabled);
    coordinator.finishRecording();
}

TEST_F(LiveCoordinator, ARecogniserFailureStopsWithItsMessage) {
    writeModels();
    // Calls are counted from 0 across both speakers. The microphone's chunk is call 0 and passes,
    // and the far end's chunk is call 1 and throws.
    encoderHook = [](int call) {
        if (call == 1) throw std::runtime_error("encoder broke");
    };
    Coordinator coordinator(store, options());
    coordinator.beginRecording(true, "en-US", update(), attach());
    awaitLive();
    mic.forward(*pcm(0.5f));
    // This wait fixes the order of the calls. Without it the far end's chunk might reach the
    // encoder first.
    awaitSnapshot(showing({"you: hello world …"}));
    system.forward(*pcm(0.5f));
    const auto s = awaitSnapshot(status(Kind::error));
    EXPECT_EQ(s.status, Coordinator::Status::error("encoder broke"));
    // The failure came from the far end, yet the microphone's block is closed too, because an
    // error stops the whole pipeline.
    EXPECT_EQ(lines(s), (std::vector<std::string>{"you: hello world"}));
    interface_language::Scope russian(InterfaceLanguage::russian);
    // Only the words around the message are translated. The line is built when it is asked for, so
    // a snapshot taken earlier follows the current language.
    EXPECT_EQ(s.status.line(), "остановлена \xE2\x80\x94 encoder broke");
    coordinator.finishRecording();
}

}  // namespace
