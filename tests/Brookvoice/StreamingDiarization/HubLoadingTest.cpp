// The diarizers' models loaded through the model hub, served on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/Hub/RetryPolicy.h"
#include "Brookvoice/StreamingDiarization/LSEENDModel.h"
#include "Brookvoice/StreamingDiarization/SortformerModels.h"
#include "TinyStreamingModels.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/FakeHub.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;

// Serves every file of a model folder under `at` in the repository.
void serve(hubtest::FakeHub& hub, Repo repo, const std::string& at, const fs::path& folder) {
    // A compiled model is a folder, while the hub holds single files, so the tree is walked and
    // each regular file is added under its path relative to the folder. Binary mode keeps the
    // bytes unchanged.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile(repo.remotePath(), at + "/" + fs::relative(entry.path(), folder).string(),
                    std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

TEST(StreamingDiarizerHub, ModelsComeFromTheHubIntoTheCache) {
    hubtest::FakeHub hub;
    testsupport::TempDir dir;
    // The registry address must point at the local hub before the first load, and the scope has to
    // outlive the last one.
    platform::Environment::Scope env{{{"REGISTRY_URL", hub.baseUrl()}}};
    // Retries run without waiting, which keeps the failing load at the end quick.
    RetryPolicy::SleepOverride noWaiting{[](double, std::stop_token) {}};

    const auto file = ModelNames::Sortformer::fileName(ModelNames::Sortformer::Variant::fastV2_1);
    // The local folder name does not matter: the files are published under the name the loader
    // asks for.
    serve(hub, Repo::sortformer, file, streamtest::writeSortformerModel(dir / "served" / "S.mlmodelc"));
    auto sortformer = SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), dir / "cache");
    EXPECT_EQ(sortformer.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));

    using ModelNames::LSEEND::StepSize;
    using ModelNames::LSEEND::Variant;
    const Repo repo = ModelNames::LSEEND::repo(Variant::ami);
    const auto step = ModelNames::LSEEND::fileName(Variant::ami, StepSize::step100ms);
    // This repository has a sub-path, and its files are served below it, unlike the model above.
    serve(hub, repo, *repo.subPath() + "/" + step, streamtest::writeLSEENDModel(dir / "served" / "L.mlmodelc"));
    auto lseend = LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, dir / "cache");
    EXPECT_EQ(lseend->metadata().chunkSize, 4);
    // Forgetting the earlier requests leaves the list to the second load alone.
    hub.clearRequests();
    LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, dir / "cache");
    EXPECT_TRUE(hub.requests().empty());  // found in the cache

    // A step the hub does not have: the hub's error is passed on and nothing is cached.
    const auto missing = ModelNames::LSEEND::fileName(Variant::ami, StepSize::step500ms);
    // This step was not added to the hub, so its files cannot be fetched.
    EXPECT_THROW(LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step500ms, dir / "cache"), std::exception);
    EXPECT_FALSE(fs::exists(dir / "cache" / repo.folderName() / (*repo.subPath() + "/" + missing)));
}

}  // namespace
