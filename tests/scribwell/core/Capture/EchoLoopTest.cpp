// Whether a microphone is the sound of the output an echo canceller would
// play into, read from a sound server's devices as they are listed; what a
// real server lists is in the recording tests.
#include <gtest/gtest.h>

#include "scribwell/core/Capture/EchoLoop.h"

using namespace scribwell;
using platform::PulseClientStream;
using platform::PulseSink;
using platform::PulseSource;

namespace {

PulseSink sink(uint32_t index, const std::string& name, platform::PulseProperties properties = {}) {
    PulseSink s;
    s.index = index;
    s.name = name;
    s.properties = std::move(properties);
    return s;
}

PulseSource source(uint32_t index, const std::string& name, platform::PulseProperties properties = {},
                   std::optional<uint32_t> monitorOf = std::nullopt) {
    PulseSource s;
    s.index = index;
    s.name = name;
    s.properties = std::move(properties);
    s.monitorOfSink = monitorOf;
    return s;
}

// Speakers (1), a filter sink over them (2), another output (3), and a
// filter sink whose playback stream is in its link group (4, into 1).
const std::vector<PulseSink> sinks{
    sink(1, "speakers"),
    sink(2, "speakers_eq", {{"device.master_device", "speakers"}}),
    sink(3, "headphones"),
    sink(4, "speakers_grouped", {{"node.link-group", "loopback-4"}}),
};
const std::vector<PulseClientStream> sinkInputs{{40, 0, 1, false, {{"node.link-group", "loopback-4"}}}};
const std::vector<PulseSource> sources{
    source(11, "speakers.monitor", {}, 1),
    source(12, "speakers_eq.monitor", {}, 2),
    source(13, "headphones.monitor", {}, 3),
    source(14, "desk", {{"device.class", "sound"}}),
    source(15, "speakers_heard", {{"device.master_device", "speakers.monitor"}}),
    source(16, "speakers_heard_twice", {{"device.master_device", "speakers_heard"}}),
    source(17, "headphones_heard", {{"device.master_device", "headphones.monitor"}}),
    source(18, "desk_filtered", {{"device.master_device", "desk"}}),
    source(19, "itself", {{"device.master_device", "itself"}}),
    source(20, "round_a", {{"device.master_device", "round_b"}}),
    source(21, "round_b", {{"device.master_device", "round_a"}}),
    source(22, "nowhere", {{"device.master_device", "unplugged"}}),
};

TEST(EchoLoop, FindsTheOutputsOwnSoundThroughEveryChainAndStopsOnLoops) {
    struct Case {
        std::string microphone, output;
        std::optional<std::string> heard;
    };
    const Case cases[] = {
        {"speakers.monitor", "speakers", "speakers"},
        {"speakers_heard", "speakers", "speakers"},
        {"speakers_heard_twice", "speakers", "speakers"},
        // A filter of the speakers plays on them, either way round.
        {"speakers_heard", "speakers_eq", "speakers"},
        {"speakers_heard", "speakers_grouped", "speakers"},
        {"speakers_eq.monitor", "speakers", "speakers_eq"},
        // Another output's sound, and microphones of their own.
        {"headphones_heard", "speakers", std::nullopt},
        {"speakers_heard", "headphones", std::nullopt},
        {"desk", "speakers", std::nullopt},
        {"desk_filtered", "speakers", std::nullopt},
        // Chains that lead nowhere or round in a circle end.
        {"itself", "speakers", std::nullopt},
        {"round_a", "speakers", std::nullopt},
        {"nowhere", "speakers", std::nullopt},
        // No output known: nothing to compare with.
        {"speakers_heard", "", std::nullopt},
        {"speakers_heard", "gone", std::nullopt},
    };
    for (const auto& c : cases) {
        const PulseSource* microphone = nullptr;
        for (const auto& s : sources)
            if (s.name == c.microphone) microphone = &s;
        ASSERT_NE(microphone, nullptr) << c.microphone;
        EXPECT_EQ(EchoLoop::outputHeardBy(*microphone, c.output, sources, sinks, {}, sinkInputs), c.heard)
            << c.microphone << " into " << c.output;
    }
}

}  // namespace
