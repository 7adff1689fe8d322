#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "PrivateRuntime.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/Setup/SetupPermissions.h"
#include "scribwell/Setup/ThisTurn.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace std::chrono;
using Result = SetupPermissions::SystemAudioResult;

namespace {

bool scratchLeft() {
    // Each test binds its own runtime folder (PrivateRuntime) before it runs.
    for (const auto& entry : fs::directory_iterator(platform::PrivateTemp::directory()))
        if (entry.path().filename().string().starts_with("scribwell-tap-test-")) return true;
    return false;
}

TEST(SetupPermissions, remembersAHeardToneForThirtyDays) {
    const auto now = system_clock::from_time_t(1765630800);
    const double memory = SetupPermissions::toneMemory;
    EXPECT_EQ(SetupPermissions::rememberedSystemAudio(now - hours(24 * 29), now, memory), Result::heard());
    EXPECT_EQ(SetupPermissions::rememberedSystemAudio(now - seconds(2592000), now, memory), Result::heard());
    EXPECT_EQ(SetupPermissions::rememberedSystemAudio(now - hours(24 * 31), now, memory), std::nullopt);
    EXPECT_EQ(SetupPermissions::rememberedSystemAudio(now + seconds(1), now, memory), std::nullopt);
    EXPECT_EQ(SetupPermissions::rememberedSystemAudio(std::nullopt, now, memory), std::nullopt);
}

TEST(SetupPermissions, toneFadesInAndOutAtFifteenPercent) {
    const auto samples = SetupPermissions::tone(0.9, 440, 48000);
    ASSERT_EQ(samples.size(), 43200u * 2);
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.15, 0.001);
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_LT(std::fabs(samples[2 * 100]), 0.15 * 100 / 2160.0 + 1e-6);  // still fading in
    EXPECT_EQ(samples[2 * 5000], samples[2 * 5000 + 1]);                 // both channels alike
}

TEST(SetupPermissions, toneTestHearsTheToneOnTheDefaultOutputsMonitor) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    PrivateRuntime runtime;
    testsupport::PulseServer server;
    EXPECT_EQ(SetupPermissions::testSystemAudio(), Result::heard());
    EXPECT_FALSE(scratchLeft());
    // The server has a microphone ("mic" source).
    ThisTurn::forget();
    EXPECT_EQ(SetupPermissions::microphone(), SetupPermissions::State::granted);
}

TEST(SetupPermissions, toneTestIsRefusedWithoutASoundServer) {
    PrivateRuntime runtime;
    testsupport::TempDir unused;
    ::setenv("PULSE_SERVER", ("unix:" + (unused / "no-socket").string()).c_str(), 1);
    auto result = SetupPermissions::testSystemAudio();
    EXPECT_EQ(result.kind, Result::Kind::refused);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_FALSE(scratchLeft());
    ThisTurn::forget();
    EXPECT_EQ(SetupPermissions::microphone(), SetupPermissions::State::denied);
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
