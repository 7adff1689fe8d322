#pragma once
// When a capture stream's audio was heard, judged from when its deliveries
// arrive. A delivery comes some time after its last frame was captured, and
// that time varies from one delivery to the next: the server sends what a
// device produced in blocks of its own, and a stream that gathers blocks
// hands them over when a batch is full, or at once when the stream fails.
// The least of those delays over the last few seconds is the stream's own
// latency; the time a delivery would have come with that least delay says
// when its audio was heard, up to that constant.
//
// A gap in a track (the stream ended and another took its place) is
// measured from there: from the last delivery's own arrival time instead, a
// track would gain or lose as much time as that delivery happened to be
// late, different for each track (up to a batch), and the two tracks would
// no longer line up after the gap.
//
// Once the sound server has said when the stream's first frame was
// captured, that moment is where the audio stands: its end is then that
// moment and the time the frames delivered since take (counted as a track
// counts them), as a track's start is that moment. A stop's end and a gap
// are then measured on the clock the tracks' starts are on, whatever each
// source's delay.
//
// One clock per stream; fed by the stream's thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace scribwell {

class DeliveryClock {
public:
    using Clock = std::chrono::system_clock;

    // How far back the least delay is looked for: long enough to see the
    // stream's quickest deliveries, short enough that the drift between the
    // device's clock and this one does not count.
    static constexpr std::chrono::seconds window{3};

    explicit DeliveryClock(double rate) : rate_(rate) {}

    // `frames` arrived at `at`; `began`, when the sound server tells, is
    // when the stream's first frame was captured (as known so far).
    void delivered(Clock::time_point at, uint64_t frames, std::optional<Clock::time_point> began = std::nullopt);
    // When the last frame delivered would have arrived with the stream's
    // least delay; nothing before the first delivery.
    std::optional<Clock::time_point> audioEnd() const;
    // The longest a recent delivery came after its last frame was captured,
    // once the sound server told when the stream began: how long after a
    // moment the audio captured up to it may still be on its way.
    std::optional<Clock::duration> longestDelay() const;

private:
    struct Arrival {
        Clock::time_point at;
        // When the stream began, as this arrival says: `at` less the time
        // all its frames so far take.
        Clock::time_point start;
    };
    double rate_;
    uint64_t frames_ = 0;
    // The latest arrivals, oldest overwritten first.
    std::array<Arrival, 64> arrivals_{};
    size_t count_ = 0;
    std::optional<Clock::time_point> began_;
};

}  // namespace scribwell
