// Language folders and the variant download from a model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/Hub/RetryPolicy.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

namespace {

const std::string kRepo = "Ostrelind/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
const std::string kMetadata = R"({"blank_idx": 12})";
const std::string kGoodVocabulary = R"({"0": "a", "12": "<blank>"})";
// The metadata puts the blank at 12, so the "<blank>" under key 5 is the extra one that calls for
// a repair.
const std::string kBadVocabulary = R"({"0": "a", "5": "<blank>", "12": "<blank>"})";

// A file that cannot be read gives "<missing>", so a comparison fails with a readable text.
std::string text(const fs::path& path) { return platform::readFile(path).value_or("<missing>"); }

}  // namespace

TEST(StreamingVariants, LanguageFolders) {
    for (const char* code : {"EN", "en-GB", "english", "de", "pt-BR", "fr", "it", "es"})
        EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    // Codes that are not recognised, the empty one included, land in the multilingual folder. Full
    // names are no general rule: "english" is accepted above, but "spanish" is not, although "es"
    // is.
    for (const char* code : {"ru", "zh", "ja", "", "spanish", "auto"})
        EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
}

// Gives each test its own hub, folder and log. Members are initialised in the order they are
// declared, and some depend on earlier ones: env needs the hub's address, base needs temp and
// variant needs base. Keep that order when adding members.
class StreamingDownload : public ::testing::Test {
protected:
    hubtest::FakeHub hub;
    testsupport::TempDir temp;
    hubtest::LogCapture log;
    platform::Environment::Scope env{{{"REGISTRY_URL", hub.baseUrl()}, {"HF_TOKEN", "tok"}}};
    // Replaces the waiting between attempts with nothing, so the tests with a failing hub do not
    // sit through the retry delays.
    RetryPolicy::SleepOverride noWaiting{[](double, std::stop_token) {}};
    const fs::path base = temp / "Models";
    const fs::path variant = base / "nemotron-multilingual" / "latin" / "560ms";
    int progressCalls = 0;

    ProgressHandler counter() {
        // The handler keeps a pointer to the fixture, so it must not be called after the test has
        // ended.
        return [this](const DownloadProgress&) { ++progressCalls; };
    }

    // The hub also offers a model source and a second language folder, so that a download fetching
    // too much can be noticed. It has no 1120ms variant at all.
    void SetUp() override {
        hub.addFile(kRepo, "latin/560ms/metadata.json", kMetadata);
        hub.addFile(kRepo, "latin/560ms/tokenizer.json", kGoodVocabulary);
        hub.addFile(kRepo, "latin/560ms/encoder.mlmodelc/model.pt", "program");
        hub.addFile(kRepo, "latin/560ms/encoder.mlpackage/model.pt", "source");
        hub.addFile(kRepo, "multilingual/560ms/metadata.json", "{}");
    }
};

TEST_F(StreamingDownload, FetchesTheVariantOnceWithoutModelSources) {
    EXPECT_EQ(Manager::downloadVariant("de", 560, base, counter()), variant);
    EXPECT_EQ(text(variant / "metadata.json"), kMetadata);
    EXPECT_EQ(text(variant / "encoder.mlmodelc" / "model.pt"), "program");
    EXPECT_FALSE(fs::exists(variant / "encoder.mlpackage"));
    // Only the requested language folder may be created, although the hub offers the other one at
    // the same chunk length.
    EXPECT_FALSE(fs::exists(base / "nemotron-multilingual" / "multilingual"));
    EXPECT_GT(progressCalls, 0);
    // The file being absent is not enough: the source must not have been requested either.
    EXPECT_TRUE(hub.requestsTo(".mlpackage").empty());
    EXPECT_TRUE(log.contains("Downloading multilingual variant latin/560ms (.mlmodelc only)..."));

    // Cached and sound: nothing is asked of the hub, nothing reported.
    hub.clearRequests();
    progressCalls = 0;
    // A different code is used on purpose. "EN-us" and "de" share the latin folder, so the cache
    // is found by folder and not by language.
    EXPECT_EQ(Manager::downloadVariant("EN-us", 560, base, counter()), variant);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(log.contains("Using cached multilingual variant at " + variant.string()));

    // A folder with only "metadata.json" also counts as downloaded.
    const fs::path other = base / "nemotron-multilingual" / "multilingual" / "1120ms";
    fs::create_directories(other);
    std::ofstream(other / "metadata.json") << "{}";
    // Neither models nor a vocabulary are there, and the hub could not supply this variant, so the
    // return value has to come from the cache check on "metadata.json".
    EXPECT_EQ(Manager::downloadVariant("ru", 1120, base), other);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StreamingDownload, RepairsAVocabularyThatNamesTheBlankTwice) {
    // The variant is laid out by hand, with "metadata.json" in place so that the call takes the
    // cached path and reaches the vocabulary check. An output stream does not create folders, so
    // they have to exist first.
    fs::create_directories(variant);
    std::ofstream(variant / "metadata.json") << kMetadata;
    std::ofstream(variant / "tokenizer.json") << kBadVocabulary;
    // A set-aside file from an earlier repair must neither block this one nor remain after it.
    std::ofstream(variant / "tokenizer.json.corrupt") << "left over";
    Manager::downloadVariant("de", 560, base);
    EXPECT_EQ(text(variant / "tokenizer.json"), kGoodVocabulary);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    EXPECT_TRUE(hub.requestsTo(".mlpackage").empty());
    EXPECT_TRUE(log.contains("Repaired tokenizer.json for latin/560ms"));

    // A vocabulary naming "<blank>" only at the blank, or under keys that are
    // not numbers, is left alone.
    for (const char* vocabulary : {R"({"12": "<blank>"})", R"({"x": "<blank>", "": "<blank>", "12": "<blank>"})"}) {
        hub.clearRequests();
        std::ofstream(variant / "tokenizer.json") << vocabulary;
        Manager::downloadVariant("de", 560, base);
        // The text comparison below would also pass if the file had been fetched and then
        // discarded, so the absence of requests is checked as well.
        EXPECT_TRUE(hub.requests().empty());
        EXPECT_EQ(text(variant / "tokenizer.json"), vocabulary);
    }
}

TEST_F(StreamingDownload, AFailedRepairKeepsTheCachedVocabulary) {
    fs::create_directories(variant);
    std::ofstream(variant / "metadata.json") << kMetadata;
    std::ofstream(variant / "tokenizer.json") << kBadVocabulary;
    // Answers every request itself; returning true keeps the hub from serving the good vocabulary
    // that SetUp() registered.
    hub.intercept = [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        return true;
    };
    // A failed repair is logged and not thrown: the caller still gets the folder, with the old
    // vocabulary back under its own name and no set-aside copy beside it.
    EXPECT_EQ(Manager::downloadVariant("de", 560, base), variant);
    EXPECT_EQ(text(variant / "tokenizer.json"), kBadVocabulary);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    EXPECT_FALSE(log.startingWith("Could not re-download tokenizer.json (").empty());
}

TEST_F(StreamingDownload, AFailedFirstDownloadIsThrown) {
    hub.intercept = [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        return true;
    };
    // There is no cached folder to fall back on, so the failure has to reach the caller. The hub
    // does hold "multilingual/560ms", so it is the 404 that causes it and not a missing variant.
    EXPECT_THROW(Manager::downloadVariant("ja", 560, base), std::exception);
}
