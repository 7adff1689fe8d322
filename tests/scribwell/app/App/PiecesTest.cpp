#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "scribwell/app/App/SetupState.h"
#include "scribwell/app/App/SingleInstance.h"
#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"

namespace {
namespace fs = std::filesystem;
using namespace scribwell;

TEST(SetupState, readsTheCompletedVersionAndResetsKeepingOnlyTheHeardTime) {
    testsupport::TempDir dir;
    struct Case {
        const char* text;
        std::optional<long long> version;
    };
    for (const auto& c : {Case{R"({"version": 2})", 2}, Case{R"({"version": 0})", 0}, Case{R"({"version": "2"})", {}},
                          Case{R"({"version": 1.5})", {}}, Case{R"([1])", {}}, Case{"{", {}}}) {
        auto file = dir.write("setup.json", c.text);
        EXPECT_EQ(SetupState::completedVersion(file), c.version) << c.text;
    }
    EXPECT_EQ(SetupState::completedVersion(dir / "missing.json"), std::nullopt);

    auto file = dir.write("setup.json", R"({"version": 2, "system_audio_heard_at": "2026-12-01T10:00:00Z"})");
    SetupState::reset(file);
    EXPECT_EQ(SetupState::completedVersion(file), std::nullopt);
    EXPECT_NE(testsupport::readText(file).find("\"system_audio_heard_at\": \"2026-12-01T10:00:00Z\""),
              std::string::npos);
    dir.write("setup.json", R"({"version": 2})");
    SetupState::reset(file);
    EXPECT_FALSE(fs::exists(file));
    SetupState::reset(file);  // nothing to reset
}

TEST(SingleInstance, aRunningCopyAcknowledgesAndOnlyThenIsTheHandOverDone) {
    // No copy holds the bus name: the answer comes at once, not after the
    // wait, and this process becomes the running copy.
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(SingleInstance::runningCopyExists());
    EXPECT_FALSE(SingleInstance::handOverToRunningCopy(60.0));
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(SingleInstance::runningCopyExists());

    // A later start asks it, and it answers.
    int activations = 0;
    auto running = SingleInstance::observe([&] { ++activations; });
    clock.restart();
    EXPECT_TRUE(SingleInstance::handOverToRunningCopy(60.0));
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(activations, 1);

    // A copy that holds the name but does not answer is waited for to the end.
    running.reset();
    clock.restart();
    EXPECT_FALSE(SingleInstance::handOverToRunningCopy(0.3));
    EXPECT_GE(clock.elapsed(), 300);
}

}  // namespace
