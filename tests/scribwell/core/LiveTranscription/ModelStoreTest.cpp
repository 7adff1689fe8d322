// Where the live models live, whether they are complete, and their download.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/Hub/RetryPolicy.h"
#include "platform/env/Environment.h"
#include "platform/fs/AtomicFile.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionModelStore.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, because opening a file for writing does not create
// them.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

}  // namespace

TEST(LiveTranscriptionModelStore, FoldersAndCompleteness) {
    testsupport::TempDir temp;
    const LiveTranscriptionModelStore store(temp / "Models");
    const fs::path latin = temp / "Models" / "nemotron-multilingual" / "latin" / "1120ms";
    // These languages share one folder, so a download for one of them serves the others. Those in
    // the next list, "auto" included, use the multilingual folder.
    for (const char* language : {"en-US", "de-DE", "pt-PT"}) EXPECT_EQ(store.variantDirectory(language), latin);
    for (const char* language : {"ru-RU", "ja-JP", "auto"})
        EXPECT_EQ(store.variantDirectory(language), temp / "Models" / "nemotron-multilingual" / "multilingual" / "1120ms");

    // A complete folder has both JSON files, an encoder, and either a joined decoder or a separate
    // decoder and joint. Each model may come in either of the two package forms. The three failing
    // cases lack, in turn, the joint, the metadata and the encoder.
    struct Case {
        std::vector<std::string> files;
        bool ready;
    } cases[] = {
        {{"metadata.json", "tokenizer.json", "encoder.mlpackage", "decoder_joint.mlmodelc"}, true},
        {{"metadata.json", "tokenizer.json", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlpackage"}, true},
        {{"metadata.json", "tokenizer.json", "encoder.mlmodelc", "decoder.mlmodelc"}, false},
        {{"tokenizer.json", "encoder.mlmodelc", "decoder_joint_argmax.mlmodelc"}, false},
        {{"metadata.json", "tokenizer.json", "decoder_joint_noencproj.mlpackage"}, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(temp / "Models");
        // Each name becomes a folder holding a file "x", even the JSON ones. The check therefore
        // goes by presence and does not read the contents.
        for (const auto& f : c.files) touch(latin / f / "x");
        EXPECT_EQ(store.isReady("en-US"), c.ready) << c.files.size();
    }
    // A root that does not exist counts as not ready and raises no error.
    EXPECT_FALSE(LiveTranscriptionModelStore(temp / "nowhere").isReady("auto"));
    EXPECT_NE(LiveTranscriptionModelStore().root().string().find("Brookvoice/Models"), std::string::npos);
}

TEST(LiveTranscriptionModelStore, DownloadFetchesAnIncompleteFolderAgain) {
    hubtest::FakeHub hub;
    testsupport::TempDir temp;
    // Sends the download to the local fake hub for as long as this object lives.
    platform::Environment::Scope env{{{"REGISTRY_URL", hub.baseUrl()}, {"HF_TOKEN", "tok"}}};
    // Replaces the pause between retries with nothing, so a retry would not slow the test.
    brookvoice::RetryPolicy::SleepOverride noWaiting{[](double, std::stop_token) {}};
    const std::string repo = "Ostrelind/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
    for (const char* file : {"metadata.json", "tokenizer.json", "encoder.mlmodelc/model.pt", "decoder_joint.mlmodelc/model.pt"})
        hub.addFile(repo, std::string("multilingual/1120ms/") + file, "{}");
    const LiveTranscriptionModelStore store(temp / "Models");
    const fs::path folder = store.variantDirectory("ru-RU");

    // An incomplete folder loses its "metadata.json" and is fetched again.
    touch(folder / "metadata.json");
    std::vector<double> fractions;
    EXPECT_EQ(store.download("ru-RU", [&](double f) { fractions.push_back(f); }), folder);
    EXPECT_TRUE(store.isReady("ru-RU"));
    EXPECT_FALSE(fractions.empty());
    // Progress ends at exactly 1.0, which a caller can take as the finished state.
    EXPECT_EQ(fractions.back(), 1.0);
    // The "x" written above has given way to the hub's "{}", which shows that the stale file was
    // fetched again and not kept.
    EXPECT_EQ(platform::readFile(folder / "metadata.json"), "{}");

    // A complete folder keeps it; the download finds it in place.
    hub.clearRequests();
    EXPECT_EQ(store.download("ru-RU"), folder);
    EXPECT_TRUE(fs::exists(folder / "metadata.json"));
    // The request list was cleared after the first download, so an empty one means that the second
    // call did not contact the hub at all.
    EXPECT_TRUE(hub.requests().empty());
}
