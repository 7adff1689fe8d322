/*
 * Exercises the CTC model loader on disk and over the network, with tiny generated model folders
 * in place of real ones. The fixture points the data directory at a temporary folder and the
 * registry address at an in-process fake hub, so the default cache folder and the downloads stay
 * inside the test. A test typically fills a folder or the hub, loads, then damages or removes a
 * file and checks which error or log line follows. Offline mode is a process-wide switch that
 * tests turn on midway and TearDown turns off.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "Brookvoice/Vocabulary/CtcModels.h"
#include "VocabularyKit.h"
#include "platform/env/Environment.h"
#include "platform/ml/MLError.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/EnvironmentHome.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

namespace {

// Three pieces, which is where the vocabulary size of 3 and the "3 vocab tokens" log line come
// from.
const std::vector<std::string> kLetters = {"a", "b", "c"};

// Opened in binary mode so that model bytes reach the hub unaltered.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Member order matters: `hub` has to exist before `dir`, whose environment takes the hub's
// address, and `models` is built from `dir`.
class CtcModelsTest : public ::testing::Test {
protected:
    hubtest::FakeHub hub;
    hubtest::LogCapture log;
    testsupport::EnvironmentHome dir{{{"XDG_DATA_HOME", "data"}}, {{"REGISTRY_URL", hub.baseUrl()}}};
    // Replaces the pause between retries with nothing, so a failing request does not slow the
    // test.
    RetryPolicy::SleepOverride noWaiting{[](double, std::stop_token) {}};
    const fs::path models = dir / "data" / "Brookvoice" / "Models";

    // Runs even when an assertion ends a test early, so offline mode cannot leak into the next
    // test.
    void TearDown() override { HFClient::setOfflineMode(false); }

    // Serves a complete variant folder from the hub.
    void serve(CtcModelVariant variant) {
        // The hub is given file contents, not paths, so this folder may vanish when the function
        // returns.
        testsupport::TempDir scratch;
        vocabtest::writeCtcFolder(scratch / "v", kLetters, {});
        // The walk is recursive because a compiled model is itself a folder; relative paths keep
        // that nesting on the hub.
        for (const auto& entry : fs::recursive_directory_iterator(scratch / "v"))
            if (entry.is_regular_file())
                hub.addFile(repo(variant).remotePath(), fs::relative(entry.path(), scratch / "v").string(),
                            fileText(entry.path()));
    }
};

TEST_F(CtcModelsTest, VariantsAndTheirFolders) {
    EXPECT_EQ(allCtcModelVariants(), (std::vector<CtcModelVariant>{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b}));
    EXPECT_EQ(ctcModelVariant("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_EQ(ctcModelVariant("ctc06b"), CtcModelVariant::ctc06b);
    // Names are matched with their case.
    EXPECT_EQ(ctcModelVariant("CTC110M"), std::nullopt);
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(repo(CtcModelVariant::ctc110m).rawValue(), "Ostrelind/parakeet-ctc-110m-coreml");
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b), models / "parakeet-ctc-0.6b-coreml");
}

TEST_F(CtcModelsTest, VocabularyShapes) {
    struct Case {
        std::string json;
        std::size_t entries;
    };
    // Only whole-number keys count: "x", " 3" with its blank and the twenty-digit overflow are
    // dropped one by one, while "-1" and "+2" stay. A value that is not a string, or a top level
    // that is not an object, empties the whole vocabulary instead.
    const std::vector<Case> cases = {
        {R"({"0": "a", "x": "b", "2": "c"})", 2},
        {R"({"-1": "a", "+2": "b", " 3": "c", "99999999999999999999": "d"})", 2},
        {R"(["a", "b"])", 0},
        {R"({"0": "a", "1": 5})", 0},
        {"7", 0},
    };
    for (const auto& c : cases) {
        dir.write("v/vocab.json", c.json);
        EXPECT_EQ(CtcModels::loadVocabulary(dir / "v").size(), c.entries) << c.json;
    }
    // Text that is not JSON throws, unlike valid JSON of the wrong shape above, which gives an
    // empty vocabulary.
    dir.write("v/vocab.json", "{not json");
    EXPECT_THROW(CtcModels::loadVocabulary(dir / "v"), nlohmann::json::exception);
    try {
        CtcModels::loadVocabulary(dir / "none");
        ADD_FAILURE();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR model 'vocab.json' not found at: " + (dir / "none" / "vocab.json").string());
    }
}

TEST_F(CtcModelsTest, DirectLoad) {
    const fs::path folder = dir / "direct";
    vocabtest::writeCtcFolder(folder, kLetters, {});
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    // The variant in the result is the one passed in; nothing in the folder decides it.
    const auto loaded = CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
    EXPECT_TRUE(loaded.melSpectrogram && loaded.encoder);
    EXPECT_EQ(loaded.vocabulary.size(), 3u);
    EXPECT_EQ(loaded.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(loaded.configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(loaded.configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(log.contains("CTC models loaded with computeUnits: cpuAndNeuralEngine"));
    EXPECT_TRUE(log.contains("Successfully loaded CTC models directly (3 vocab tokens)"));

    // A broken encoder is tried once more, then its error stands.
    std::ofstream(folder / "AudioEncoder.mlmodelc" / "model.pt") << "garbage";
    EXPECT_THROW(CtcModels::loadDirect(folder, CtcModelVariant::ctc06b), platform::ml::MLError);
    // The log line is the only sign of the second attempt, since the caller sees just the final
    // error.
    EXPECT_TRUE(log.contains("Direct load failed, attempting compilation..."));

    fs::remove_all(folder / "MelSpectrogram.mlmodelc");
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    // The encoder is still garbage at this point, so the message also shows that a missing mel
    // model is reported ahead of a broken encoder.
    try {
        CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
        ADD_FAILURE();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ASR model 'MelSpectrogram' not found at: " + (folder / "MelSpectrogram.mlmodelc").string());
    }
}

TEST_F(CtcModelsTest, DownloadsLoadsAndRecoversFromABrokenCache) {
    serve(CtcModelVariant::ctc110m);
    // No destination means the default cache folder, which the next line spells out.
    const auto loaded = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
    const fs::path folder = models / "parakeet-ctc-110m-coreml";
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    EXPECT_EQ(loaded.vocabulary.size(), 3u);

    // Present: nothing is fetched.
    hub.clearRequests();
    // The request list was just emptied, so one entry would betray a needless fetch.
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m), folder);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.contains("CTC models already present at: " + folder.string()));

    // A damaged model: the folder is purged, fetched again and loaded.
    std::ofstream(folder / "AudioEncoder.mlmodelc" / "model.pt") << "garbage";
    const auto recovered = CtcModels::load(folder, CtcModelVariant::ctc110m);
    EXPECT_TRUE(recovered.encoder);
    EXPECT_FALSE(log.startingWith("First load failed: ").empty());
    EXPECT_TRUE(log.contains("Deleting cache and re-downloading\u2026"));

    // Offline, a damaged model is neither purged nor fetched.
    std::ofstream(folder / "AudioEncoder.mlmodelc" / "model.pt") << "garbage";
    HFClient::setOfflineMode(true);
    EXPECT_THROW(CtcModels::load(folder, CtcModelVariant::ctc110m), platform::ml::MLError);
    // The surviving vocabulary file shows that the folder was not purged.
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_FALSE(log.startingWith("Offline mode: load failed and re-download blocked. ").empty());

    // A forced download removes the folder before anything else.
    EXPECT_THROW(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true), DownloadError);
    // Offline mode is still on, so the fetch fails, but the removal has already happened by then.
    EXPECT_FALSE(fs::exists(folder / "vocab.json"));
}

TEST_F(CtcModelsTest, ModelsWithoutVocabularyFailOnLoad) {
    const fs::path folder = models / "parakeet-ctc-0.6b-coreml";
    vocabtest::writeCtcFolder(folder, kLetters, {});
    fs::remove(folder / "vocab.json");
    // This check wants vocab.json as well as the models, so it is stricter than the one the
    // download makes below.
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    // The hub finds both compiled models and fetches nothing.
    HFClient::setOfflineMode(true);
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc06b), folder);
    // The gap therefore shows up only here, when the vocabulary is read.
    EXPECT_THROW(CtcModels::load(folder, CtcModelVariant::ctc06b), AsrModelsError);
}
