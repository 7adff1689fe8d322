// Models fetched from a mirror kept in a folder ("REGISTRY_URL=file:///..."):
// listing, repository and single-file downloads, and what the mirror refuses.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/Hub/AssetDownloader.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Hub/LocalMirror.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/ModelRegistry.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

// Each member builds on the ones above it: the mirror's URL on the temporary folder, the
// environment on that URL. Reordering them would use a member before it exists.
class LocalMirrorTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    // A folder name with a space, written in the URL as "%20".
    const fs::path mirror = dir / "model mirror";
    const std::string base = "file://" + (dir / "model%20mirror").string();
    platform::Environment::Scope env{{{"REGISTRY_URL", base}, {"HF_TOKEN", "tok"}}};
    // Turns the pauses between retries into nothing, so a test that retries does not wait.
    RetryPolicy::SleepOverride noWaiting{[](double, std::stop_token) {}};
    // Beside the mirror and not inside it, so downloaded copies cannot pass for the mirror's own
    // files.
    const fs::path models = dir / "Models";

    // Where the hub's file URL of `path` in `repo` points.
    fs::path inMirror(const std::string& repo, const std::string& path) { return mirror / repo / "resolve/main" / path; }
    void put(const std::string& repo, const std::string& path, const std::string& content) {
        // Opening a stream does not create folders, so they are made first.
        fs::create_directories(inMirror(repo, path).parent_path());
        // The unnamed stream closes at the end of the statement, so the file is complete when
        // put() returns.
        std::ofstream(inMirror(repo, path), std::ios::binary) << content;
    }
};

TEST_F(LocalMirrorTest, ModelsDownloadAndLoadFromTheFolder) {
    const std::string repo = Repo(Repo::diarizer).remotePath();
    // Both bundles are put in place though only one is loaded below, since the download fetches
    // all that the repository's models need.
    for (const auto* bundle : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"})
        speechtest::writeAffineModel(inMirror(repo, bundle), 2.0f, 0.0f);
    put(repo, "README.md", "# not needed");

    std::vector<DownloadProgress> progress;
    auto loaded = ModelHub::loadModels(Repo::diarizer, {"wespeaker_v2.mlmodelc"}, models, MLComputeUnits::cpuOnly,
                                       std::nullopt, [&](const DownloadProgress& p) { progress.push_back(p); });
    // Only the named bundle is loaded, while the loop below finds files of both on disk.
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_TRUE(loaded.at("wespeaker_v2.mlmodelc"));
    // The local folder has a short name of its own; the mirror keeps the repository's full remote
    // path.
    const fs::path folder = models / "speaker-diarization";
    for (const auto* file : {"pyannote_segmentation.mlmodelc/model.pt", "wespeaker_v2.mlmodelc/coremldata.bin"})
        EXPECT_EQ(testsupport::readText(folder / file), testsupport::readText(inMirror(repo, file))) << file;
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    EXPECT_TRUE(log.contains("Downloaded all required models for speaker-diarization"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().phase, DownloadPhase::listing());
    // The final report is full progress in the compiling phase with no model name.
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
    // Nothing is left half-written beside the files.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

TEST_F(LocalMirrorTest, SubFoldersSmallFilesAndAssets) {
    const std::string kokoro = Repo(Repo::kokoro).remotePath();
    put(kokoro, "voices/af.bin", "af");
    put(kokoro, "voices/deep/bf.bin", std::string(200000, 'b'));  // more than one read
    put(kokoro, "us_lexicon_cache.json", "{\"a\":\"b\"}");
    // Paths are kept as in the repository and placed directly under `models`, without a folder for
    // the repository.
    ModelHub::downloadSubdirectory(Repo::kokoro, "voices", models);
    EXPECT_EQ(testsupport::readText(models / "voices/af.bin"), "af");
    EXPECT_EQ(testsupport::readText(models / "voices/deep/bf.bin"), std::string(200000, 'b'));

    const std::string url = ModelRegistry::resolveModel(kokoro, "us_lexicon_cache.json");
    // The registry's address is used as written, so the space stays "%20" in the URL and is
    // decoded only when the file is looked up.
    EXPECT_EQ(url, base + "/" + kokoro + "/resolve/main/us_lexicon_cache.json");
    EXPECT_EQ(ModelHub::fetchFile(url, "lexicon", 2, 0.1), "{\"a\":\"b\"}");
    AppLogger logger("KokoroResources");
    // Runs both ways of storing an asset, from data in memory and by moving a finished file,
    // through the same file URL.
    for (auto mode : {AssetDownloader::TransferMode(AssetDownloader::defaultDataWriter()),
                      AssetDownloader::TransferMode(AssetDownloader::defaultFileMover())}) {
        const fs::path target = dir / "cache/lexicon.json";
        // Clears what the first mode wrote; otherwise the second could pass on the old file.
        fs::remove(target);
        AssetDownloader::ensure({"English lexicon", url, target, false, mode}, HFClient::session(), logger);
        EXPECT_EQ(testsupport::readText(target), "{\"a\":\"b\"}");
    }
    EXPECT_EQ(ModelHub::fetchWithAuth(url).body, "{\"a\":\"b\"}");
}

TEST_F(LocalMirrorTest, WhatTheMirrorRefuses) {
    const std::string repo = Repo(Repo::diarizer).remotePath();
    put(repo, "a.json", "{}");
    // Lies one level above the mirror, just where "/../secret.txt" would lead.
    dir.write("secret.txt", "outside the mirror");

    // A file the mirror lacks is the hub's 404, not retried.
    try {
        // Four attempts are allowed, so the check that nothing was logged as a retry shows that
        // the first answer was final.
        ModelHub::fetchFile(ModelRegistry::resolveModel(repo, "missing.json"), "missing.json", 4, 0.1);
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
    }
    EXPECT_TRUE(log.startingWith("Retrying").empty());
    // A repository the mirror lacks lists as the hub's error answer.
    EXPECT_THROW(ModelHub::download(Repo::vad, models), DownloadError);

    // Sends a bare request, so the mirror's answer can be read as an HTTP status without the
    // download code in between.
    auto status = [](const std::string& url) {
        platform::HttpRequest request;
        request.url = url;
        return HFClient::send(request).status;
    };
    // Shows that an ordinary path works, so the refusals below are due to the paths themselves.
    EXPECT_EQ(status(base + "/" + repo + "/resolve/main/a.json"), 200);
    EXPECT_EQ(status(base + "/" + repo + "/resolve/main"), 404);  // a folder is no file
    // Steps upwards, plain or encoded, an encoded slash, an encoded null byte and a broken escape
    // get 400, which keeps them apart from the 404 of a file that is merely absent.
    for (const std::string escape : {"/%2E%2E/secret.txt", "/../secret.txt", "/x/%2e%2e/../secret.txt", "/a%2Fb", "/a%00",
                                     "/%zz"})
        EXPECT_EQ(status(base + escape), 400) << escape;
    // File URLs outside the mirror's folder are no hub URLs at all.
    for (const std::string& other : {"file://" + (dir / "secret.txt").string(), base + "2/x", std::string("file:///etc/hostname")}) {
        try {
            // Expected to throw before any status exists. The address made of `base` and "2/x"
            // begins with the same text as the mirror's but names the sibling folder "model
            // mirror2", so comparing the beginnings alone would let it in.
            status(other);
            ADD_FAILURE() << other;
        } catch (const platform::NetError& e) {
            EXPECT_EQ(e.code(), platform::UrlErrorCode::unsupportedURL) << other;
        }
    }

    // A folder linked into the mirror is not entered, so a link back to an
    // outer folder cannot make the listing run in circles.
    const std::string kokoro = Repo(Repo::kokoro).remotePath();
    put(kokoro, "voices/af.bin", "af");
    // The link sits in the repository's main folder and points back at that same folder, the
    // shortest possible circle.
    fs::create_directory_symlink(inMirror(kokoro, ""), inMirror(kokoro, "loop"));
    // An empty sub path takes the whole repository, so the link is among the entries met.
    ModelHub::downloadSubdirectory(Repo::kokoro, "", models);
    EXPECT_EQ(testsupport::readText(models / "voices/af.bin"), "af");
    EXPECT_FALSE(fs::exists(models / "loop"));
}

}  // namespace
