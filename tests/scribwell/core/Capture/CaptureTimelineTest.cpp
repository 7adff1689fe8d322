// A track's time line, as both recorders keep it: the start and its moves
// as the sound server's timing settles, and the stop's moment.
#include <gtest/gtest.h>

#include "scribwell/core/Capture/CaptureTimeline.h"
#include "scribwell/core/Capture/TrackWriter.h"

using namespace scribwell;
using Clock = CaptureTimeline::Clock;

namespace {

Clock::time_point moment(double seconds) { return Clock::time_point{} + std::chrono::hours(1000) + CaptureTimeline::seconds(seconds); }

}  // namespace

// The first frame is where the server says its stream began plus the frames
// before it; without the server's word, its arrival. A start moves as the
// server's word on its own stream changes, never with another stream's, and
// once placed it is not placed again.
TEST(CaptureTimeline, TheStartMovesWithTheTimingOfTheStreamThatPlacedItAlone) {
    EXPECT_EQ(CaptureTimeline::firstFrame(moment(10), 24000, 48000, moment(99)), moment(10.5));
    EXPECT_EQ(CaptureTimeline::firstFrame(std::nullopt, 24000, 48000, moment(99)), moment(99));

    CaptureTimeline line;
    EXPECT_FALSE(line.heardFrom(1, moment(10)));  // nothing placed yet
    EXPECT_TRUE(line.place(moment(10.5)));
    EXPECT_FALSE(line.place(moment(12)));
    EXPECT_EQ(line.start(), moment(10.5));
    EXPECT_TRUE(line.heardFrom(1, moment(10.02)));
    EXPECT_EQ(line.start(), moment(10.52));
    EXPECT_FALSE(line.heardFrom(1, moment(10.02)));  // the same word again
    EXPECT_FALSE(line.heardFrom(2, moment(30)));     // another stream, after a gap
    EXPECT_FALSE(line.heardFrom(2, moment(30.1)));
    EXPECT_EQ(line.start(), moment(10.52));

    // Placed where the server said nothing: it stays where it is.
    line.forgetStart();
    line.heardFrom(3, std::nullopt);
    EXPECT_TRUE(line.place(moment(40)));
    EXPECT_FALSE(line.heardFrom(3, moment(39)));
    EXPECT_EQ(line.start(), moment(40));
}

// At a stop, what was heard after its moment is left out, and the time up
// to it that no audio reached is silence, as much as a gap is closed with;
// a track that never began gets none.
TEST(CaptureTimeline, TheTrackEndsAtTheStopsMoment) {
    CaptureTimeline line;
    EXPECT_EQ(line.framesPastTheEnd(moment(20), 4800, 48000), 0u);  // no stop yet
    EXPECT_EQ(line.silenceUpTo(moment(20), moment(19), 48000), 0u);    // not begun
    line.place(moment(10));
    line.endAt(moment(20));
    line.endAt(moment(25));  // the first stop's moment holds
    EXPECT_EQ(line.end(), moment(20));

    EXPECT_EQ(line.framesPastTheEnd(moment(20.05), 4800, 48000), 2400u);
    EXPECT_EQ(line.framesPastTheEnd(moment(21), 4800, 48000), 4800u);
    EXPECT_EQ(line.framesPastTheEnd(moment(19.9), 4800, 48000), 0u);
    EXPECT_EQ(line.framesPastTheEnd(std::nullopt, 4800, 48000), 0u);

    EXPECT_EQ(line.silenceUpTo(moment(20), moment(19.5), 48000), 24000u);
    EXPECT_EQ(line.silenceUpTo(moment(20), moment(20.5), 48000), 0u);
    EXPECT_EQ(line.silenceUpTo(moment(20), std::nullopt, 48000), 0u);
    EXPECT_EQ(line.silenceUpTo(moment(20 + 2 * TrackWriter::longestGapSeconds), moment(20), 8000),
              static_cast<uint32_t>(TrackWriter::longestGapSeconds * 8000));
}
