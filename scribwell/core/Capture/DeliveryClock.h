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

    // `frames` arrived at `at`.
    void delivered(Clock::time_point at, uint64_t frames);
    // When the last frame delivered would have arrived with the stream's
    // least delay; nothing before the first delivery.
    std::optional<Clock::time_point> audioEnd() const;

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
};

}  // namespace scribwell
