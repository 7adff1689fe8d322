// Repository downloads, load-once with purge and retry, and cache clearing,
// against a loopback hub serving tiny generated models.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/Hub/DomainError.h"
#include "Brookvoice/Hub/DownloadError.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

// A file that cannot be opened reads as empty text, so a comparison with the expected content
// fails without an exception.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Joins a loopback hub, a temporary model folder and a log capture. The environment is declared
// after the hub because it needs the address, and `models` after `dir` for the same reason. The
// folder behind `models` does not exist until a test or a download creates it.
class ModelHubTest : public ::testing::Test {
protected:
    hubtest::FakeHub hub;
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    platform::Environment::Scope env{{{"REGISTRY_URL", hub.baseUrl()}, {"HF_TOKEN", "tok"}}};
    // Retries go ahead at once, so failing downloads do not slow the tests.
    RetryPolicy::SleepOverride noWaiting{[](double, std::stop_token) {}};
    std::vector<DownloadProgress> progress;
    const fs::path models = dir / "Models";

    // The handler appends to the fixture's `progress`; a test that makes two calls clears that
    // list in between.
    ProgressHandler recorder() {
        return [this](const DownloadProgress& p) { progress.push_back(p); };
    }

    // Serves a tiny compiled model under `bundle` in a repository (prefix: a sub path).
    void serveModel(const std::string& repo, const std::string& bundle, float scale = 2.0f) {
        // Needed only until the function ends: the hub is given the files' contents as strings,
        // not their paths.
        testsupport::TempDir scratch;
        auto folder = speechtest::writeAffineModel(scratch / "m.mlmodelc", scale, 0.0f);
        // Each file is served under its path relative to the model folder, so model.pt becomes
        // "<bundle>/model.pt" whatever the scratch folder is called.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                hub.addFile(repo, bundle + "/" + fs::relative(entry.path(), folder).string(), fileText(entry.path()));
    }
    // Scale 1 here against 2 for a served model, so a local copy and a served one differ in
    // content.
    void writeLocalModel(const fs::path& folder) { speechtest::writeAffineModel(folder, 1.0f, 0.0f); }
};

TEST_F(ModelHubTest, RepositoryDownloadFetchesOnlyWhatTheModelsNeed) {
    const std::string repo = Repo(Repo::parakeetV2).remotePath();
    for (const auto* bundle : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"})
        hub.addFile(repo, std::string(bundle) + "/coremldata.bin", std::string(bundle) + " description");
    // A file two levels down, to show that the folders inside a needed bundle are followed too.
    hub.addFile(repo, "Encoder.mlmodelc/weights/weight.bin", std::string(4000, 'w'));
    hub.addFile(repo, "parakeet_vocab.json", "{\"0\":\"a\"}");
    hub.addFile(repo, "README.md", "# readme");
    hub.addFile(repo, "Unused.mlmodelc/coremldata.bin", "unused");

    ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, recorder());
    const fs::path folder = models / "parakeet-tdt-0.6b-v2";
    EXPECT_EQ(fileText(folder / "Encoder.mlmodelc/weights/weight.bin"), std::string(4000, 'w'));
    EXPECT_TRUE(fs::exists(folder / "parakeet_vocab.json"));
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    EXPECT_FALSE(fs::exists(folder / "Unused.mlmodelc"));
    // The unneeded bundle is not even listed, so it costs no request at all.
    EXPECT_TRUE(hub.requestsTo("Unused.mlmodelc").empty());

    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // Six files: four descriptions, one weight file and the vocabulary. A repository download ends
    // at 0.5 because loading the models takes the other half of the scale.
    EXPECT_EQ(progress.back(), (DownloadProgress{0.5, DownloadPhase::downloading(6, 6)}));
    // Reports may repeat a fraction but never fall back.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
    EXPECT_TRUE(log.contains("Found 6 files to download"));
    EXPECT_TRUE(log.contains("Downloaded 6/6 files"));
    EXPECT_TRUE(log.contains("Downloaded all required models for parakeet-tdt-0.6b-v2"));

    // A second run lists again but fetches nothing and reports no file.
    hub.clearRequests();
    progress.clear();
    ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, recorder());
    // The listing alone shows that the files on disk are enough, so no content is requested.
    EXPECT_TRUE(hub.requestsTo("/resolve/").empty());
    EXPECT_EQ(progress.size(), 1u);
}

TEST_F(ModelHubTest, VariantSubFolderWithSharedFilesAtTheRoot) {
    const std::string repo = Repo(Repo::parakeetEou160).remotePath();
    // Both variants hold the same bundle names, and each file's text begins with its variant, so a
    // mix-up would show in the content.
    for (const auto* variant : {"160ms", "320ms"})
        for (const auto* bundle : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"})
            hub.addFile(repo, std::string(variant) + "/" + bundle + "/coremldata.bin", std::string(variant) + bundle);
    // Lies at the repository's root, outside any variant, and still has to end up next to the
    // variant's bundles.
    hub.addFile(repo, "vocab.json", "{}");
    hub.addFile(repo, "160ms/config.json", "{\"chunk\":160}");
    hub.addFile(repo, "160ms/other.mlmodelc/weights/weight.bin", "w");
    hub.addFile(repo, "README.md", "# readme");

    ModelHub::download(Repo::parakeetEou160, models);
    const fs::path folder = models / "parakeet-eou-streaming/160ms";
    // The variant's prefix is not doubled: "160ms/decoder.mlmodelc" lands directly in the local
    // 160ms folder.
    EXPECT_EQ(fileText(folder / "decoder.mlmodelc/coremldata.bin"), "160msdecoder.mlmodelc");
    EXPECT_EQ(fileText(folder / "vocab.json"), "{}");
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    // Not one of the three bundles above, yet fetched: inside the variant's folder the selection
    // is wider than at the root.
    EXPECT_TRUE(fs::exists(folder / "other.mlmodelc/weights/weight.bin"));
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    EXPECT_TRUE(hub.requestsTo("320ms").empty());
}

TEST_F(ModelHubTest, AStrayFileWhereABundleFolderBelongsIsReplaced) {
    const std::string repo = Repo(Repo::diarizer).remotePath();
    hub.addFile(repo, "pyannote_segmentation.mlmodelc/coremldata.bin", "seg");
    hub.addFile(repo, "wespeaker_v2.mlmodelc/coremldata.bin", "emb");
    // A plain file holds the name the bundle's folder needs, so the folder cannot be created until
    // the file is gone.
    dir.write("Models/speaker-diarization/wespeaker_v2.mlmodelc", "leftover of an old download");
    ModelHub::download(Repo::diarizer, models);
    EXPECT_EQ(fileText(models / "speaker-diarization/wespeaker_v2.mlmodelc/coremldata.bin"), "emb");
    // The removal is logged, and happens once for the one file in the way.
    EXPECT_EQ(log.startingWith("Removing file blocking directory creation: ").size(), 1u);
}

TEST_F(ModelHubTest, MissingRequiredFileAfterDownloadIsReported) {
    const std::string repo = Repo(Repo::diarizer).remotePath();
    // The hub has one of the two required bundles. Each transfer succeeds, so only the check after
    // the download can notice the gap.
    hub.addFile(repo, "pyannote_segmentation.mlmodelc/coremldata.bin", "x");
    try {
        ModelHub::download(Repo::diarizer, models);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Model file not found: wespeaker_v2.mlmodelc");
    }
}

TEST_F(ModelHubTest, ListedPathsNeverLeaveTheModelFolder) {
    for (const std::string bad : {"../../escape.json", "/etc/escape.json", "a//b.json", "./x.json"}) {
        SCOPED_TRACE(bad);
        hub.intercept = [&](const httplib::Request& req, httplib::Response& res) {
            // Only listings are forged. Other requests go on to the hub, which would serve the
            // file if it were asked.
            if (req.path.find("/api/models/") == std::string::npos) return false;
            nlohmann::json listing = nlohmann::json::array({{{"type", "file"}, {"path", bad}, {"size", 3}}});
            res.set_content(listing.dump(), "application/json");
            return true;
        };
        // The hub really holds a file of that name, so the error comes from the path and not from
        // a failed transfer.
        hub.addFile(Repo(Repo::vad).remotePath(), bad, "bad");
        EXPECT_THROW(ModelHub::download(Repo::vad, models), DownloadError);
        // The path is refused before its content is requested.
        EXPECT_TRUE(hub.requestsTo("/resolve/").empty());
    }
    // From Models/silero-vad, "../../escape.json" leads two levels up to this very place.
    EXPECT_FALSE(fs::exists(dir / "escape.json"));
    EXPECT_FALSE(fs::exists(dir / "Models/escape.json"));
}

TEST_F(ModelHubTest, OfflineModeForbidsEveryOperation) {
    ModelHub::setOfflineMode(true);
    // Runs one operation and returns the message of its DownloadError, or "no error" if it went
    // through, so each case is a plain comparison of text.
    auto text = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const DownloadError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(text([&] { ModelHub::download(Repo::parakeetV2, models); }),
              "Brookvoice offline mode: Download(parakeet-tdt-0.6b-v2) blocked");
    EXPECT_EQ(text([&] { ModelHub::downloadSubdirectory(Repo::kokoro, "voices", models); }),
              "Brookvoice offline mode: download(kokoro/voices) blocked");
    // This call is named by the description it was given, while fetchWithAuth, which has none, is
    // named by its URL.
    EXPECT_EQ(text([&] { ModelHub::fetchFile(hub.baseUrl() + "/x", "vocab", 2, 0.1); }),
              "Brookvoice offline mode: fetchFile(vocab) blocked");
    EXPECT_EQ(text([&] { ModelHub::fetchWithAuth(hub.baseUrl() + "/x"); }),
              "Brookvoice offline mode: fetchWithAuth(" + hub.baseUrl() + "/x) blocked");
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(hub.requests().empty());
    // The refusal comes before any folder is made.
    EXPECT_FALSE(fs::exists(models));
}

TEST_F(ModelHubTest, ListingGoesThroughTheConfiguredProxy) {
    testsupport::LoopbackServer proxy;
    std::vector<std::string> targets;
    proxy.server().Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
        targets.push_back(req.path);
        res.set_content("[]", "application/json");
    });
    proxy.start();
    // Replaces the fixture's registry for this test. The name never resolves, so a request can
    // succeed only through the proxy.
    platform::Environment::Scope offHub(platform::Environment::Map{{"REGISTRY_URL", "http://models.invalid"}});
    SessionConfiguration configuration;
    // The second entry is the one used for plain http addresses, which is what the registry's URL
    // is.
    configuration.proxies = ProxySettings{std::nullopt, ProxyEntry{true, "127.0.0.1", proxy.port()}};
    // The proxy's empty listing brings none of the required files, so the download still ends in
    // an error; what matters is the route the request took.
    EXPECT_THROW(ModelHub::download(Repo::vad, models, std::nullopt, {}, {}, configuration), DownloadError);
    ASSERT_EQ(targets.size(), 1u);
    // A request through a proxy carries the full URL as its target, not just the path.
    EXPECT_EQ(targets[0], "http://models.invalid/api/models/Ostrelind/silero-vad-coreml/tree/main");
}

TEST_F(ModelHubTest, SubFolderDownloadKeepsRepositoryPathsAndSkips) {
    const std::string repo = Repo(Repo::kokoro).remotePath();
    hub.addFile(repo, "voices/af.bin", "af");
    hub.addFile(repo, "voices/deep/bf.bin", "bf");
    hub.addFile(repo, "voices/skip.bin", "no");
    // The skip test is given the full repository path, "voices/skip.bin", and not the name within
    // the sub folder.
    ModelHub::downloadSubdirectory(Repo::kokoro, "voices", models, recorder(),
                                   [](const std::string& path) { return path == "voices/skip.bin"; });
    EXPECT_EQ(fileText(models / "voices/af.bin"), "af");
    EXPECT_EQ(fileText(models / "voices/deep/bf.bin"), "bf");
    EXPECT_FALSE(fs::exists(models / "voices/skip.bin"));
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress[0].phase, DownloadPhase::listing());
    // The total is 2 and not 3: skipped files are left out before counting.
    EXPECT_EQ(progress[1], (DownloadProgress{0.0, DownloadPhase::downloading(0, 2)}));
    // With no models to load afterwards, a sub folder download runs to 1.0, where a repository
    // download stops at 0.5.
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(2, 2)}));
    EXPECT_TRUE(log.contains("Downloaded voices from kokoro"));

    progress.clear();
    hub.addFile(repo, "empty/.keep", "");
    ModelHub::downloadSubdirectory(Repo::kokoro, "empty", models, recorder(), [](const std::string&) { return true; });
    // With each file skipped the total is zero, and the call still reports completion as 0 of 0 at
    // fraction 1.0.
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(0, 0)}));
}

TEST_F(ModelHubTest, FetchFileAndAuthenticatedRequest) {
    const std::string repo = Repo(Repo::parakeetV3).remotePath();
    hub.addFile(repo, "parakeet_vocab.json", "{\"1\":\"b\"}");
    const std::string url = hub.baseUrl() + "/" + repo + "/resolve/main/parakeet_vocab.json";
    EXPECT_EQ(ModelHub::fetchFile(url, "vocabulary", 3, 0.1), "{\"1\":\"b\"}");
    // An error status comes back as a response for the caller to judge; fetchFile, by contrast,
    // throws when it cannot deliver the file.
    auto response = ModelHub::fetchWithAuth(hub.baseUrl() + "/nothing-here");
    EXPECT_EQ(response.status, 404);
    // Covers both calls, including the one answered with 404.
    for (const auto& r : hub.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer tok");
}

TEST_F(ModelHubTest, LoadWithEverythingPresentSendsNothing) {
    const fs::path folder = models / "speaker-diarization";
    writeLocalModel(folder / "pyannote_segmentation.mlmodelc");
    writeLocalModel(folder / "wespeaker_v2.mlmodelc");
    auto loaded = ModelHub::loadModels(Repo::diarizer, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"},
                                       models, MLComputeUnits::cpuOnly, std::nullopt, recorder());
    EXPECT_EQ(loaded.size(), 2u);
    ASSERT_TRUE(loaded.at("wespeaker_v2.mlmodelc"));
    EXPECT_EQ(loaded.at("wespeaker_v2.mlmodelc")->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(loaded.at("wespeaker_v2.mlmodelc")->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(hub.requests().empty());
    // The download half is reported as done with 0 of 0 files. The two models share the rest, each
    // reported before it is compiled: 0.5 + 0.5 * 0/2 = 0.5, then 0.5 + 0.5 * 1/2 = 0.75, and 1.0
    // at the end.
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{
                            {0.5, DownloadPhase::downloading(0, 0)},
                            {0.5, DownloadPhase::compiling("pyannote_segmentation.mlmodelc")},
                            {0.75, DownloadPhase::compiling("wespeaker_v2.mlmodelc")},
                            {1.0, DownloadPhase::compiling("")},
                        }));
    EXPECT_TRUE(log.contains("Found speaker-diarization locally, no download needed"));
    EXPECT_EQ(log.startingWith("Compiled model ").size(), 2u);
}

TEST_F(ModelHubTest, LoadWithNoNamesStillEnsuresTheFiles) {
    const std::string repo = Repo(Repo::diarizer).remotePath();
    serveModel(repo, "pyannote_segmentation.mlmodelc");
    serveModel(repo, "wespeaker_v2.mlmodelc");
    // No names means nothing to load, not nothing to fetch: the repository's required files are
    // still brought in.
    auto loaded = ModelHub::loadModels(Repo::diarizer, {}, models, MLComputeUnits::all, std::nullopt, recorder());
    EXPECT_TRUE(loaded.empty());
    EXPECT_TRUE(fs::exists(models / "speaker-diarization/wespeaker_v2.mlmodelc/model.pt"));
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(ModelHubTest, DamagedCacheIsPurgedAndFetchedOnce) {
    const std::string repo = Repo(Repo::diarizer).remotePath();
    serveModel(repo, "pyannote_segmentation.mlmodelc");
    serveModel(repo, "wespeaker_v2.mlmodelc");
    const fs::path folder = models / "speaker-diarization";
    // The folder's mere existence passes for a present model, so nothing is downloaded until the
    // load fails on the missing description.
    fs::create_directories(folder / "pyannote_segmentation.mlmodelc");  // no description: damaged
    // This bundle is sound, but it shares the folder that gets purged and so goes with the damaged
    // one.
    writeLocalModel(folder / "wespeaker_v2.mlmodelc");

    auto loaded = ModelHub::loadModels(Repo::diarizer, {"pyannote_segmentation.mlmodelc"}, models, MLComputeUnits::all);
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(log.startingWith("First load failed: Missing coremldata.bin in model: pyannote_segmentation.mlmodelc").size(), 1u);
    EXPECT_TRUE(log.contains("Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(log.contains("Successfully deleted corrupted cache at " + folder.string()));
    EXPECT_FALSE(hub.requestsTo("wespeaker_v2.mlmodelc/model.pt").empty());  // the whole folder came again
}

TEST_F(ModelHubTest, SecondFailureReachesTheCallerWithoutAnotherPurge) {
    const std::string repo = Repo(Repo::diarizer).remotePath();
    // The files arrive complete, but their content cannot be loaded, so a fresh copy fails just as
    // the first did.
    hub.addFile(repo, "pyannote_segmentation.mlmodelc/coremldata.bin", "not a description");
    hub.addFile(repo, "wespeaker_v2.mlmodelc/coremldata.bin", "not a description");
    EXPECT_THROW(ModelHub::loadModels(Repo::diarizer, {"wespeaker_v2.mlmodelc"}, models, MLComputeUnits::all),
                 platform::ml::MLError);
    // One failure is logged and one purge made. The second failure goes straight to the caller as
    // the loader's own error.
    EXPECT_EQ(log.startingWith("First load failed").size(), 1u);
    EXPECT_EQ(log.startingWith("Successfully deleted corrupted cache").size(), 1u);
    size_t rootListings = 0;
    // Adds 1 for each request that is exactly the root listing. Each download makes one, so 2
    // stands for the first attempt and the one after the purge.
    for (const auto& r : hub.requests()) rootListings += r.path == "/api/models/" + repo + "/tree/main";
    EXPECT_EQ(rootListings, 2u);
}

TEST_F(ModelHubTest, OfflineLoadNamesTheMissingFilesInOrder) {
    ModelHub::setOfflineMode(true);
    try {
        // With no names given, the error lists what the repository itself requires.
        ModelHub::loadModels(Repo::diarizer, {}, models, MLComputeUnits::all);
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
        EXPECT_EQ(e.missing(), (std::vector<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
        EXPECT_EQ(e.subject(), "speaker-diarization");
    }
    // Present but broken: kept as it is.
    const fs::path folder = models / "speaker-diarization";
    // Both folders now exist, so the check for missing files passes and the load itself fails,
    // with a different type of error than above.
    fs::create_directories(folder / "pyannote_segmentation.mlmodelc");
    writeLocalModel(folder / "wespeaker_v2.mlmodelc");
    EXPECT_THROW(ModelHub::loadModels(Repo::diarizer, {"pyannote_segmentation.mlmodelc"}, models, MLComputeUnits::all),
                 DomainError);
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(log.contains("Offline mode: required models missing at " + folder.string() +
                             ": [\"pyannote_segmentation.mlmodelc\", \"wespeaker_v2.mlmodelc\"]"));
    // Both failures pass through the offline verdict; neither purges.
    EXPECT_EQ(log.startingWith("Offline mode: load failed and re-download blocked. ").size(), 2u);
    // A purge offline could not be made good by a download, so the sound bundle has to survive the
    // failure of its neighbour.
    EXPECT_TRUE(fs::exists(folder / "wespeaker_v2.mlmodelc"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubTest, CancelledLoadKeepsTheCache) {
    const std::string repo = Repo(Repo::diarizer).remotePath();
    serveModel(repo, "pyannote_segmentation.mlmodelc");
    serveModel(repo, "wespeaker_v2.mlmodelc");
    const fs::path folder = models / "speaker-diarization";
    // One bundle is present and the other missing, so a download must start and there is something
    // on disk to lose.
    writeLocalModel(folder / "pyannote_segmentation.mlmodelc");
    std::stop_source stop;
    auto cancelOnFirstFile = [&](const DownloadProgress& p) {
        // Asks for the stop from inside the progress report, so the cancellation arrives in the
        // middle of the download.
        if (p.phase.kind == DownloadPhase::Kind::downloading) stop.request_stop();
    };
    // The type of the exception is left open; what counts is the verdict in the log and the files
    // that remain.
    EXPECT_ANY_THROW(ModelHub::loadModels(Repo::diarizer, {"pyannote_segmentation.mlmodelc"}, models,
                                          MLComputeUnits::all, std::nullopt, cancelOnFirstFile, stop.get_token()));
    EXPECT_EQ(log.startingWith("Load cancelled; preserving model cache. ").size(), 1u);
    EXPECT_TRUE(log.startingWith("First load failed").empty());
    // This bundle was there before the call. Had the cancellation been taken for a damaged cache,
    // the purge would have removed it.
    EXPECT_TRUE(fs::exists(folder / "pyannote_segmentation.mlmodelc/coremldata.bin"));
}

TEST_F(ModelHubTest, ClearingCaches) {
    ModelHub::clearCache(Repo::vad, models);  // never downloaded
    // Clearing what was never downloaded is no error and leaves no log entry.
    EXPECT_TRUE(log.messages().empty());
    dir.write("Models/silero-vad/x.mlmodelc/coremldata.bin", "{}");
    ModelHub::clearCache(Repo::vad, models);
    EXPECT_FALSE(fs::exists(models / "silero-vad"));
    // Only the repository's own folder goes; the parent shared by the repositories stays.
    EXPECT_TRUE(fs::exists(models));

    dir.write("home/.local/share/Brookvoice/Models/kokoro/a.bin", "a");
    dir.write("home/.cache/brookvoice/b.bin", "b");
    // Belongs to something else under the same data folder, so it must outlast the clearing.
    dir.write("home/.local/share/Vesk ScribWell/keep.json", "{}");
    {
        // HOME points into the temporary folder while the caches are cleared. Without it the call
        // would work on the real home of whoever runs the test.
        platform::Environment::Scope home(platform::Environment::Map{{"HOME", (dir / "home").string()}});
        ModelHub::clearAllCaches();
    }
    EXPECT_FALSE(fs::exists(dir / "home/.local/share/Brookvoice/Models"));
    EXPECT_FALSE(fs::exists(dir / "home/.cache/brookvoice"));
    EXPECT_TRUE(fs::exists(dir / "home/.local/share/Vesk ScribWell/keep.json"));
    EXPECT_TRUE(log.contains("All model caches cleared"));
}
