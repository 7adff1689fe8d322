/*
 * Checks that RecordingCheck turns samples into trimmed text through an engine and captures the
 * microphone at the expected rate. The transcription test swaps the registered parakeet factory
 * for a fake whose answer and flags it controls, then looks for leftover scratch files. The
 * capture tests talk to a test PulseAudio server and are skipped without one, except for the check
 * against an unreachable socket, which needs none.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/RecordingCheck/RecordingCheck.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "tests/scribwell/core/Setup/PrivateRuntime.h"
#include "tests/support/PulseServer.h"

namespace fs = std::filesystem;
using namespace scribwell;

namespace {

bool checkScratchLeft() {
    // Each test binds its own runtime folder (PrivateRuntime) before it runs.
    for (const auto& entry : fs::directory_iterator(platform::PrivateTemp::directory()))
        if (entry.path().filename().string().starts_with("scribwell-check-")) return true;
    return false;
}

// Stands in for the Parakeet engine: reports what it was given.
class FakeEngine : public TranscriptionEngine {
public:
    std::vector<TranscriptSegment> answer;
    bool fail = false;
    bool released = false;
    bool sawFile = false;
    const std::string& name() const override { return name_; }
    const std::string& model() const override { return name_; }
    TranscriptionInput input() const override { return TranscriptionInput::mixed; }
    void prepare(std::stop_token) override {}
    std::vector<TranscriptSegment> transcribe(const fs::path& audio, std::stop_token) override {
        // file_size throws when the path does not exist, so the audio has to be on disk by the
        // time the engine is called.
        sawFile = fs::file_size(audio) > 44;  // a WAV header and samples
        if (fail) throw std::runtime_error("engine broke");
        return answer;
    }
    void release() override { released = true; }

private:
    std::string name_ = "parakeet";
};

// Puts one shared fake behind the parakeet factory for as long as the object lives. The registered
// factories outlast a single test, so the destructor puts the old set back. Members are
// initialised before the constructor body runs, so previous holds the set from before the swap.
struct ParakeetStandIn {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    EngineResolver::Factories previous = EngineResolver::factories();
    ParakeetStandIn() {
        auto factories = previous;
        // The pointer is captured by value: the factory keeps the fake alive on its own and
        // returns the same object on each call, so the test can read its flags.
        factories.parakeet = [e = engine] { return e; };
        EngineResolver::registerFactories(factories);
    }
    ~ParakeetStandIn() { EngineResolver::registerFactories(previous); }
};

// Joining puts one space between " hello " and "world\n", and trimming then touches the outer ends
// only. The two inner spaces that remain are the first segment's own and the separator.
TEST(RecordingCheck, joinsSegmentTextsAndTrimsOnlyTheEnds) {
    PrivateRuntime runtime;
    ParakeetStandIn parakeet;
    TranscriptSegment a, b;
    a.text = " hello ";
    b.text = "world\n";
    parakeet.engine->answer = {a, b};
    const std::vector<float> samples(16000, 0.1f);
    // The other factories are left as they were, so getting the fake's answer for all three names
    // shows that each of them ends up at parakeet.
    for (const char* name : {"parakeet", "Whisper", "anything"}) {
        parakeet.engine->released = false;
        EXPECT_EQ(RecordingCheck::transcribe(samples, name), "hello  world") << name;
        EXPECT_TRUE(parakeet.engine->sawFile);
        EXPECT_TRUE(parakeet.engine->released);
    }
    EXPECT_FALSE(checkScratchLeft());

    // An engine's exception reaches the caller and release() is not called on that path, yet the
    // scratch file is still removed.
    parakeet.engine->fail = true;
    parakeet.engine->released = false;
    EXPECT_THROW(RecordingCheck::transcribe(samples, "parakeet"), std::runtime_error);
    EXPECT_FALSE(parakeet.engine->released);
    EXPECT_FALSE(checkScratchLeft());
}

TEST(RecordingCheck, capturesSixteenThousandSamplesASecondAndStopsWhenCancelled) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    testsupport::PulseServer server;
    std::atomic<float> loudest = 0;
    auto samples = RecordingCheck::capture(2, [&](float level) { loudest = std::max(loudest.load(), level); });
    // The test server's microphone plays a 440 Hz sine. A loaded server delivers in bursts, so the
    // count of samples proves little; the sine's period proves the rate: at 16,000 a second (not
    // the source's 48,000) it crosses zero 880 times per 16,000 samples.
    ASSERT_GE(samples.size(), 8000u);
    EXPECT_GT(loudest.load(), 0.01f);
    size_t crossings = 0;
    // Zero counts as positive, so -0.1, 0, 0.1 is one crossing, not two.
    for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    const double perSample = double(crossings) / double(samples.size());
    // 880 / 16000 is 0.055, so 0.045 to 0.065 passes; samples left at 48,000 a second would give
    // about 0.018.
    EXPECT_NEAR(perSample, 880.0 / 16000.0, 0.01) << crossings << " crossings in " << samples.size();

    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(RecordingCheck::capture(10, {}, stop.get_token()), platform::CancelledError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Destroying a joinable thread ends the process. The EXPECT checks above carry on after a
    // failure, so this join is still reached.
    canceller.join();
}

// Without a microphone as the default input nothing is opened: the check
// says so before it records, whatever else the server offers.
TEST(RecordingCheck, opensNothingWithoutAMicrophone) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/socket", 1);
    // This part needs no server, which is why it stands before the skip.
    EXPECT_THROW(RecordingCheck::capture(1, {}), RecordingCheck::Failure);
    ::unsetenv("PULSE_SERVER");

    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    testsupport::PulseServer server;
    struct Case {
        const char* what;
        std::vector<std::string> pactl;
    };
    // The order matters: the cases share one server and each starts from what the last one left.
    // The sine source goes first, leaving the monitor, which then disappears with its sink.
    const Case cases[] = {
        {"an output's monitor as the default input", {"set-default-source", "speakers.monitor"}},
        {"no source but the monitor", {"unload-module", "module-sine-source"}},
        {"no source at all", {"unload-module", "module-null-sink"}},
    };
    for (const auto& c : cases) {
        server.pactl(c.pactl);
        EXPECT_THROW(RecordingCheck::capture(1, {}), RecordingCheck::Failure) << c.what;
    }
    EXPECT_EQ(server.pactl({"list", "short", "sources"}), "");
}

}  // namespace
