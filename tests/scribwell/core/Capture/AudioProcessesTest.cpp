/*
 * Checks how processes that use audio are grouped into app families, and how that grouping decides
 * whether a call holds the microphone. Made-up process records go straight into the matching and
 * evaluation functions, which need no sound server. The watch and the sampler take their process
 * list and clock as callbacks, so the tests move time by hand and count how often the list is
 * asked for. The last test maps device properties to four-character transport codes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scribwell/core/Capture/AudioDevices.h"
#include "scribwell/core/Capture/AudioProcesses.h"
#include "scribwell/core/Capture/MicActivityMonitor.h"
#include "scribwell/core/Capture/MicWatch.h"
#include "tests/scribwell/core/Capture/TrackTools.h"
#include "tests/support/WaitUntil.h"

using namespace scribwell;
using Process = AudioProcesses::Process;

namespace {
// The first field gets the same number as the pid; `in` means the process captures and `out` that
// it plays.
Process proc(int32_t pid, std::string bundle, std::string name, bool in, bool out, std::string binary = {}) {
    return Process{static_cast<uint32_t>(pid), pid, std::move(bundle), std::move(name), in, out, std::move(binary)};
}
}  // namespace

TEST(AudioProcesses, FamilyMembership) {
    struct Case {
        Process process;
        std::vector<std::string> families;
        bool belongs;
    };
    // A family matches as a leading part of the bundle ID, case included, or as the name or
    // executable with case and outer blanks ignored. A name like "Zoom Helper (Renderer)" counts
    // for "Zoom" only when the bundle ID is a helper's too, which is what separates the third row
    // from the fourth. Blank families match nothing, not even a process without a name.
    const Case cases[] = {
        {proc(1, "com.google.Chrome.helper.Renderer", "Chrome", true, false), {"com.google.Chrome"}, true},
        {proc(2, "", "zoom", true, false), {"  Zoom \n"}, true},
        {proc(3, "com.example.app.helper", "Zoom Helper (Renderer)", true, false), {"Zoom"}, true},
        {proc(4, "com.example.app", "Zoom Helper (Renderer)", true, false), {"Zoom"}, false},
        {proc(5, "com.example.helper", "Zoom Helpers", true, false), {"Zoom"}, false},
        {proc(6, "com.apple.Safari", "Safari", true, false), {"com.apple"}, true},
        {proc(7, "com.apple.Safari", "Safari", true, false), {"COM.APPLE"}, false},
        // On Linux a client is often known only by its executable.
        {proc(8, "", "ZOOM VoiceEngine", true, false, "zoom"), {"zoom"}, true},
        {proc(9, "", "", true, false), {"", "  "}, false},
    };
    for (auto& c : cases) EXPECT_EQ(AudioProcesses::belongs(c.process, c.families), c.belongs) << c.process.name << " / " << c.process.bundleID;
    // No families match no process here, whereas evaluate() below takes an empty list as every
    // holder.
    EXPECT_TRUE(AudioProcesses::matching({}, {cases[0].process}).empty());
}

TEST(AudioProcesses, FamilyOfAProcess) {
    auto helper = proc(1, "com.google.Chrome.helper.Renderer", "Chrome", true, false);
    EXPECT_EQ(AudioProcesses::family(helper, {"com.google.Chrome"}), "com.google.Chrome");
    // Without a listed family the bundle ID is cut before ".helper"; lacking a bundle ID the name
    // serves, and with neither there is no family.
    EXPECT_EQ(AudioProcesses::family(helper, {}), "com.google.Chrome");
    EXPECT_EQ(AudioProcesses::family(proc(2, "org.mozilla.firefox", "Firefox", true, false), {}), "org.mozilla.firefox");
    EXPECT_EQ(AudioProcesses::family(proc(3, "", "zoom", true, false), {}), "zoom");
    EXPECT_FALSE(AudioProcesses::family(proc(4, "", "", true, false), {}));
}

TEST(MicActivityMonitor, Evaluate) {
    // A process that only plays is no holder, so even the list of all holders stays empty.
    auto none = MicActivityMonitor::evaluate({proc(1, "", "player", false, true)}, {"zoom"}, {});
    EXPECT_EQ(none, (MicActivityMonitor::Result{false, {}, {}, {}, false}));

    // A voice recorder's capture never counts.
    auto recorder = MicActivityMonitor::evaluate({proc(1, "org.gnome.SoundRecorder", "Sound Recorder", true, false)}, {}, {});
    EXPECT_FALSE(recorder.active);
    EXPECT_EQ(recorder.allHolders, std::vector<std::string>{"Sound Recorder"});

    auto call = MicActivityMonitor::evaluate({proc(10, "", "zoom", true, true, "zoom")}, MicActivityMonitor::defaultCallApps(), {});
    EXPECT_TRUE(call.active);
    EXPECT_EQ(call.families, std::vector<std::string>{"zoom"});
    EXPECT_TRUE(call.twoWay);

    // A browser helper records while another helper of the browser plays.
    auto browser = MicActivityMonitor::evaluate({proc(20, "com.google.Chrome.helper.Audio", "Chrome", true, false),
                                                 proc(21, "com.google.Chrome.helper.Renderer", "Chrome", false, true)},
                                                {"com.google.Chrome"}, {});
    EXPECT_TRUE(browser.twoWay);

    // The third list takes families out of the verdict, but the process is still reported among
    // all holders.
    auto ignored = MicActivityMonitor::evaluate({proc(10, "", "zoom", true, false)}, {"zoom"}, {"zoom"});
    EXPECT_FALSE(ignored.active);
    EXPECT_EQ(ignored.allHolders.size(), 1u);

    // No call families: every holder counts, one-way here.
    auto any = MicActivityMonitor::evaluate({proc(30, "org.example.Tool.helper.X", "Tool", true, false), proc(31, "", "arecord", true, false)},
                                            {}, {});
    EXPECT_EQ(any.names, (std::vector<std::string>{"Tool", "arecord"}));
    EXPECT_EQ(any.families, (std::vector<std::string>{"org.example.Tool", "arecord"}));
    EXPECT_FALSE(any.twoWay);

    // Names are listed once per process, families once each.
    auto twice = MicActivityMonitor::evaluate({proc(40, "", "zoom", true, false), proc(41, "", "zoom", true, false)}, {"zoom"}, {});
    EXPECT_EQ(twice.names.size(), 2u);
    EXPECT_EQ(twice.families, std::vector<std::string>{"zoom"});
}

TEST(MicWatch, TrustsTheCheapAnswerUntilAFullLookProvesItWrong) {
    using Clock = MicWatch::Clock;
    Clock::time_point now{};
    int asked = 0;
    std::vector<Process> processes;
    // The cheap answer says "not running" throughout; only the full look, counted in `asked`, can
    // find the holder.
    MicWatch watch([] { return std::optional<bool>(false); },
                   [&]() -> std::optional<std::vector<Process>> {
                       ++asked;
                       return processes;
                   },
                   [&] { return now; });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(watch.check({"zoom"}, {}).active);
    // The very first check takes a full look although the cheap answer was no.
    EXPECT_EQ(asked, 1);
    now += std::chrono::seconds(10);
    EXPECT_EQ(watch.check({"zoom"}, {}), MicWatch::nobody());
    EXPECT_EQ(asked, 1);
    // Now 30 seconds after the last full look, which is due again; at 10 seconds the cheap answer
    // was still enough.
    now += std::chrono::seconds(20);
    processes = {proc(5, "", "zoom", true, false)};
    auto found = watch.check({"zoom"}, {});
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(found.active);
    EXPECT_FALSE(watch.trustsCheapAnswer());
    // Once the cheap answer has been caught out, even a check one second later asks for the full
    // list.
    now += std::chrono::seconds(1);
    watch.check({"zoom"}, {});
    EXPECT_EQ(asked, 3);
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mic watch: zoom holds a microphone that no device reports as running — asking every process from now on"),
              std::string::npos);
}

TEST(AudioProcessSampler, LatestNeverWaitsAndAgesOut) {
    using Clock = AudioProcessSampler::Clock;
    // Atomic because the sampler reads on another thread while the test moves the clock.
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    std::atomic<bool> release{false};
    std::atomic<int> reads{0};
    AudioProcessSampler sampler(
        [&]() -> std::optional<std::vector<Process>> {
            ++reads;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::vector<Process>{proc(1, "", "x", true, false)};
        },
        [&] { return now.load(); });
    // The read is held until `release` is set further down, so a call that waited for it would
    // hang the test. The second call must not start a read of its own either, or the count of 2
    // below would be exceeded.
    EXPECT_FALSE(sampler.latest(2.0));
    EXPECT_FALSE(sampler.latest());
    release = true;
    ASSERT_TRUE(testsupport::waitUntil([&] { return sampler.latest().has_value(); }));
    // That call started a second read; let it finish.
    ASSERT_TRUE(testsupport::waitUntil([&] { return reads.load() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reads.load(), 2);
    // The sample is 1.5 seconds old now, within the 2 seconds allowed.
    now = now.load() + std::chrono::milliseconds(1500);
    EXPECT_TRUE(sampler.latest(2.0));
    // That call started another read, which takes its time stamp before it
    // reads.
    ASSERT_TRUE(testsupport::waitUntil([&] { return reads.load() >= 3; }));
    // The clock may move only once the third read has begun: its stamp is then from before the
    // jump, making the newest sample 5 seconds old and too old for the limit of 2.
    now = now.load() + std::chrono::seconds(5);
    EXPECT_FALSE(sampler.latest(2.0));
}

TEST(AudioDevices, TransportFromDeviceProperties) {
    struct Case {
        std::map<std::string, std::string> properties;
        const char* transport;
    };
    // The bus alone does not settle it: on "pci" an external form factor gives "pci " instead of
    // built-in, and an HDMI profile gives "hdmi". No properties at all means virtual.
    const Case cases[] = {
        {{{"device.bus", "pci"}, {"device.form_factor", "internal"}}, "bltn"},
        {{{"device.bus", "pci"}}, "bltn"},
        {{{"device.bus", "pci"}, {"device.form_factor", "microphone"}}, "pci "},
        {{{"device.bus", "usb"}, {"device.form_factor", "headset"}}, "usb "},
        {{{"device.bus", "bluetooth"}, {"device.form_factor", "headset"}}, "blue"},
        {{{"device.bus", "pci"}, {"device.profile.name", "hdmi-stereo"}}, "hdmi"},
        {{}, "virt"},
    };
    for (auto& c : cases) {
        // Codes are exactly four characters, so the trailing blank in "usb " and "pci " is part of
        // them.
        char want[5] = {c.transport[0], c.transport[1], c.transport[2], c.transport[3], 0};
        EXPECT_EQ(AudioDevices::transportOf(c.properties), fourCC(want)) << c.transport;
    }
}
