/*
 * Checks what installProcessServices() connects: a recording's manifest on disk is then seen as a
 * live recording, the resolver yields a local engine, and a fraction handed to the resolver's
 * callback arrives in the shared processing report.
 */
#include "scribwell/app/Wiring/ProcessServices.h"

#include <gtest/gtest.h>

#include "platform/fs/JsonText.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Setup/LiveRecordings.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;

TEST(ProcessServices, TheCommandsSeeRecordingsAndTheResolverBuildsEveryEngine) {
    testsupport::TempHome root;
    // A recording of this (live) process, as the recording layer leaves it.
    nlohmann::json manifest = RecordingManifest::thisOwner();
    // Added to the owner fields of this running process, so the folder counts as in progress, not
    // as left behind.
    manifest["started"] = "2026-12-13T09:00:00Z";
    manifest["phase"] = "recording";
    root.write("2026-12-13 09-00/.recording.json", manifest.dump());
    installProcessServices();

    auto live = LiveRecordings::inProgressIn(root.path());
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].folder.filename(), "2026-12-13 09-00");
    EXPECT_EQ(live[0].state, FolderState::Kind::recording);

    // rfind from position 0 tests for a prefix, so the model's name may carry a suffix.
    EXPECT_EQ(EngineResolver::localEngine("parakeet")->model().rfind("parakeet-tdt-0.6b-v3", 0), 0u);
    EXPECT_EQ(EngineResolver::factories().reachable != nullptr, true);

    // The on-device engines' transcribing fraction reaches the shared report.
    auto& report = ProcessingReport::shared();
    // A report has to be open before the fraction is sent, as current() is read back below.
    report.begin(root / "2026-12-13 09-00", std::nullopt, 0);
    ASSERT_TRUE(EngineResolver::factories().transcribingFraction);
    EngineResolver::factories().transcribingFraction(0.25);
    ASSERT_TRUE(report.current());
    EXPECT_EQ(report.current()->fraction, 0.25);
    report.end();
}
