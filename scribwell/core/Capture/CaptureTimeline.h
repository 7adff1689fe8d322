#pragma once
// Where a track's audio stands on the clock both tracks share: when its
// first frame was captured (the track's start), and the stop's moment, where
// it ends. Each recorder keeps one for its track, under its own lock, and
// both place and end their tracks by it alike, so that the two tracks line
// up whatever each source's delay.
//
// The start is when the first frame the track holds was captured, as the
// sound server's timing says: the moment the stream began, and the frames
// that came before that one. Where the server does not say, the arrival of
// the audio stands in for it. The server's word on when a stream began
// settles over the stream's first seconds, earlier or later: a start placed
// by a stream's timing moves with it, and with no other stream's.
//
// At a stop, audio heard after its moment is left out, and the time up to it
// that no audio reached becomes silence (as far as a gap is closed), so each
// track ends at the stop's moment.
//
// A plain value: whoever keeps it guards it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace scribwell {

class CaptureTimeline {
public:
    using Clock = std::chrono::system_clock;

    // How much of a new stream's audio is held after a gap before the gap is
    // closed: the first delivery alone may come late on a busy machine, the
    // quickest of half a second's deliveries does not.
    static constexpr double settlingTime = 0.5;

    static Clock::duration seconds(double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }
    // When a delivery's first frame was captured: `position` frames at
    // `rate` after its stream began (`began`, as the server says), or, when
    // the server does not say, at its arrival `arrived`.
    static Clock::time_point firstFrame(std::optional<Clock::time_point> began, uint64_t position, double rate,
                                        Clock::time_point arrived);

    // The track's start, once placed.
    std::optional<Clock::time_point> start() const { return start_; }
    // The stream (by its number) delivering now, and when it began as the
    // server says so far: a start it placed moves as much as that changes.
    // True when the start moved.
    bool heardFrom(uint64_t stream, std::optional<Clock::time_point> began);
    // Places the start at `at`, from the timing of the stream delivering now,
    // unless it is placed already. True when it placed it.
    bool place(Clock::time_point at);
    // The track is given up: the next one's start is placed afresh.
    void forgetStart();

    // The stop's moment; the first one given holds.
    void endAt(Clock::time_point end) {
        if (!end_) end_ = end;
    }
    std::optional<Clock::time_point> end() const { return end_; }
    // A new recording: no stop's moment yet.
    void forgetEnd() { end_.reset(); }

    // Of `frames` at `rate` whose last was heard at `heard`, how many were
    // heard after the stop's moment (none before a stop).
    size_t framesPastTheEnd(std::optional<Clock::time_point> heard, size_t frames, double rate) const;
    // The frames of silence at `rate` that fill the time from `heard` (when
    // the last audio was heard, or since when the capture is gone) up to the
    // stop's moment `end`, at most the longest gap a track closes; none
    // before the track began, or when nothing says where its audio stands.
    uint32_t silenceUpTo(Clock::time_point end, std::optional<Clock::time_point> heard, double rate) const;

private:
    std::optional<Clock::time_point> start_;
    // The stream delivering now, and when it began as known so far.
    std::optional<uint64_t> stream_;
    std::optional<Clock::time_point> streamBegan_;
    // The stream whose timing placed the start, and when it began as then known.
    std::optional<uint64_t> startStream_;
    std::optional<Clock::time_point> startStreamBegan_;
    std::optional<Clock::time_point> end_;
};

}  // namespace scribwell
