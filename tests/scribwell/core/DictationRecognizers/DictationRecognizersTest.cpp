// The two dictation recognisers on real engines: the transducer recogniser
// on a tiny generated bundle whose joint network replays a script, and the
// GGUF runner through a stand-in library that "hears" loudness.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "TinyAsrBundle.h"
#include "platform/crypto/Sha256.h"
#include "platform/env/Environment.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/Dictation/DictationText.h"
#include "scribwell/core/DictationRecognizers/GigaAMDictation.h"
#include "scribwell/core/DictationRecognizers/ParakeetDictation.h"
#include "tests/scribwell/core/Engines/CountingModelServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

const std::string M = "\xE2\x96\x81";  // word marker

// "Hello world" replayed: each token is emitted only as the n-th one fed to
// a fresh prediction network, so a state carried over from an earlier call
// would silence it.
asrtest::BundleSpec helloWorld() {
    asrtest::BundleSpec bundle;
    bundle.version = brookvoice::AsrModelVersion::v3;
    bundle.mode = asrtest::JointMode::replay;
    bundle.script = {{1, 5}, {2, 6}, {3, 7}};
    bundle.vocabulary = {{5, M + "Hel"}, {6, "lo"}, {7, M + "world"}};
    return bundle;
}

TEST(ParakeetDictation, ShortClipsArePaddedAndEachCallStartsAFreshDecoder) {
    testsupport::TempDir dir;
    const auto folder = asrtest::writeBundle(dir.path() / "models", helloWorld());
    ParakeetDictation recognizer("parakeet-test", folder);
    EXPECT_EQ(recognizer.name(), "parakeet-test");
    EXPECT_THROW(recognizer.transcribe(asrtest::clockAudio(16000), {}), DictationNotReady);

    recognizer.prepare({}, {});
    // 0.4 s carries frames 1 to 3 (the recogniser alone would take it, as it
    // needs 0.3 s); 0.1 s is too short for it and is heard once padded.
    EXPECT_EQ(recognizer.transcribe(asrtest::clockAudio(6400), {}), "Hello world");
    EXPECT_EQ(recognizer.transcribe(asrtest::clockAudio(6400), {}), "Hello world");
    EXPECT_EQ(recognizer.transcribe(asrtest::clockAudio(1600), {}), "");
    EXPECT_EQ(recognizer.transcribe(asrtest::clockAudio(3 * 16000), {}), "Hello world");

    recognizer.release();
    EXPECT_THROW(recognizer.transcribe(asrtest::clockAudio(6400), {}), DictationNotReady);
    recognizer.prepare({}, {});  // prepared again after a release
    EXPECT_EQ(recognizer.transcribe(asrtest::clockAudio(6400), {}), "Hello world");
}

TEST(ParakeetDictation, AModelTheHubCannotGiveIsNamedInPlainWords) {
    testsupport::TempHome dir;
    testsupport::LoopbackServer hub;
    hub.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    hub.start();
    platform::Environment::Scope environment({{"HOME", dir.path().string()}, {"REGISTRY_URL", hub.baseUrl()}});
    ParakeetDictation recognizer("parakeet", std::nullopt);
    try {
        recognizer.prepare({}, {});
        FAIL() << "prepared without models";
    } catch (const UnpublishedModel::Missing& e) {
        // The dictation pane shows this sentence in the interface language.
        EXPECT_EQ(e.which(), UnpublishedModel::Which::parakeetV3);
        EXPECT_STREQ(e.what(), "The Parakeet v3 model is not published for this computer's model runtime; a supplied "
                               "copy goes in ~/.local/share/Brookvoice/Models.");
    }
    EXPECT_THROW(recognizer.transcribe(asrtest::clockAudio(6400), {}), DictationNotReady);
}

struct GigaAMFixture {
    testsupport::TempDir dir;
    fs::path modelDir = dir / "gigaam";
    VerifiedModelStore::Manifest manifest;

    GigaAMFixture() {
        fs::create_directories(modelDir);
        const std::string model = "GGUF tiny model";
        std::ofstream(modelDir / "g.gguf") << model;
        manifest = {"gigaam-test", "g.gguf", std::string(40, '0'), "http://127.0.0.1:1/unused",
                    static_cast<int64_t>(model.size()), platform::Sha256::hex(model)};
    }
    GigaAMDictation recognizer() {
        return GigaAMDictation(GigaAMModelStore(modelDir, manifest), std::make_unique<GigaAMCPPRuntime>(STAND_IN_RUNNER));
    }
};

std::vector<float> tone(double seconds) {
    std::vector<float> out(size_t(seconds * 16000));
    for (size_t i = 0; i < out.size(); ++i) out[i] = 0.3f * float(std::sin(double(i) * 0.05));
    return out;
}
std::vector<float> silence(double seconds) { return std::vector<float>(size_t(seconds * 16000), 0.0f); }
std::vector<float> join(std::vector<std::vector<float>> parts) {
    std::vector<float> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(GigaAMDictation, LongSpeechIsHeardInPiecesCutAtAQuietMoment) {
    GigaAMFixture f;
    auto recognizer = f.recognizer();
    EXPECT_EQ(recognizer.name(), "gigaam-test");
    EXPECT_THROW(recognizer.transcribe(tone(1), {}), DictationNotReady);
    recognizer.prepare({}, {});

    struct Case {
        const char* what;
        std::vector<float> samples;
        std::string text;
    };
    // The pieces' texts are joined as they come; the turn's clean-up tidies the blanks.
    const Case cases[] = {
        {"no samples", {}, ""},
        {"a short phrase", tone(0.5), "loud"},
        {"just under the limit", tone(19.9), "loud"},
        // 25 s: the cut falls in the second of quiet, between the two loud stretches.
        {"loud, quiet, loud", join({tone(16), silence(1), tone(8)}), "loud loud"},
        // Quiet at the cut and after it: the second piece hears nothing.
        {"loud, then quiet", join({tone(17), silence(8)}), "loud"},
    };
    for (const auto& c : cases) EXPECT_EQ(DictationText::cleaned(recognizer.transcribe(c.samples, {})), c.text) << c.what;
}

// Dictation's GigaAM fetches its 272 MB model only where its runner library
// loads: without it, no request reaches the model's server.
TEST(GigaAMDictation, WithoutItsRunnerLibraryNothingIsDownloaded) {
    testsupport::CountingModelServer hub;
    auto& requests = hub.requests;
    testsupport::TempDir dir;
    const auto manifest = hub.manifest("g.gguf");
    auto recognizer = [&](const char* library) {
        return GigaAMDictation(GigaAMModelStore(dir / "gigaam", manifest), std::make_unique<GigaAMCPPRuntime>(library));
    };

    auto missing = recognizer("/nonexistent/libtranscribe.so");
    try {
        missing.prepare({}, {});
        ADD_FAILURE() << "prepared without its library";
    } catch (const GigaAMRuntimeError& e) {
        EXPECT_EQ(e.kind(), GigaAMRuntimeError::Kind::libraryUnavailable);
    }
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(fs::exists(dir / "gigaam" / "g.gguf"));
    EXPECT_THROW(missing.transcribe(tone(1), {}), DictationNotReady);

    // With the library the same store fetches the model, and dictation runs.
    auto working = recognizer(STAND_IN_RUNNER);
    working.prepare({}, {});
    EXPECT_GE(requests, 1);
    EXPECT_EQ(DictationText::cleaned(working.transcribe(tone(0.5), {})), "loud");
}

TEST(GigaAMDictation, AStoppedCallEndsAndAModelThatFailsItsCheckIsNotUsed) {
    GigaAMFixture f;
    auto recognizer = f.recognizer();
    recognizer.prepare({}, {});
    std::stop_source stop;
    stop.request_stop();
    auto spinning = tone(2);
    spinning[0] = 0.125f;  // the stand-in runs until stopped
    EXPECT_ANY_THROW(recognizer.transcribe(spinning, stop.get_token()));
    recognizer.release();
    EXPECT_THROW(recognizer.transcribe(tone(1), {}), DictationNotReady);

    // A model file that no longer matches its digest is fetched again, and the
    // fetch (from a closed port) fails: prepare reports it.
    std::ofstream(f.modelDir / "g.gguf") << "GGUF tampered";
    auto other = f.recognizer();
    EXPECT_ANY_THROW(other.prepare({}, {}));
    EXPECT_THROW(other.transcribe(tone(1), {}), DictationNotReady);
}

}  // namespace
