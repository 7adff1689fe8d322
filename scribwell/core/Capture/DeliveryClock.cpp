/*
 * Turns arrival times and a running frame total into where a stream's audio ends. delivered()
 * keeps the start each arrival implies in a ring; audioEnd() adds the total to the earliest recent
 * start, or to the reported one once known, and longestDelay() compares the latest with the
 * reported one.
 */
#include "scribwell/core/Capture/DeliveryClock.h"

#include <algorithm>

namespace scribwell {

namespace {

DeliveryClock::Clock::duration framesTime(uint64_t frames, double rate) {
    return std::chrono::duration_cast<DeliveryClock::Clock::duration>(std::chrono::duration<double>(static_cast<double>(frames) / rate));
}

}  // namespace

void DeliveryClock::delivered(Clock::time_point at, uint64_t frames, std::optional<Clock::time_point> began) {
    // Also turns away a NaN rate; count_ then stays 0, so both queries return nothing.
    if (!(rate_ > 0)) return;
    if (began) began_ = began;
    frames_ += frames;
    // frames_ must already include this delivery: at 48000, a third 480 frames arriving at 35 ms
    // imply a start at 5 ms.
    arrivals_[count_ % arrivals_.size()] = {at, at - framesTime(frames_, rate_)};
    ++count_;
}

std::optional<DeliveryClock::Clock::time_point> DeliveryClock::audioEnd() const {
    if (count_ == 0) return std::nullopt;
    if (began_) return *began_ + framesTime(frames_, rate_);
    const Arrival& last = arrivals_[(count_ - 1) % arrivals_.size()];
    // The start the quickest recent delivery implies: the earliest of them.
    Clock::time_point start = last.start;
    // Until the ring has filled, only the first count_ slots hold arrivals.
    for (size_t i = 0; i < std::min(count_, arrivals_.size()); ++i)
        if (last.at - arrivals_[i].at <= window) start = std::min(start, arrivals_[i].start);
    return start + framesTime(frames_, rate_);
}

std::optional<DeliveryClock::Clock::duration> DeliveryClock::longestDelay() const {
    if (count_ == 0 || !began_) return std::nullopt;
    const Arrival& last = arrivals_[(count_ - 1) % arrivals_.size()];
    // A delivery's delay is how much later than the stream's start its
    // arrival implies the stream began.
    Clock::time_point latest = last.start;
    for (size_t i = 0; i < std::min(count_, arrivals_.size()); ++i)
        if (last.at - arrivals_[i].at <= window) latest = std::max(latest, arrivals_[i].start);
    // Zero when the reported start is later than every recent arrival implies.
    return std::max(latest - *began_, Clock::duration::zero());
}

}  // namespace scribwell
