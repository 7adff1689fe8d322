/*
 * Covers finding, checking, loading and fetching the model files for recognition, using folders
 * written for each test. Presence checks look at file names that depend on model version and
 * encoder precision, whereas loading and validity checks open the files. Tests that use the
 * default cache location first put an environment scope in place, so that path lookups land in the
 * temporary folder. Download behaviour is tested offline or against a local server, so no outside
 * host is contacted.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/HFClient.h"
#include "TinyAsrBundle.h"
#include "platform/env/Environment.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using asrtest::M;
namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) {
    // Opening an output file doesn't create its folders, so the parents have to exist first.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// This is enough for a presence check, which wants the model folder and this file, but not for
// loading.
void touchModel(const fs::path& folder) { writeText(folder / "coremldata.bin", "{}"); }

asrtest::BundleSpec helloWorldBundle() {
    asrtest::BundleSpec spec;
    spec.script = {{10, 5, 1}, {11, 6, 1}, {20, 7, 2}};
    spec.vocabulary = {{5, M + "Hel"}, {6, "lo"}, {7, M + "world"}};
    return spec;
}

class AsrModelsTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fs::path models() const { return dir.path() / "data" / "Brookvoice" / "Models"; }
    // XDG_DATA_HOME has to match the root that models() is built from; otherwise the code under
    // test and the test would look in different folders.
    platform::Environment::Map environment() const {
        return {{"XDG_DATA_HOME", (dir.path() / "data").string()}, {"HOME", dir.path().string()}};
    }
};

TEST_F(AsrModelsTest, VocabularyShapes) {
    const fs::path folder = dir.path() / "parakeet-tdt-0.6b-v2";
    struct Case {
        std::string text;
        std::optional<Vocabulary> expected;
        std::string failure;
    };
    // In a list the position is the id. In an object the keys are parsed as signed integers, so
    // "+1" becomes 1 and "-2" stays negative, while keys that aren't numbers are skipped. Values
    // are stricter: one that isn't text rejects the whole file.
    const std::vector<Case> cases = {
        {R"(["a", "b", "c"])", Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}, ""},
        {R"({"0": "a", "+1": "b", "-2": "c", "x": "d", "": "e"})", Vocabulary{{0, "a"}, {1, "b"}, {-2, "c"}}, ""},
        {R"(["a", 3])", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"({"1": 2})", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"not json", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
        // A JSON scalar at the top level counts as text that is not a document.
        {"42", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
        {R"("word")", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"},
    };
    for (const auto& c : cases) {
        writeText(folder / "parakeet_vocab.json", c.text);
        if (c.expected) {
            EXPECT_EQ(AsrModels::loadVocabulary(folder, AsrModelVersion::v2), *c.expected) << c.text;
        } else {
            // The call has to throw, and both kind and text are compared, because the text
            // separates a document of the wrong shape from one that can't be parsed.
            try {
                AsrModels::loadVocabulary(folder, AsrModelVersion::v2);
                ADD_FAILURE() << c.text;
            } catch (const AsrModelsError& e) {
                EXPECT_EQ(e.kind(), AsrModelsError::Kind::loadingFailed);
                EXPECT_EQ(e.errorDescription(), c.failure);
            }
        }
    }
    // No such folder was created. The message must give the full path and this version's file
    // name, vocab.json, which differs from the parakeet_vocab.json used above.
    try {
        AsrModels::loadVocabulary(dir.path() / "parakeet-ja", AsrModelVersion::tdtJa);
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.errorDescription(),
                  "ASR model 'vocab.json' not found at: " + (dir.path() / "parakeet-ja" / "vocab.json").string());
    }
}

TEST_F(AsrModelsTest, PresenceChecksFollowVersionAndPrecision) {
    const fs::path v3 = dir.path() / "parakeet-tdt-0.6b-v3";
    // Only the int4 encoder is written at first, so the same folder is complete for int4 and
    // incomplete for int8, which expects Encoder.mlmodelc.
    for (const char* name : {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
        touchModel(v3 / name);
    writeText(v3 / "parakeet_vocab.json", "[]");
    EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    EXPECT_FALSE(AsrModels::modelsExist(v3));  // guessed v3, int8
    // Adding the int8 encoder is the single change that makes the check without arguments succeed,
    // which shows that it settles on int8.
    touchModel(v3 / "Encoder.mlmodelc");
    EXPECT_TRUE(AsrModels::modelsExist(v3));

    const fs::path ja = dir.path() / "parakeet-ja";
    for (const char* name : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"})
        touchModel(ja / name);
    // All four models are in place, but a folder without its vocabulary still counts as
    // incomplete.
    EXPECT_FALSE(AsrModels::modelsExist(ja));
    writeText(ja / "vocab.json", "[]");
    EXPECT_TRUE(AsrModels::modelsExist(ja));
    // A folder with another name is read as its sibling of the expected name.
    EXPECT_TRUE(AsrModels::modelsExist(dir.path() / "elsewhere", AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8));
}

TEST_F(AsrModelsTest, ConfigurationsAndErrorTexts) {
    {
        // With CI present the configuration uses the CPU only; in the next block, without it, the
        // neural engine is allowed. The scope ends with the block, so the setting can't leak into
        // the checks that follow.
        platform::Environment::Scope scope(platform::Environment::Map{{"CI", ""}});
        const auto c = AsrModels::optimizedConfiguration(false);
        EXPECT_EQ(c.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
        EXPECT_FALSE(c.allowLowPrecisionAccumulationOnGPU);
    }
    {
        platform::Environment::Scope scope(platform::Environment::Map{});
        EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    }
    EXPECT_EQ(AsrModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(AsrModelsError::loadingFailed("Failed to load joint model JointDecisionv3.mlmodelc").errorDescription(),
              "Failed to load ASR models: Failed to load joint model JointDecisionv3.mlmodelc");
    EXPECT_EQ(AsrModelsError::modelCompilationFailed("x").errorDescription(),
              "Failed to compile ASR models: x. Try deleting the models and re-downloading.");
    // 9 is none of the named units; the name function must still answer, and it puts the number in
    // the text.
    EXPECT_EQ(platform::ml::computeUnitsName(static_cast<platform::ml::MLComputeUnits>(9)), "unknown(9)");
}

TEST_F(AsrModelsTest, LoadsACachedBundleAndChecksIt) {
    platform::Environment::Scope scope(environment());
    asrtest::writeBundle(models(), helloWorldBundle());
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v2), models() / "parakeet-tdt-0.6b-v2");

    // With no folder given, the default cache directory is used, which the scope above has moved
    // into the temporary folder.
    const auto bundle = AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v2);
    EXPECT_EQ(bundle.version, AsrModelVersion::v2);
    EXPECT_TRUE(bundle.encoder && bundle.preprocessor && bundle.decoder && bundle.joint);
    EXPECT_EQ(bundle.vocabulary.size(), 3u);
    auto asr = AsrManager::create(ASRConfig(), bundle);
    TdtDecoderState state(2);
    EXPECT_EQ(asr->transcribe(asrtest::clockAudio(48000), state).text, "Hello world");

    // Already present: no hub call, the folder comes straight back.
    EXPECT_EQ(AsrModels::download(std::nullopt, false, AsrModelVersion::v2, ParakeetEncoderPrecision::int8),
              models() / "parakeet-tdt-0.6b-v2");

    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    // The file is still there, so a presence check would pass. The validity check has to load the
    // model to notice the damage, and this comes last because the bundle can't be used afterwards.
    writeText(models() / "parakeet-tdt-0.6b-v2" / "Decoder.mlmodelc" / "model.pt", "garbage");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v2, ParakeetEncoderPrecision::int8));
    // No v3 folder was ever written; missing files give false here, not an exception.
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
}

TEST_F(AsrModelsTest, ForcedDownloadStartsFromAnEmptyFolder) {
    platform::Environment::Scope scope(environment());
    const fs::path folder = asrtest::writeBundle(models(), helloWorldBundle());
    // Offline, the hub refuses at once: the folder must already be gone.
    HFClient::setOfflineMode(true);
    // The second argument forces the download. EXPECT_THROW carries on after a mismatch, so the
    // line that switches offline mode back still runs.
    EXPECT_THROW(AsrModels::download(std::nullopt, true, AsrModelVersion::v2, ParakeetEncoderPrecision::int8),
                 DownloadError);
    // Offline mode is a static setting and outlasts this test. Left on, it would make later tests
    // that need the local server fail.
    HFClient::setOfflineMode(false);
    EXPECT_FALSE(fs::exists(folder / "Decoder.mlmodelc"));
}

TEST_F(AsrModelsTest, FetchesAVocabularyTheModelsCameWithout) {
    testsupport::LoopbackServer server;
    std::vector<std::string> paths;
    // Answers every GET with the same vocabulary and records the path, so a request for anything
    // else would be noticed as well.
    server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        paths.push_back(req.path);
        res.set_content(R"({"5": "▁Hel", "6": "lo", "7": "▁world"})", "application/json");
    });
    server.start();
    auto env = environment();
    // Points the hub at the local server; it has to be in the map before the scope is created from
    // it.
    env["REGISTRY_URL"] = server.baseUrl();
    platform::Environment::Scope scope(env);

    const fs::path folder = asrtest::writeBundle(models(), helloWorldBundle());
    // Only the vocabulary is removed. The models stay, so nothing else needs to be fetched.
    fs::remove(folder / "parakeet_vocab.json");
    const auto bundle = AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v2,
                                                   ParakeetEncoderPrecision::int8);
    // Exactly one request shows that the models already on disk were not downloaded again. ASSERT
    // stops the test here, since reading paths[0] from an empty list would be undefined.
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], "/Ostrelind/parakeet-tdt-0.6b-v2-coreml/resolve/main/parakeet_vocab.json");
    EXPECT_EQ(bundle.vocabulary.at(7), M + "world");
    // The fetched vocabulary is also saved next to the models, so it is there for the next load.
    EXPECT_TRUE(fs::exists(folder / "parakeet_vocab.json"));
}

}  // namespace
