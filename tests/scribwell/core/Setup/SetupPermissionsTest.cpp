/*
 * Checks how setup learns whether it may record: the remembered tone test, the tone itself, the
 * live test against a sound server, the opening of the sound settings, and the microphone facts
 * with the report lines made from them. The live tests start a PulseAudio server of their own and
 * are skipped where there is none. Answers about the microphone can be remembered for a turn
 * through ThisTurn, so the tests call forget() before they ask again about a server that has
 * changed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "platform/fs/FileModes.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Setup/DoctorReport.h"
#include "scribwell/core/Setup/SetupPermissions.h"
#include "scribwell/core/Setup/ThisTurn.h"
#include "tests/scribwell/core/Setup/PrivateRuntime.h"
#include "tests/support/MaskProbe.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace scribwell;
using namespace std::chrono;
using Result = SetupPermissions::SystemAudioResult;

namespace {

// Tells whether the tone test left a scratch entry behind, by its name prefix and only at the top
// level of the private folder.
bool scratchLeft() {
    // Each test binds its own runtime folder (PrivateRuntime) before it runs.
    for (const auto& entry : fs::directory_iterator(platform::PrivateTemp::directory()))
        if (entry.path().filename().string().starts_with("scribwell-tap-test-")) return true;
    return false;
}

// 2592000 seconds are exactly 30 days (30 × 86400), and that limit still counts as remembered. A
// time even one second ahead of now does not count, so a clock that was set back cannot prolong
// the memory.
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
    // 0.9 s at 48000 Hz gives 43200 frames, each with one sample per channel: 86400 floats.
    ASSERT_EQ(samples.size(), 43200u * 2);
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    // The tolerance is there because a sampled wave need not land exactly on its top.
    EXPECT_NEAR(peak, 0.15, 0.001);
    EXPECT_EQ(samples[0], 0.0f);
    // Interleaved samples: index 2 * 100 is the first channel of frame 100. With a fade of 2160
    // frames, a twentieth of the 43200, the level there is at most 0.15 × 100 / 2160, about 0.007;
    // 1e-6 allows for rounding.
    EXPECT_LT(std::fabs(samples[2 * 100]), 0.15 * 100 / 2160.0 + 1e-6);  // still fading in
    EXPECT_EQ(samples[2 * 5000], samples[2 * 5000 + 1]);                 // both channels alike
}

TEST(SetupPermissions, toneTestHearsTheToneOnTheDefaultOutputsMonitor) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    // Declared before the server, so it is destroyed after it: the runtime folder stays in place
    // for as long as the server runs.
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
    // An empty folder of this test, so the socket path named below cannot exist, whatever sound
    // server the machine itself runs.
    testsupport::TempDir unused;
    ::setenv("PULSE_SERVER", ("unix:" + (unused / "no-socket").string()).c_str(), 1);
    auto result = SetupPermissions::testSystemAudio();
    EXPECT_EQ(result.kind, Result::Kind::refused);
    // A refusal has to carry a reason, and the failed run has to clear its scratch entries just as
    // a successful one does.
    EXPECT_FALSE(result.reason.empty());
    EXPECT_FALSE(scratchLeft());
    ThisTurn::forget();
    // Having no server reads as denied.
    EXPECT_EQ(SetupPermissions::microphone(), SetupPermissions::State::denied);
    ::unsetenv("PULSE_SERVER");
}

TEST(SetupPermissions, theSoundSettingsStartWithTheUsersMask) {
    // The order matters: 027 must already be the process's mask when keepNewFilesPrivate() runs,
    // because it is the mask the started program is expected to have afterwards.
    const mode_t previous = ::umask(027);
    platform::keepNewFilesPrivate();
    {
        // Panes it has nothing to open for start nothing.
        testsupport::MaskProbe settings("pavucontrol");
        // The calendar pane must not start the sound settings, so the probe has nothing to report.
        // The block ends this probe before a second one takes the same program name.
        SetupPermissions::openSettings(SetupPermissions::Pane::calendar);
        EXPECT_EQ(settings.reported(0.3), "");
    }
    testsupport::MaskProbe settings("pavucontrol");
    SetupPermissions::openSettings(SetupPermissions::Pane::microphone);
    // The program reports 027, the user's mask, not the one this process has taken on for its own
    // files.
    EXPECT_EQ(settings.reported(), "0027");
    ::umask(previous);
}

TEST(SetupPermissions, theMicrophoneCheckNamesTheDefaultInputWhateverKindItIs) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    testsupport::PulseServer server;
    using Facts = SetupPermissions::MicrophoneFacts;
    // The default source changes several times within one turn of the queue, so without forget()
    // the facts of the previous source could come back.
    auto facts = [] {
        ThisTurn::forget();
        return SetupPermissions::microphoneFacts();
    };
    // Renders a single check just as the doctor command prints it, mark and advice included.
    auto line = [](const Check& check) {
        std::ostringstream out;
        DoctorReport::print({check}, out);
        return out.str();
    };

    // The test server's microphone.
    const Facts mic = facts();
    // ASSERT rather than EXPECT, because the lines below dereference defaultInput.
    ASSERT_TRUE(mic.serverAnswers && mic.defaultInput);
    EXPECT_EQ(mic.defaultInput->name, "mic");
    EXPECT_FALSE(mic.defaultInput->monitor);
    EXPECT_EQ(SetupPermissions::defaultMicrophone(mic), SetupPermissions::State::granted);
    EXPECT_EQ(line(DoctorReport::checkMicrophone(mic)),
              "✓ microphone: ok\n    → default input: " + mic.defaultInput->description + " (mic)\n");

    // An output's monitor as the default input: it records, so access is there; the report says what it is.
    server.pactl({"set-default-source", "speakers.monitor"});
    const Facts monitor = facts();
    ASSERT_TRUE(monitor.defaultInput);
    EXPECT_EQ(monitor.defaultInput->name, "speakers.monitor");
    EXPECT_TRUE(monitor.defaultInput->monitor);
    EXPECT_EQ(SetupPermissions::microphone(), SetupPermissions::State::granted);
    // It is no microphone, though: what the setup shows agrees with the report.
    EXPECT_EQ(SetupPermissions::defaultMicrophone(monitor), SetupPermissions::State::denied);
    // A monitor is a warning, not a failure, so the user can still go on into the setup, as the
    // last check of this block shows.
    const Check warned = DoctorReport::checkMicrophone(monitor);
    EXPECT_EQ(warned.status.kind, CheckStatus::Kind::warn);
    EXPECT_EQ(warned.status.text, "the default input " + monitor.defaultInput->description +
                                      " (speakers.monitor) is the monitor of an output, not a microphone: recordings "
                                      "take another microphone, or keep the microphone track silent");
    EXPECT_TRUE(DoctorReport::canContinueIntoSetup({warned}));

    // A remapped source of that monitor is a source of its own.
    server.loadModule("module-remap-source",
                      "master=speakers.monitor source_name=remapped source_properties=device.description=Meeting");
    // The module has to be loaded first: a source must exist before it can be made the default.
    server.pactl({"set-default-source", "remapped"});
    const Facts remapped = facts();
    // Its monitor flag is false although its master is a monitor, so it passes as an ordinary
    // input and the report is ok.
    EXPECT_EQ(remapped, (Facts{true, SetupPermissions::Input{"remapped", "Meeting", false, true}}));
    EXPECT_EQ(line(DoctorReport::checkMicrophone(remapped)), "✓ microphone: ok\n    → default input: Meeting (remapped)\n");

    // A server with no source at all, and no server.
    EXPECT_EQ(line(DoctorReport::checkMicrophone(Facts{true, std::nullopt})),
              "✗ microphone: the sound server answers but has no input source\n"
              "    → connect a microphone and choose it as the input in the sound settings\n");
    // Only a default input that is not a monitor is granted. A default-constructed Facts stands
    // for no server answering.
    EXPECT_EQ(SetupPermissions::defaultMicrophone(remapped), SetupPermissions::State::granted);
    EXPECT_EQ(SetupPermissions::defaultMicrophone(Facts{true, std::nullopt}), SetupPermissions::State::denied);
    EXPECT_EQ(SetupPermissions::defaultMicrophone(Facts{}), SetupPermissions::State::denied);
    // Both failures are denied, but the report keeps them apart, since one calls for a microphone
    // and the other for a sound server.
    EXPECT_EQ(line(DoctorReport::checkMicrophone(Facts{})),
              "✗ microphone: no sound server answers\n"
              "    → start PulseAudio or PipeWire (systemctl --user start pipewire-pulse)\n");
}

}  // namespace
