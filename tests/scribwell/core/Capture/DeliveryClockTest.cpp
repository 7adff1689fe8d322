#include <gtest/gtest.h>

#include "scribwell/core/Capture/DeliveryClock.h"

using namespace scribwell;
using namespace std::chrono_literals;

namespace {

using Time = DeliveryClock::Clock::time_point;
const Time origin{std::chrono::seconds(1'000'000)};

// A stream at 48 kHz whose audio is heard from `origin` on, delivered in
// tenths of a second, each `late[i]` after its last frame was heard.
DeliveryClock deliveredWith(const std::vector<std::chrono::milliseconds>& late) {
    DeliveryClock clock(48000);
    for (size_t i = 0; i < late.size(); ++i) clock.delivered(origin + (i + 1) * 100ms + late[i], 4800);
    return clock;
}

}  // namespace

TEST(DeliveryClock, TheAudiosEndIsWhereTheQuickestRecentDeliveryPutsIt) {
    EXPECT_FALSE(DeliveryClock(48000).audioEnd());
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> late;
        std::chrono::milliseconds least;  // the delay the end is judged with
    } cases[] = {
        {"steady", std::vector<std::chrono::milliseconds>(20, 5ms), 5ms},
        // Blocks that come in bursts, and a last batch handed over only when
        // the stream failed: the end is not put off by them.
        {"bursts", {5ms, 60ms, 20ms, 90ms, 5ms, 50ms, 70ms, 6ms, 40ms, 93ms}, 5ms},
        {"handed over late", {8ms, 8ms, 8ms, 8ms, 80ms}, 8ms},
        // A quick delivery long ago is the device's clock of then: it drifted.
        {"drift", [] {
             std::vector<std::chrono::milliseconds> late(60, 12ms);
             late[0] = 2ms;
             return late;
         }(),
         12ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto end = deliveredWith(c.late).audioEnd();
        ASSERT_TRUE(end);
        const Time heard = origin + c.late.size() * 100ms;
        EXPECT_NEAR(std::chrono::duration<double>(*end - heard).count(), std::chrono::duration<double>(c.least).count(), 1e-6);
    }
}

// Once the sound server has told when the stream's first frame was
// captured, the audio's end is that moment and the frames delivered since,
// however late or in whatever bursts they come: a stop's end and a gap are
// then on the clock a track's start is on. How late the deliveries come is
// still known: a stop waits that long for the audio up to its moment.
TEST(DeliveryClock, OnceTheServerToldWhenTheStreamBeganItsEndIsTheFramesSinceThen) {
    const std::vector<std::chrono::milliseconds> late = {95ms, 160ms, 20ms, 90ms, 5ms, 50ms, 70ms, 6ms, 40ms, 93ms};
    for (const auto began : {origin, origin - 80ms, origin + 12ms}) {
        DeliveryClock clock(48000);
        EXPECT_FALSE(clock.longestDelay());
        for (size_t i = 0; i < late.size(); ++i) {
            // Refined as the server's answers come in: the latest is kept.
            clock.delivered(origin + (i + 1) * 100ms + late[i], 4800, began + (i < 3 ? 4ms : 0ms));
        }
        const auto end = clock.audioEnd();
        ASSERT_TRUE(end);
        EXPECT_EQ(*end, began + late.size() * 100ms);
        ASSERT_TRUE(clock.longestDelay());
        EXPECT_EQ(*clock.longestDelay(), origin - began + 160ms);
    }
    // A stream whose audio comes before it is captured (a monitor hears what
    // the sink plays later) is never waited for.
    DeliveryClock early(48000);
    early.delivered(origin + 100ms - 80ms, 4800, origin);
    EXPECT_EQ(early.longestDelay(), DeliveryClock::Clock::duration::zero());
}
