// Single auxiliary files fetched to a fixed place or into memory.
#include <gtest/gtest.h>

#include "Brookvoice/Hub/AssetDownloader.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

class AssetDownloads : public ::testing::Test {
protected:
    hubtest::FakeHub hub;
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    AppLogger logger{"KokoroResources"};
    const std::string repo = "Ostrelind/kokoro-82m-coreml";
    platform::Environment::Scope env{{{"REGISTRY_URL", hub.baseUrl()}}};

    AssetDownloader::Descriptor lexicon(bool skipIfExists, AssetDownloader::TransferMode mode =
                                                               AssetDownloader::defaultDataWriter()) {
        return {"English lexicon", ModelRegistry::resolveModel(repo, "us_lexicon_cache.json"),
                dir / "cache/kokoro/us_lexicon_cache.json", skipIfExists, std::move(mode)};
    }
};

TEST_F(AssetDownloads, FetchesOnceWhenAskedToSkipAndAgainOtherwise) {
    hub.addFile(repo, "us_lexicon_cache.json", "{\"a\":\"ə\"}");
    auto path = AssetDownloader::ensure(lexicon(true), SessionConfiguration{}, logger);
    EXPECT_EQ(testsupport::readText(path), "{\"a\":\"ə\"}");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Downloading English lexicon\u2026",
                                                        "Cached English lexicon at " + path.string()}));

    dir.write("cache/kokoro/us_lexicon_cache.json", "");
    hub.clearRequests();
    EXPECT_EQ(AssetDownloader::ensure(lexicon(true), SessionConfiguration{}, logger), path);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(testsupport::readText(path), "");

    AssetDownloader::ensure(lexicon(false, AssetDownloader::defaultFileMover()), SessionConfiguration{}, logger);
    EXPECT_EQ(testsupport::readText(path), "{\"a\":\"ə\"}");
    EXPECT_EQ(hub.requests().size(), 1u);
    // No temporary file is left beside the destination.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cache/kokoro"), fs::directory_iterator{}), 1);
}

TEST_F(AssetDownloads, AnythingButSuccessLeavesTheDestinationAlone) {
    dir.write("cache/kokoro/us_lexicon_cache.json", "old");
    for (int status : {404, 304, 500}) {
        SCOPED_TRACE(status);
        hub.intercept = [&](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content("nope", "text/plain");
            return true;
        };
        for (auto mode : {AssetDownloader::TransferMode(AssetDownloader::defaultDataWriter()),
                          AssetDownloader::TransferMode(AssetDownloader::defaultFileMover())}) {
            try {
                AssetDownloader::ensure(lexicon(false, mode), SessionConfiguration{}, logger);
                ADD_FAILURE();
            } catch (const AssetDownloader::Error& e) {
                EXPECT_EQ(e.statusCode(), status);
                EXPECT_EQ(std::string(e.what()),
                          "Unexpected response (status " + std::to_string(status) + ") while downloading English lexicon");
            }
            EXPECT_EQ(testsupport::readText(dir / "cache/kokoro/us_lexicon_cache.json"), "old");
            EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cache/kokoro"), fs::directory_iterator{}), 1);
        }
    }
}

TEST_F(AssetDownloads, FetchDataReturnsTheBodyAsItIs) {
    hub.addFile(repo, "empty.json", "");
    const auto url = ModelRegistry::resolveModel(repo, "empty.json");
    EXPECT_EQ(AssetDownloader::fetchData(url, "empty", SessionConfiguration{}, logger), "");
    EXPECT_THROW(AssetDownloader::fetchData(ModelRegistry::resolveModel(repo, "none"), "none", SessionConfiguration{}, logger),
                 AssetDownloader::Error);
}
