#include <gtest/gtest.h>

#include <cmath>

#include "scribwell/core/Audio/EchoCancellationError.h"
#include "scribwell/core/Audio/EchoCanceller.h"
#include "scribwell/core/Audio/LocalVQEAssets.h"
#include "scribwell/core/Audio/LocalVQEBackend.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

// Returns a hop of `marker` for every call, so a cleaned sample is told apart
// from a passed-through one; counts its calls.
class MarkerBackend : public EchoCancellationBackend {
public:
    // The counter belongs to the test, since the canceller takes ownership of the backend; it must
    // outlive the canceller.
    explicit MarkerBackend(int* calls, int64_t rate = 16000) : calls_(calls), rate_(rate) {}
    int64_t sampleRate() const override { return rate_; }
    int64_t hopSize() const override { return 256; }
    std::vector<float> process(const std::vector<float>&, const std::vector<float>&) override {
        ++*calls_;
        return std::vector<float>(256, marker);
    }
    // Far outside the range of the test signals, so it can't be mistaken for microphone audio.
    static constexpr float marker = 9.0f;

private:
    int* calls_;
    int64_t rate_;
};

std::vector<float> hop(float value) { return std::vector<float>(256, value); }

// Turns the expected exception into text for comparison. Other exception types aren't caught, so
// they fail the test instead of passing as a message.
std::string errorText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EchoCancellationError& e) {
        return e.what();
    }
    return "no error";
}

fs::path shippedModel() { return fs::path(SCRIBWELL_ECHO_MODEL_SOURCE_PATH); }

}  // namespace

TEST(EchoCanceller, ReturnsEachHopOneCallLateAndFlushesTheLast) {
    int calls = 0;
    EchoCanceller canceller(std::make_unique<MarkerBackend>(&calls));
    int fromProcess = 0;
    for (int i = 0; i < 10; ++i) {
        auto out = canceller.process(hop(0.1f * i), hop(0.5f));
        // The first call has no earlier hop to return.
        if (i == 0) {
            EXPECT_FALSE(out);
        }
        if (out) {
            ++fromProcess;
            EXPECT_EQ(*out, hop(MarkerBackend::marker));
        }
    }
    // Ten hops go in and nine come out here; finish() delivers the tenth, and a second finish()
    // has nothing left to give.
    EXPECT_EQ(fromProcess, 9);
    EXPECT_TRUE(canceller.finish());
    EXPECT_FALSE(canceller.finish());
    EXPECT_EQ(errorText([&] { canceller.process(hop(0), hop(0)); }), "LocalVQE stream was already finished");

    int idle = 0;
    EchoCanceller unfed(std::make_unique<MarkerBackend>(&idle));
    EXPECT_FALSE(unfed.finish());
    // Finishing a stream that never got a hop must not run the backend just to flush it.
    EXPECT_EQ(idle, 0);
}

TEST(EchoCanceller, PassesTheMicrophoneThroughWhileTheFarEndIsSilent) {
    int calls = 0;
    EchoCanceller canceller(std::make_unique<MarkerBackend>(&calls));
    // Never any far end: output is the microphone exactly, one hop late.
    std::vector<float> previous;
    for (int i = 0; i < 5; ++i) {
        // Each hop has its own level, so output that was late by two hops, or not late at all,
        // would not match the previous one.
        auto mic = hop(0.01f * (i + 1));
        auto out = canceller.process(mic, hop(0));
        if (!previous.empty()) {
            // The backend returns 9.0 throughout, so equality with the microphone proves that its
            // output was not used.
            EXPECT_EQ(*out, previous);
        }
        previous = mic;
    }
    EXPECT_EQ(*canceller.finish(), previous);
}

TEST(EchoCanceller, OneSecondOfFarEndSilenceRestoresPassThrough) {
    int calls = 0;
    EchoCanceller canceller(std::make_unique<MarkerBackend>(&calls));
    std::vector<float> outputs;
    std::vector<float> mics;
    auto feed = [&](const std::vector<float>& ref) {
        auto mic = hop(0.25f);
        if (auto out = canceller.process(mic, ref)) outputs.insert(outputs.end(), out->begin(), out->end());
    };
    feed(hop(0.3f));                                // active: cleaned
    for (int i = 0; i < 62; ++i) feed(hop(0));      // 15872 silent samples: still cleaned
    auto half = hop(0);                             // 128 more silent, then 129 onward pass through
    feed(half);
    auto resume = hop(0);
    resume[200] = 0.1f;                             // far end sounds again at sample 200
    feed(resume);
    if (auto out = canceller.finish()) outputs.insert(outputs.end(), out->begin(), out->end());

    // One active hop, 62 silent ones, the half hop and the resuming hop make 65. The first call
    // returned nothing and finish() added the last hop, so an output index equals the input index.
    ASSERT_EQ(outputs.size(), 65u * 256);
    const int64_t silentStart = 256;
    auto at = [&](int64_t silentIndex) { return outputs[silentStart + silentIndex]; };
    EXPECT_EQ(at(0), MarkerBackend::marker);
    EXPECT_EQ(at(15999), MarkerBackend::marker);     // the 16000th silent sample is cleaned
    EXPECT_EQ(at(16000), 0.25f);                    // the 16001st passes through
    const int64_t resumeStart = 64 * 256;
    EXPECT_EQ(outputs[resumeStart + 199], 0.25f);
    EXPECT_EQ(outputs[resumeStart + 200], MarkerBackend::marker);
    // The count restarts at the sound on sample 200 and then covers samples 201 to 255 of that
    // hop, which is 55.
    EXPECT_EQ(canceller.silentReferenceSamples(), 55);
}

TEST(EchoCanceller, RejectsWrongFormatsAndHops) {
    int calls = 0;
    // The backend's format is checked in the constructor, before any audio is fed.
    EXPECT_EQ(errorText([&] { EchoCanceller(std::make_unique<MarkerBackend>(&calls, 48000)); }),
              "unsupported LocalVQE format: 48000 Hz, 256-sample hops");
    EchoCanceller canceller(std::make_unique<MarkerBackend>(&calls));
    EXPECT_EQ(errorText([&] { canceller.process(std::vector<float>(100), hop(0)); }),
              "LocalVQE needs 256 samples per hop; got mic 100, reference 256");
}

TEST(LocalVQEBackend, LoadsAndChecksTheNativeLibrary) {
    testsupport::TempDir dir;
    fs::copy_file(shippedModel(), dir / "model.gguf");
    // One added byte is enough to change the SHA-256 of the model.
    auto bad = dir.write("bad.gguf", testsupport::readText(shippedModel()) + " ");

    // The cases follow the order of the checks. The first has both a bad model and a missing
    // library and must complain about the model, so the hash is verified before the library is
    // loaded.
    struct Case { fs::path library; fs::path model; std::string text; };
    for (const auto& c : std::vector<Case>{
             {dir / "no-such-library.so", bad, "LocalVQE model failed its SHA-256 check: " + bad.string()},
             {dir / "no-such-library.so", dir / "model.gguf", "could not load LocalVQE library at " + (dir / "no-such-library.so").string() + ": "},
             {STANDIN_MISSING_LAST_ERROR_PATH, dir / "model.gguf", "LocalVQE library is missing required symbol localvqe_last_error"},
             {STANDIN_WRONG_RATE_PATH, dir / "model.gguf", "unsupported LocalVQE format: 48000 Hz, 256-sample hops"}}) {
        std::string text = errorText([&] { LocalVQEBackend(c.library, c.model); });
        // Compares the start of the message, because the text after "could not load" ends with a
        // detail from the system's loader.
        EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    }

    LocalVQEBackend nonFinite(STANDIN_NON_FINITE_PATH, dir / "model.gguf");
    EXPECT_EQ(errorText([&] { nonFinite.process(hop(0.1f), hop(0.1f)); }), "LocalVQE returned non-finite audio");
    LocalVQEBackend good(STANDIN_GOOD_PATH, dir / "model.gguf");
    EXPECT_EQ(errorText([&] { good.process(hop(0), std::vector<float>(3)); }),
              "LocalVQE needs 256 samples per hop; got mic 256, reference 3");
}

TEST(LocalVQEAssets, TheBuiltLibraryAndModelAreFoundAndMissingOnesReported) {
    auto urls = LocalVQEAssets::resolve();
    EXPECT_TRUE(fs::exists(urls.library));
    EXPECT_EQ(urls.model.filename(), LocalVQEAssets::modelFileName);
    EXPECT_NO_THROW(LocalVQEBackend(urls.library, urls.model));
    // Both paths are missing here and the library is the one reported; the next check passes a
    // real library to reach the model.
    EXPECT_EQ(errorText([] { LocalVQEAssets::resolve("/nonexistent/lib.so", "/nonexistent/m.gguf"); }),
              "LocalVQE asset is missing: /nonexistent/lib.so");
    EXPECT_EQ(errorText([&] { LocalVQEAssets::resolve(urls.library, "/nonexistent/m.gguf"); }),
              "LocalVQE asset is missing: /nonexistent/m.gguf");
}
