// Which microphone a recording takes: the call's, kept away with a growing
// back-off after it fails to record and taken again once the back-off is
// over; and, on a real sound server, the call's device against the default.
// The watch's cheap answer and full looks over time.
#include <gtest/gtest.h>

#include "scribwell/core/Capture/AudioProcesses.h"
#include "scribwell/core/Capture/MicRoute.h"
#include "scribwell/core/Capture/MicWatch.h"
#include "tests/scribwell/core/Capture/TrackTools.h"
#include "tests/support/PulseServer.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;

namespace {

RefusedDevices::Clock::time_point after(double seconds) {
    return RefusedDevices::Clock::time_point{} +
           std::chrono::duration_cast<RefusedDevices::Clock::duration>(std::chrono::duration<double>(seconds));
}

// The call is on the headset (7) while the default is the built-in
// microphone (1): the headset fails to start twice and comes back each time
// its back-off is over.
TEST(MicRoute, ARefusedMicrophoneIsKeptAwayThenTakenAgain) {
    const MicRoute::Device headset{7, "Headset"};
    const std::optional<AudioDeviceID> builtIn = 1;
    RefusedDevices refused;
    struct Step {
        double seconds;
        bool failsToStart;  // the recorder refuses the headset at this moment
        std::optional<AudioDeviceID> records;
        const char* what;
    };
    const Step road[] = {
        {0, false, 7, "the call's microphone before the default"},
        {0, true, 1, "refused: the default"},
        {59.9, false, 1, "kept away for 60 s"},
        {60, false, 7, "taken again after 60 s"},
        {60, true, 1, "refused a second time"},
        {179.9, false, 1, "kept away for 120 s"},
        {180, false, 7, "taken again after 120 s"},
        {180, true, 1, "a third time: 240 s"},
        {419.9, false, 1, "kept away for 240 s"},
        {420, false, 7, "taken again"},
    };
    for (const auto& step : road) {
        if (step.failsToStart) refused.refuse(headset.id, after(step.seconds));
        EXPECT_EQ(MicRoute::target(headset, builtIn, refused, after(step.seconds)), step.records) << step.what;
    }

    // Around the road: no call to follow, no default, the default refused.
    struct Case {
        std::optional<MicRoute::Device> preferred;
        std::optional<AudioDeviceID> current;
        std::optional<AudioDeviceID> records;
        const char* what;
    };
    refused.refuse(1, after(500));
    const Case cases[] = {
        {std::nullopt, builtIn, 1, "no call microphone: the default"},
        {std::nullopt, std::nullopt, std::nullopt, "neither: none"},
        {headset, std::nullopt, 7, "no default: the call's"},
        {MicRoute::Device{1, "Built-in"}, builtIn, 1, "the call is on the default, refused or not"},
    };
    for (const auto& c : cases) EXPECT_EQ(MicRoute::target(c.preferred, c.current, refused, after(510)), c.records) << c.what;
    refused.refuse(headset.id, after(500));
    EXPECT_EQ(MicRoute::target(headset, std::nullopt, refused, after(510)), std::nullopt) << "refused without a default: none";
}

// A call application recording from several sources: the headset when that
// is all it uses, the default when it uses the default as well.
TEST(MicRoute, TheCallsMicrophoneOnARealServer) {
    testsupport::PulseServer server;
    const unsigned headset = server.loadModule("module-sine-source", "source_name=headset frequency=880 rate=48000");
    struct Case {
        std::vector<std::string> zoomRecords;
        std::string route;
    };
    const Case cases[] = {{{}, "mic"}, {{"headset"}, "headset"}, {{"headset", "mic"}, "mic"}, {{"mic"}, "mic"}};
    for (const auto& c : cases) {
        std::vector<pid_t> children;
        for (const auto& source : c.zoomRecords)
            children.push_back(server.spawn({"parec", "--client-name=zoom", "--device=" + source, "--raw"}));
        EXPECT_TRUE(testsupport::waitUntil([&] {
            auto all = AudioProcesses::all();
            if (!all) return false;
            size_t recording = 0;
            for (const auto& p : AudioProcesses::matching({"zoom"}, *all)) recording += p.runningInput ? 1 : 0;
            return recording == c.zoomRecords.size();
        }));
        auto route = MicRoute::preferred({"zoom"});
        ASSERT_TRUE(route);
        EXPECT_EQ(AudioDevices::sourceName(route->id), c.route) << c.zoomRecords.size();
        for (auto pid : children) testsupport::PulseServer::stopChild(pid);
    }
    server.pactl({"unload-module", std::to_string(headset)});
}

// The watch asks for every process at most once per 30 s while the cheap
// answer says no microphone runs; an answer it cannot give, or a clock that
// went back, means a full look every time.
TEST(MicWatch, FullLooksFollowTheCheapAnswerAndTheClock) {
    struct Case {
        std::optional<bool> inUse;
        std::vector<double> checksAt;
        int fullLooks;
        const char* what;
    };
    const Case cases[] = {
        {false, {0, 10, 29.9, 30, 45, 60}, 3, "no microphone runs: once per 30 s"},
        {false, {100, 90, 95}, 2, "the clock went back: a full look"},
        {std::nullopt, {0, 1, 2}, 3, "no cheap answer: always"},
        {true, {0, 1, 2}, 3, "a microphone runs: always"},
    };
    for (const auto& c : cases) {
        double now = 0;
        int looks = 0;
        MicWatch watch([&] { return c.inUse; },
                       [&]() -> std::optional<std::vector<AudioProcesses::Process>> {
                           ++looks;
                           return std::vector<AudioProcesses::Process>{};
                       },
                       [&] { return after(now); });
        for (double t : c.checksAt) {
            now = t;
            EXPECT_FALSE(watch.check({"zoom"}, {}).active) << c.what;
        }
        EXPECT_EQ(looks, c.fullLooks) << c.what;
        EXPECT_TRUE(watch.trustsCheapAnswer()) << c.what;
    }

    // A process list it cannot get is nobody.
    MicWatch blind([] { return std::optional<bool>(true); }, [] { return std::nullopt; });
    EXPECT_EQ(blind.check({"zoom"}, {}), MicWatch::nobody());
}

}  // namespace
