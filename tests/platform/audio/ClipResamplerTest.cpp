// Whole-clip rate conversion: the length a clip keeps at the new rate, a
// steady level kept through the filter, and rates that can't be converted.
#include "platform/audio/ClipResampler.h"

#include <gtest/gtest.h>

namespace {

TEST(ClipResampler, AClipLastsAsLongAtTheNewRate) {
    struct Case {
        uint32_t from, to;
        size_t in, out;
    };
    for (const Case c : {Case{44100, 48000, 10000, 10884}, Case{48000, 16000, 4800, 1600}, Case{16000, 48000, 160, 480}}) {
        const std::vector<float> clip(c.in, 0.5f);
        const auto converted = platform::resampleClip(clip, c.from, c.to);
        ASSERT_TRUE(converted) << c.from << " → " << c.to;
        EXPECT_EQ(converted->size(), c.out) << c.from << " → " << c.to;
        EXPECT_NEAR((*converted)[c.out / 2], 0.5f, 0.01f) << c.from << " → " << c.to;
    }
}

TEST(ClipResampler, EqualRatesCopyAndAZeroRateIsRefused) {
    const std::vector<float> clip{0.1f, -0.2f, 0.3f};
    EXPECT_EQ(platform::resampleClip(clip, 48000, 48000), clip);
    EXPECT_FALSE(platform::resampleClip(clip, 0, 48000));
    EXPECT_FALSE(platform::resampleClip(clip, 48000, 0));
}

}  // namespace
