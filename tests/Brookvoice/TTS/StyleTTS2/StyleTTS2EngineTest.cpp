// The StyleTTS2 engine end to end on generated stage models: the store's
// buckets and all-or-nothing load, bucket downloads from a loopback hub, and
// the manager's text, IPA, token and reference-audio paths.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Brookvoice/Foundation/AudioWAV.h"
#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Manager.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "platform/dispatch/TaskLocal.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/TTS/G2PFixtures.h"
#include "tests/Brookvoice/TTS/StyleTTS2/StyleTTS2Fixtures.h"
#include "tests/support/EnvironmentHome.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;
using Units = platform::ml::MLComputeUnits;

template <class F>
StyleTTS2Error styleError(F&& f) {
    try {
        f();
    } catch (const StyleTTS2Error& e) {
        return e;
    }
    ADD_FAILURE() << "no StyleTTS2Error";
    return StyleTTS2Error::notInitialized();
}

struct Home {
    hubtest::FakeHub hub;
    testsupport::EnvironmentHome home{{{"XDG_CACHE_HOME", ".cache"}}, {{"REGISTRY_URL", hub.baseUrl()}}};
    fs::path models() const { return home.path() / ".cache" / "brookvoice" / "Models"; }
    // Stage models under `root`, the G2P pair and a lexicon in the default root.
    void install(const fs::path& root, bool buckets = false) const {
        styletest::writeRepository(root / "styletts2", buckets);
        const fs::path kokoro = g2ptest::kokoroFolder(home.path());
        g2ptest::writeEnglishModels(kokoro);
        std::ofstream(kokoro / "g2p_vocab.json") << g2ptest::englishVocab;
        std::ofstream(kokoro / "us_lexicon_cache.json")
                << R"({"lower": {"hello": ["h", "ə", "l", "O"], "ab": ["æ", "b"]}, "caseSensitive": {}})";
    }
    fs::path reference(float seconds = 0.5f) const {
        std::vector<float> samples(std::size_t(24000 * seconds));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(float(i) * 0.03f);
        const auto bytes = AudioWAV::data(samples, 24000, false);
        const fs::path file = home.path() / "voice.wav";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }
};

TEST(StyleTTS2ModelStore, BucketsAndAllOrNothingLoads) {
    Home h;
    const fs::path root = h.home.path() / "root";
    styletest::writeRepository(root / "styletts2");
    StyleTTS2ModelStore store(root, Units::cpuAndGPU);
    EXPECT_EQ(styleError([&] { store.bert(); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(styleError([&] { store.bertModel(80); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_TRUE(h.hub.requests().empty());

    // A stage that cannot be loaded: nothing is kept and the next call loads again.
    std::ofstream(root / "styletts2" / "duration_predictor_fp16.mlmodelc" / "model.pt") << "garbage";
    const auto corrupt = styleError([&] { store.loadIfNeeded(); });
    EXPECT_EQ(corrupt.kind(), StyleTTS2Error::Kind::corruptedModel);
    EXPECT_EQ(corrupt.detail(), "duration_predictor_fp16.mlmodelc");
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(styleError([&] { store.textEncoder(); }).kind(), StyleTTS2Error::Kind::notInitialized);
    styletest::writeRepository(root / "styletts2");
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.unitsFor(StyleTTS2ModelStore::Stage::decoderPre), Units::cpuAndNeuralEngine);
    EXPECT_EQ(StyleTTS2ModelStore(root, Units::cpuOnly).unitsFor(StyleTTS2ModelStore::Stage::bert), Units::cpuOnly);
    EXPECT_EQ(store.textEncoder()->configuration().computeUnits, Units::cpuOnly);

    // The bucket table; the bundles come from the hub when missing.
    for (std::int64_t b : {64, 128, 256}) {
        testsupport::TempDir bundles;
        styletest::writeBucketBundle(bundles.path(), b, true);
        styletest::writeBucketBundle(bundles.path(), b, false);
        for (const auto& entry : fs::recursive_directory_iterator(bundles.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            h.hub.addFile("Ostrelind/StyleTTS-2-coreml",
                          "iteration_3/compiled/" + fs::relative(entry.path(), bundles.path()).string(),
                          std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    EXPECT_EQ(store.bertModel(57), store.bert());
    EXPECT_EQ(store.bertModel(0), store.bert());
    EXPECT_EQ(store.samplerModel(-3), store.fusedDiffusionSampler());
    const auto b64 = store.bertModel(58);
    EXPECT_EQ(b64->folder().filename(), "bert_fp16_t64.mlmodelc");
    EXPECT_TRUE(fs::exists(root / "styletts2" / "fused_diffusion_sampler_fp16_t64.mlmodelc"));
    EXPECT_EQ(store.bertModel(64), b64);
    EXPECT_EQ(store.samplerModel(65)->folder().filename(), "fused_diffusion_sampler_fp16_t128.mlmodelc");
    EXPECT_EQ(store.bertModel(256)->folder().filename(), "bert_fp16_t256.mlmodelc");
    EXPECT_EQ(styleError([&] { store.bertModel(257); }).tokenCount(), 257);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(10), 64);

    // Two fetches of one bucket at once: both end with the whole bundles in
    // place and leave no staging folder behind.
    const fs::path twice = h.home.path() / "twice";
    std::string otherFailed;
    std::thread other([&, context = platform::TaskContext::capture()] {
        platform::TaskContext::Scope scope(context);  // the loopback hub
        try {
            StyleTTS2ResourceDownloader::ensureBucket(128, twice);
        } catch (const std::exception& error) {
            otherFailed = error.what();
        }
    });
    EXPECT_NO_THROW(StyleTTS2ResourceDownloader::ensureBucket(128, twice));
    other.join();
    EXPECT_EQ(otherFailed, "");
    for (const std::string& name : ModelNames::StyleTTS2::bucketModels(128))
        EXPECT_TRUE(fs::is_directory(twice / name)) << name;
    for (const auto& entry : fs::directory_iterator(twice))
        EXPECT_NE(entry.path().filename().string().rfind(".fetch-", 0), 0u) << entry.path();

    // A size outside the table, and a bucket the hub lacks.
    EXPECT_EQ(styleError([&] { StyleTTS2ResourceDownloader::ensureBucket(100, root); }).tokenCount(), 100);
    h.hub.intercept = [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        return true;
    };
    const auto missing = styleError([&] { StyleTTS2ResourceDownloader::ensureBucket(64, h.home.path() / "empty"); });
    EXPECT_EQ(missing.kind(), StyleTTS2Error::Kind::downloadFailed);
    EXPECT_EQ(missing.detail().rfind("bucket T=64 bundle ", 0), 0u);

    store.unload();
    EXPECT_EQ(styleError([&] { store.bert(); }).kind(), StyleTTS2Error::Kind::notInitialized);
    EXPECT_EQ(store.repoDir(), root / "styletts2");
}

TEST(StyleTTS2Manager, SpeaksInTheReferenceVoice) {
    Home h;
    h.install(h.models(), true);
    StyleTTS2Manager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(styleError([&] { manager.synthesize("hello", h.reference(), 0.3f, 0.7f, 1); }).kind(),
              StyleTTS2Error::Kind::notInitialized);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    manager.initialize();

    const fs::path voice = h.reference();
    // "hello" → pad + h ə l o ʊ: six tokens, two frames each.
    auto samples = manager.synthesize("hello", voice, 0.0f, 0.0f, 1);
    ASSERT_EQ(samples.size(), std::size_t(6 * styletest::samplesPerToken));
    EXPECT_EQ(samples.front(), 1.0f);  // alpha 0: the reference's half
    const float noise = StyleTTS2NoiseSource(1).nextGaussian();
    EXPECT_FLOAT_EQ(manager.synthesize("hello", voice, 1.0f, 1.0f, 1).front(), noise);
    EXPECT_EQ(manager.synthesize("hello", voice, 1.0f, 1.0f, 0), manager.synthesize("hello", voice, 1.0f, 1.0f, 0xDEADBEEFCAFEBABEull));
    EXPECT_NE(manager.synthesize("hello", voice, 1.0f, 1.0f, 2).front(), noise);

    // An unknown word goes to the grapheme-to-phoneme model (which copies
    // the letters it knows): "cab" → k æ b.
    EXPECT_EQ(manager.synthesize("cab", voice, 0, 0, 1).size(), std::size_t(4 * styletest::samplesPerToken));

    // Long text: passes of at most 255 phoneme characters, joined.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "ab ";
    const auto joined = manager.synthesize(text, voice, 0, 0, 1);
    // 100 × "æb" and 99 spaces: 299 characters in two chunks (the space at
    // the cut goes), each with a pad.
    EXPECT_EQ(joined.size(), std::size_t((298 + 2) * styletest::samplesPerToken));

    // The IPA form is not chunked; the token form takes ids as they are.
    EXPECT_EQ(styleError([&] { manager.synthesizeIPA(std::string(400, 'a'), voice, 0, 0, 1); }).kind(),
              StyleTTS2Error::Kind::noBucketAvailable);
    EXPECT_EQ(manager.synthesize(std::vector<std::int32_t>{43, 44, 45}, voice, 0, 0, 1).size(),
              std::size_t(3 * styletest::samplesPerToken));
    const auto [mel, frames] = manager.referenceMel(voice);
    EXPECT_EQ(frames, 12000 / 300 + 1);
    EXPECT_EQ(manager.synthesize(std::vector<std::int32_t>(58, 43), mel, frames, 0, 0, 1).size(),
              std::size_t(58 * styletest::samplesPerToken));

    std::ofstream(h.home.path() / "noise.wav") << "not audio";
    EXPECT_EQ(styleError([&] { manager.synthesize("hello", h.home.path() / "noise.wav", 0, 0, 1); }).kind(),
              StyleTTS2Error::Kind::unsupportedReferenceAudio);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(styleError([&] { manager.referenceMel(voice); }).kind(), StyleTTS2Error::Kind::notInitialized);
}

TEST(StyleTTS2Manager, CustomFolderBrokenLexiconAndMissingLexicon) {
    Home h;
    // Stage models in a folder of the caller's; the grapheme-to-phoneme
    // model is where the shared model reads it, and the manager finds it.
    const fs::path custom = h.home.path() / "custom";
    h.install(custom);
    std::ofstream(g2ptest::kokoroFolder(h.home.path()) / "us_lexicon_cache.json") << "{broken";
    auto manager = StyleTTS2Manager::downloadAndCreate(custom, Units::cpuOnly);
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(manager->store()->repoDir(), custom / "styletts2");
    // Without the lexicon every word goes to the grapheme-to-phoneme model.
    EXPECT_EQ(manager->synthesize("abc", h.reference(), 0, 0, 1).size(), std::size_t(4 * styletest::samplesPerToken));

    // No lexicon file and none on the hub: initialisation fails.
    fs::remove(g2ptest::kokoroFolder(h.home.path()) / "us_lexicon_cache.json");
    StyleTTS2Manager other(custom);
    const auto error = styleError([&] { other.initialize(); });
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::downloadFailed);
    EXPECT_EQ(error.detail().rfind("us_lexicon_cache.json: ", 0), 0u);
    EXPECT_FALSE(other.isAvailable());
}

}  // namespace
