/*
 * Checks the relay that passes live audio on to an installed sink. The tests forward a ramp and
 * look at what the sink's callback got: whether the call reported a delivery, whether the sink's
 * copy is apart from the source, and whether a dropped copy serves again. The callback runs within
 * forward, so its results can be read as soon as that returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "scribwell/core/Capture/LiveAudioBufferRelay.h"

using namespace scribwell;

namespace {
// Neighbouring samples differ (i / frames, from 0 to just under 1), so a shifted copy can't
// compare equal.
std::unique_ptr<PcmBuffer> ramp(uint32_t frames) {
    auto b = PcmBuffer::make(AudioFormat::monoFloat(48000), frames);
    b->setFrameLength(frames);
    for (uint32_t i = 0; i < frames; ++i) b->floatData()[i] = static_cast<float>(i) / frames;
    return b;
}
}  // namespace

TEST(LiveAudioBufferRelay, ForwardsOnlyToAnInstalledUnpausedSink) {
    LiveAudioBufferRelay relay;
    auto buffer = ramp(256);
    EXPECT_FALSE(relay.forward(*buffer));

    std::vector<LiveBuffer> received;
    relay.install([&](LiveBuffer b) { received.push_back(std::move(b)); });
    relay.setPaused(true);
    EXPECT_FALSE(relay.forward(*buffer));
    EXPECT_TRUE(received.empty());

    relay.setPaused(false);
    EXPECT_TRUE(relay.forward(*buffer));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].get(), buffer.get());
    EXPECT_EQ(received[0]->frameLength(), 256u);
    EXPECT_EQ(std::memcmp(received[0]->floatData(), buffer->floatData(), 256 * 4), 0);

    // The copy is the sink's own: later changes to the source don't reach it.
    buffer->floatData()[10] = 42;
    EXPECT_NE(received[0]->floatData()[10], 42);

    // An empty function takes the sink out again.
    relay.install({});
    EXPECT_FALSE(relay.forward(*buffer));
}

TEST(LiveAudioBufferRelay, ReusesCopiesOnceTheSinkLetsGo) {
    LiveAudioBufferRelay relay;
    std::vector<const PcmBuffer*> seen;
    std::vector<LiveBuffer> kept;
    bool keep = true;
    relay.install([&](LiveBuffer b) {
        seen.push_back(b.get());
        if (keep) kept.push_back(b);
    });
    auto buffer = ramp(512);
    relay.forward(*buffer);
    relay.forward(*buffer);
    // Both copies are held: they must be distinct.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(kept[0]->floatData()[100], buffer->floatData()[100]);

    // Dropping these references releases both copies; from here on the sink keeps none past its
    // callback.
    kept.clear();
    keep = false;
    seen.clear();
    for (int i = 0; i < 10; ++i) relay.forward(*buffer);
    // Steady state: the released copies are recycled rather than made anew.
    std::sort(seen.begin(), seen.end());
    EXPECT_LE(std::unique(seen.begin(), seen.end()) - seen.begin(), 2);
}
